#!/usr/bin/env bash
# Shows every mascot slot, the icons and the font in the real web engine under
# a private X server and saves a screenshot of it, to look at the art as a
# user sees it:  tools/art/gallery-screenshot.sh [out.png] [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
out="$(realpath -m "${1:-$here/build/asset-gallery.png}")"
build="$(realpath -m "${2:-$here/build}")"
if [ ! -x "$build/tests/e2e/asset_gallery_host" ]; then
  echo "gallery-screenshot: build first: cmake -S $here -B $build -G Ninja && ninja -C $build" >&2
  exit 1
fi
TARVO_BUILD_DIR="$build" TARVO_GALLERY_SHOT="$out" PYTHONPATH="$here/tests/e2e" NO_AT_BRIDGE=1 \
  python3 "$here/tests/e2e/asset_gallery_test.py" >/dev/null
echo "gallery-screenshot: $out"
