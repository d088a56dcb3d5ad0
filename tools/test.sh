#!/usr/bin/env bash
# Builds and runs every test: unit tests (also under ASan/UBSan), page tests
# and end-to-end runs of the real program under Xvfb. With --build-only it
# installs and builds everything the tests need, and runs nothing.
set -euo pipefail
build_only=false
case "${1:-}" in
  "") ;;
  --build-only) build_only=true ;;
  *) echo "test: unknown option ${1} (known: --build-only)" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash tools/install-deps.sh
jobs="$(nproc)"

# The unit tests are built and run once, with the sanitizers on (below).
# Line tables are all the test builds' debug information: enough for a
# backtrace, and a third of the compile time less than full information.
# The tests and benchmarks are named: the start command leaves them out of
# the same folder.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_TESTS=ON -DTARVO_BENCH=ON \
  -DTARVO_UNIT_TESTS=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DTARVO_E2E_LANES="$(( jobs > 2 ? 2 : 1 ))" >/dev/null
cmake --build build -j "$jobs"

# The unit tests with the sanitizers on, and the fuzzers, from one clang build
# (the core is compiled once for both). It is built beside the first stage at
# idle priority: the real-X and page tests spend much of their time waiting
# on screens and pages, and the build takes only the time they leave.
fuzz_seconds="${TARVO_FUZZ_SECONDS:-60}"
check_pid=""
if command -v clang++-16 >/dev/null; then
  # -O1, as sanitizer builds usually are: the reports keep their lines.
  cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_FUZZ=ON -DTARVO_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" >/dev/null
  if $build_only; then
    cmake --build build-check -j "$jobs" --target tarvo_unit_tests fuzz_all
  else
    setsid chrt --idle 0 nice -n 19 cmake --build build-check -j "$jobs" --target tarvo_unit_tests \
      fuzz_all >build-check/build.log 2>&1 &
    check_pid=$!
    # A stage that fails ends the run: the build beside it goes with it.
    trap 'kill -- -"$check_pid" 2>/dev/null || true' EXIT
  fi
elif $build_only; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON -DTARVO_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs" --target tarvo_unit_tests
fi
if $build_only; then
  echo "test: everything is built; no test was run"
  exit 0
fi

# The crash test and the soak are stages of their own, below.
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300 -LE '^(crash|soak)$')

# The Coop store's figures beside their floors (reported, not asserted).
build/bench/bench_coop_store --benchmark_color=false

# Idle CPU and memory and the start-up times beside their goals, in a short
# form (the full one rests 10 s and measures 60 s); reported, not asserted.
dbus-run-session -- python3 bench/idle/idle_bench.py build --settle 3 --window 5 --starts 2 ||
  echo "the idle benchmark could not run"

# The unit tests in one process a shard (a process of their own for each of
# 900 tests costs ten times the tests themselves under the sanitizers).
unit_shards() {
  local bin="$1" n="$2" failed=0 pids=() i
  for ((i = 0; i < n; i++)); do
    GTEST_TOTAL_SHARDS="$n" GTEST_SHARD_INDEX="$i" ASAN_OPTIONS=detect_leaks=0 \
      "$bin" --gtest_color=no >"$bin.shard$i.log" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < n; i++)); do
    if ! wait "${pids[$i]}"; then
      cat "$bin.shard$i.log"
      failed=1
    fi
  done
  grep -h -E '^\[  PASSED  \]|^\[==========\] [0-9]+ tests' "$bin".shard*.log
  if ((failed)); then
    echo "failed: unit tests ($bin.shard*.log)" >&2
    return 1
  fi
}

# Fuzzing runs for a set time each (TARVO_FUZZ_SECONDS, 60 by default); the
# crash test (1000 changes killed at random) and the soak (200 snips in a
# row, TARVO_SOAK_SNIPS) follow. Each prints its figures.
if [ -n "$check_pid" ]; then
  if ! wait "$check_pid"; then
    cat build-check/build.log
    echo "failed: the sanitizer build (log: build-check/build.log)" >&2
    exit 1
  fi
  unit_shards build-check/tests/tarvo_unit_tests "$jobs"
  bash tests/fuzz/run.sh build-check "$fuzz_seconds"
else
  echo "no clang++-16: the unit tests run under gcc's sanitizers and the fuzz targets are skipped" \
    "(tools/install-deps.sh installs it)" >&2
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON -DTARVO_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs" --target tarvo_unit_tests
  unit_shards build-asan/tests/tarvo_unit_tests "$jobs"
fi
# A stage's figures on success, its whole log on failure.
figures() {
  local log="$1"; shift
  if "$@" >"$log" 2>&1; then
    grep -E '^([0-9]+: )?(crash test|soak):' "$log" | sed -E 's/^[0-9]+: //'
  else
    cat "$log"
    echo "failed: $* (log: $log)" >&2
    return 1
  fi
}
figures build/crash-test.log ctest --test-dir build -V -L '^crash$'
figures build/soak-test.log ctest --test-dir build -V -L '^soak$'
echo "all tests passed"
