#!/usr/bin/env bash
# Builds Tarvo if needed and starts it on the user's X display. Without a
# display (over ssh, say) it installs and builds, then says how to start it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash tools/install-deps.sh --program
# Only the program: the tests and benchmarks need packages of their own
# (tools/test.sh configures them in the same folder).
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF >/dev/null
fi
if [ ! -x build/tarvo ]; then
  echo "start: building Tarvo for the first time; this takes a few minutes" >&2
fi
cmake --build build --target tarvo
if [ -z "${DISPLAY:-}" ]; then
  echo "start: Tarvo is built ($here/build/tarvo), but DISPLAY is not set, so it was not started." >&2
  echo "start: to start it, run $here/tools/start.sh from a terminal in an X session" \
    "(Wayland sessions need XWayland)." >&2
  exit 0
fi
exec ./build/tarvo
