#!/usr/bin/env bash
# Set-up, build, and the whole test suite; then the unit tests once more
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$(nproc)")
bash scripts/build.sh build-asan -DDVZ_SANITIZE=ON -DDVZ_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 ./build-asan/tests/duvidize_tests --gtest_brief=1
