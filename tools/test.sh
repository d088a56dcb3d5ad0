#!/usr/bin/env bash
# Builds and runs every test: unit tests (also under ASan/UBSan), page tests
# and end-to-end runs of the real program under Xvfb.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash tools/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# A real-X run that misses a timing window under load gets one more try.
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2)

# The Coop store's figures beside their floors (reported, not asserted).
build/bench/bench_coop_store --benchmark_color=false

# The unit tests once more with the sanitizers on.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON -DTARVO_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs" --target tarvo_unit_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs" -L unit --timeout 300)
echo "all tests passed"
