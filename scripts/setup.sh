#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need on a fresh
# Debian 12 machine (run as root).
set -euo pipefail

APT_PACKAGES="build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev midicsv graphviz portaudio19-dev libasound2-dev libjack-jackd2-dev pulseaudio pulseaudio-utils libasound2-plugins libgsm1-dev libespeak-ng-dev libsoxr-dev strace sox libgig-dev gigtools timgm6mb-soundfont clang libclang-rt-14-dev"

missing=()
for package in $APT_PACKAGES; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
