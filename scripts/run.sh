#!/usr/bin/env bash
# Set-up, build the player and the song toolchain (nothing else: the tests
# and benchmarks wait for scripts/test.sh), make the General MIDI bank, then
# play the embedded song and write exemusic.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -- duvidize duvidize-song
bash scripts/make-bank.sh build
./build/player/duvidize "$@"
