#!/usr/bin/env bash
# The freeze benchmark's own needs: the peer it is measured against
# (`flameshot gui`, from Debian). Not part of tools/install-deps.sh, since
# only this benchmark uses it. Idempotent.
set -euo pipefail
if command -v flameshot >/dev/null; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "freeze benchmark setup: run as root to install flameshot" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends flameshot >/dev/null || {
  apt-get update >/dev/null
  apt-get install -y --no-install-recommends flameshot >/dev/null
}
