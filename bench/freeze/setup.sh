#!/usr/bin/env bash
# The freeze benchmark's own needs: the peers it is measured against, all
# from Debian: flameshot (run cold and as a daemon), ksnip and Spectacle.
# Not part of tools/install-deps.sh, since only this benchmark uses them.
# Idempotent.
set -euo pipefail
want=()
command -v flameshot >/dev/null || want+=(flameshot)
command -v ksnip >/dev/null || want+=(ksnip)
command -v spectacle >/dev/null || want+=(kde-spectacle)
if [ ${#want[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "freeze benchmark setup: run as root to install ${want[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends "${want[@]}" >/dev/null || {
  apt-get update >/dev/null
  apt-get install -y --no-install-recommends "${want[@]}" >/dev/null
}
