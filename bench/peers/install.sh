#!/bin/bash
# Installs the engines bench/peers/run.sh compares against: Csound and
# SuperCollider's server, from Debian. For benchmarking only; the build and
# the tests never need them. Run as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends csound supercollider-server python3 sox time
csound --version 2>&1 | head -n 1
scsynth -v
