#!/usr/bin/env bash
# Runs every fuzz target for a set time and prints its figures.
#   tests/fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]
# The checked-in seeds are read only: what a run finds goes into a scratch
# corpus, and a crashing input into $TARVO_FUZZ_ARTIFACTS (default
# BUILD_DIR/fuzz-artifacts). Exits non-zero when any target finds a fault.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run.sh BUILD_DIR [SECONDS] [TARGET...]}"
seconds="${2:-60}"
shift $(( $# >= 2 ? 2 : $# ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(settings index capture_event command_args marks); fi
artifacts="${TARVO_FUZZ_ARTIFACTS:-$build/fuzz-artifacts}"
mkdir -p "$artifacts"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# One target's run; its summary line goes to $scratch/$t.out, its status to
# $scratch/$t.rc.
fuzz_one() {
  local t="$1" bin="$build/tests/fuzz/fuzz_$1"
  local log="$scratch/$t.log" out="$scratch/$t.out"
  if [ ! -x "$bin" ]; then
    echo "fuzz $t: no program at $bin" >"$out"; echo 1 >"$scratch/$t.rc"; return
  fi
  mkdir -p "$scratch/$t"
  # -timeout: one input that runs longer than this is a finding (a loop
  # without end); -rss_limit_mb likewise for memory.
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="print_stacktrace=1" \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
    "$scratch/$t" "$here/seeds/$t" >"$log" 2>&1
  local rc=$?
  local execs rate cov ft corp
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  cov="$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)"
  ft="$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)"
  corp="$(grep -oE 'corp: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)"
  if [ $rc -eq 0 ]; then
    echo "fuzz $t: ${seconds} s, ${execs:-?} execs (${rate:-?}/s), coverage ${cov:-?} edges, ${ft:-?} features, corpus ${corp:-?}" >"$out"
  else
    { echo "fuzz $t: FAULT (exit $rc) after ${execs:-?} execs; input kept under $artifacts/$t-*"
      grep -E 'ERROR|fuzz property failed|runtime error|SUMMARY|Test unit written' "$log" | head -20
    } >"$out"
  fi
  echo $rc >"$scratch/$t.rc"
}

# Each target runs on a core of its own: as many at once as there are cores
# (TARVO_FUZZ_JOBS), so a run takes about SECONDS per round, not per target.
jobs="${TARVO_FUZZ_JOBS:-$(nproc)}"
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
  fuzz_one "$t" &
  running=$((running + 1))
done
wait

status=0
for t in "${targets[@]}"; do
  if [ "$(cat "$scratch/$t.rc")" = 0 ]; then
    cat "$scratch/$t.out"
  else
    cat "$scratch/$t.out" >&2
    status=1
  fi
done
exit $status
