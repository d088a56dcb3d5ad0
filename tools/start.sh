#!/usr/bin/env bash
# Builds Tarvo if needed and starts it on the user's X display.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
if [ -z "${DISPLAY:-}" ]; then
  echo "Tarvo needs an X11 display, and DISPLAY is not set. Start it from an X session (Wayland sessions need XWayland)." >&2
  exit 1
fi
bash tools/install-deps.sh --debian-only
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if [ ! -x build/tarvo ]; then
  echo "start: building Tarvo for the first time; this takes a few minutes" >&2
fi
cmake --build build --target tarvo
exec ./build/tarvo
