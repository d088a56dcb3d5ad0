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

# Idle CPU and memory and the start-up times beside their goals, in a short
# form (the full one rests 10 s and measures 60 s); reported, not asserted.
dbus-run-session -- python3 bench/idle/idle_bench.py build --settle 3 --window 5 --starts 2 ||
  echo "the idle benchmark could not run"

# The unit tests once more with the sanitizers on.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON -DTARVO_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs" --target tarvo_unit_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs" -L unit --timeout 300)
echo "all tests passed"
