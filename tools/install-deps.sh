#!/usr/bin/env bash
# Installs the Debian packages Tarvo needs.
#   --program      only what the program's build and run need (the start command)
#   (no option)    those and the test rig's, Debian's Node.js when the machine has
#                  no node, and the page tests' npm packages (the test command)
#   --debian-only  every Debian package, but no npm packages
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

mode=all
case "${1:-}" in
  "") ;;
  --program) mode=program ;;
  --debian-only) mode=debian ;;
  *) echo "install-deps: unknown option ${1} (known: --program, --debian-only)" >&2; exit 2 ;;
esac

# The build and the run of the program.
PROGRAM_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libx11-dev libxtst-dev libxi-dev libxrandr-dev libxrender-dev libxfixes-dev libxext-dev libxres-dev libxcursor-dev
  libatspi2.0-dev
  libturbojpeg0-dev libspng-dev libdeflate-dev libstb-dev libbrotli-dev zlib1g-dev
  nlohmann-json3-dev libfmt-dev
  # The accessibility bus, where Tarvo finds the text field at the caret; a
  # desktop has it, a bare X session may not.
  at-spi2-core
)

# The tests, the benchmarks and the developer's tools.
TEST_PACKAGES=(
  clang-format brotli
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb openbox xcompmgr xdotool xterm xclip wmctrl x11-utils x11-xserver-utils dbus dbus-x11 imagemagick librsvg2-bin
  trayer
  # The window managers of the desktop matrix (tests/e2e/desktops_test.py).
  xfwm4 xfconf mutter i3 kwin-x11
  # Real applications the end-to-end runs snip into and grab from.
  lxterminal mousepad gedit
  chromium python3
  # An office document, which keeps a pasted picture selected.
  libreoffice-writer libreoffice-gtk3
  clang-16 libclang-rt-16-dev
)

wanted=("${PROGRAM_PACKAGES[@]}")
if [ "$mode" != program ]; then
  wanted+=("${TEST_PACKAGES[@]}")
  # The page tests run under node; a node of the machine's own is kept.
  if ! command -v node >/dev/null; then wanted+=(nodejs npm); fi
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  # Through sudo too, which drops the caller's environment: no package may stop
  # the install with a question.
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$mode" != all ]; then exit 0; fi
if ! command -v npm >/dev/null; then
  echo "install-deps: node is installed but npm is not; the page tests need npm for their packages" >&2
  exit 1
fi
# Page tests drive Debian's Chromium through playwright-core from npm.
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$here/tests/pages/package.json" ] && [ ! -d "$here/tests/pages/node_modules/playwright-core" ]; then
  if ! (cd "$here/tests/pages" && npm install --no-audit --no-fund --loglevel=error); then
    echo "install-deps: npm could not install the page tests' packages (in tests/pages)" >&2
    exit 1
  fi
fi
