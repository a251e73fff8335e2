#!/usr/bin/env bash
# Set-up, build, make the General MIDI bank, then play the embedded song and write exemusic.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
bash scripts/make-bank.sh build
./build/player/duvidize "$@"
