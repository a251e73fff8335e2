#!/usr/bin/env bash
# Set-up, build, and the whole test suite; then every test program once more
# under AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors
# in both builds); then each fuzz target for about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DDVZ_WERROR=ON
bash scripts/make-bank.sh build
(cd build && ctest --output-on-failure -j"$(nproc)")
bash scripts/build.sh build-asan -DDVZ_WERROR=ON -DDVZ_SANITIZE=ON -DDVZ_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$(nproc)")
# Five targets, 55 s each on both cores: about five minutes.
bash scripts/fuzz.sh 55 2
