#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent: when everything is present it only checks and returns.
# With --debian-only it skips the page tests' npm packages (the program's
# start needs none of them).
set -euo pipefail

debian_only=false
case "${1:-}" in
  "") ;;
  --debian-only) debian_only=true ;;
  *) echo "install-deps: unknown option ${1} (known: --debian-only)" >&2; exit 2 ;;
esac

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libx11-dev libxtst-dev libxi-dev libxrandr-dev libxrender-dev libxfixes-dev libxext-dev libxres-dev libxcursor-dev
  libatspi2.0-dev at-spi2-core
  libturbojpeg0-dev libspng-dev libdeflate-dev libstb-dev libbrotli-dev brotli
  nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb openbox xcompmgr xdotool xterm xclip wmctrl x11-utils x11-xserver-utils dbus dbus-x11 imagemagick librsvg2-bin
  trayer
  # Real applications the end-to-end runs snip into and grab from.
  lxterminal mousepad gedit
  chromium python3
  # An office document, which keeps a pasted picture selected.
  libreoffice-writer libreoffice-gtk3
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if $debian_only; then exit 0; fi
if ! command -v npm >/dev/null; then echo "install-deps: npm (Node.js) is needed for the page tests" >&2; exit 1; fi
# Page tests drive Debian's Chromium through playwright-core from npm.
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$here/tests/pages/package.json" ] && [ ! -d "$here/tests/pages/node_modules/playwright-core" ]; then
  (cd "$here/tests/pages" && npm install --no-audit --no-fund --silent)
fi
