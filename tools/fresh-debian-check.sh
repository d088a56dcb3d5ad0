#!/usr/bin/env bash
# The README's start command on a machine like a new user's: a fresh Debian 12
# root (debootstrap minbase, from the archive this machine's apt uses) with
# only an X server and sudo added, and a user with sudo. Inside it, as that
# user, ./tools/start.sh must install, build and start Tarvo with no other
# step, install none of the test packages, and map the perch on the root's
# Xvfb (looked at from outside, so the root holds nothing a user would not).
# Prints the packages, disk and minutes it cost. Then, without a display, the
# start command must build and exit 0 with its hint.
#
# With --tests, the test command's install and build follow in the same root,
# which has no Node.js: ./tools/test.sh --build-only must install Debian's and
# build everything; its packages, disk and minutes are printed too.
#
# Needs root (debootstrap, chroot, mounts) and the network to the archive
# (and, with --tests, the npm registry). A run takes about half an hour.
#   sudo tools/fresh-debian-check.sh [--tests] [--cpus LIST] [--dir DIR] [--keep] [--head]
#     --cpus LIST  run the root's work on these CPUs only (taskset), e.g. 0-3
#     --dir DIR    make the root in DIR (default: a new folder under /var/tmp)
#     --keep       keep the root afterwards
#     --head       copy the repository's HEAD instead of its working tree
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
args=("$@")
with_tests=false cpus="" dir="" keep=false head=false
while [ $# -gt 0 ]; do
  case "$1" in
    --tests) with_tests=true ;;
    --cpus) cpus="$2"; shift ;;
    --dir) dir="$2"; shift ;;
    --keep) keep=true ;;
    --head) head=true ;;
    *) echo "fresh-debian-check: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-debian-check: needs root (debootstrap, chroot and mounts): run it with sudo" >&2
  exit 2
fi
for tool in debootstrap chroot xwininfo unshare git; do
  command -v "$tool" >/dev/null || { echo "fresh-debian-check: $tool is needed" >&2; exit 2; }
done

# Everything below runs in a mount namespace of its own: the root's mounts
# can never reach the machine's, and go with the namespace whatever happens.
if [ -z "${TARVO_FRESH_NS:-}" ]; then
  TARVO_FRESH_NS=1 exec unshare --mount --propagation private -- "$0" ${args[@]+"${args[@]}"}
fi

say() { echo "fresh-debian-check: $*"; }
fail() { echo "fresh-debian-check: FAILED: $*" >&2; exit 1; }

# The Debian archive this machine's apt already uses, as (uri suite
# components) lines of its enabled entries, one-line and deb822 alike.
apt_entries() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -E 's/#.*//; s/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 4 {
      c = $4; for (i = 5; i <= NF; i++) c = c " " $i; print $2, $3, c }'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (deb && enabled) for (u in uris) for (s in suites) print uris[u], suites[s], comps
        delete uris; delete suites; deb = 0; enabled = 1; comps = ""
      }
      BEGIN { enabled = 1 }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "") }
      key == "types" { deb = ($0 ~ /(^| )deb( |$)/) }
      key == "enabled" { enabled = (tolower($0) != "no") }
      key == "uris" { n = split($0, a, " "); for (i = 1; i <= n; i++) uris[i] = a[i] }
      key == "suites" { n = split($0, a, " "); for (i = 1; i <= n; i++) suites[i] = a[i] }
      key == "components" { comps = $0 }
      END { flush() }' "$f"
  done
}
entries="$(apt_entries | awk '$2 ~ /^bookworm(-updates|-security)?$/')"
mirror="$(awk '$2 == "bookworm" { print $1; exit }' <<<"$entries")"
[ -n "$mirror" ] || fail "no bookworm entry in this machine's apt sources"

made_dir=false
if [ -z "$dir" ]; then dir="$(mktemp -d /var/tmp/tarvo-fresh.XXXXXX)"; made_dir=true; fi
mkdir -p "$dir"
root="$(cd "$dir" && pwd)/root"
[ ! -e "$root" ] || fail "$root exists already"
logs="$(cd "$dir" && pwd)"
user=ada
uid=1000
xvfb_pid=""
cpus_note="all $(nproc) CPUs"
[ -z "$cpus" ] || cpus_note="CPUs $cpus"

# Kills what runs in the root, takes its mounts down, and removes it unless
# it is kept (never while anything is still mounted under it).
cleanup() {
  local rc=$? pid m
  set +e
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "${pid#/proc/}" 2>/dev/null
  done
  sleep 1
  for m in $(awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
  if awk -v r="$root" '$2 == r || index($2, r "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    echo "fresh-debian-check: mounts remain under $root; it is left in place" >&2
  elif ! $keep && [ -d "$root" ]; then
    rm -rf --one-file-system "$root"
    if $made_dir && [ $rc -eq 0 ]; then rm -rf --one-file-system "$logs"; fi
  fi
  if $keep || [ $rc -ne 0 ]; then echo "fresh-debian-check: logs and root in $logs"; fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_root() { ${cpus:+taskset -c "$cpus"} chroot "$root" "$@"; }
# As the user, in a login environment such as a terminal gives.
as_user() {
  local env=(HOME=/home/$user USER=$user LOGNAME=$user SHELL=/bin/bash LANG=C.UTF-8
             PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/$uid)
  while [ "${1:-}" != "--" ]; do env+=("$1"); shift; done
  shift
  in_root /usr/sbin/runuser -u "$user" -- /usr/bin/env -i "${env[@]}" /bin/bash -c "$*"
}
packages() { in_root dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii'; }
disk_mb() { du -sxm "$root" | cut -f1; }
# Each line of a command's output behind the seconds since it started.
stamped() {
  local t0=$SECONDS line
  while IFS= read -r line; do printf '%5ds %s\n' $((SECONDS - t0)) "$line"; done
}
# The seconds at the first line matching the pattern in a stamped log.
stamp_of() { grep -m1 -E "$2" "$1" | awk '{ print $1 + 0 }'; }
minutes() { awk -v s="$1" 'BEGIN { printf "%.1f", s / 60 }'; }

say "load before: $(uptime)"
say "a fresh Debian 12 root in $root, from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
  fail "debootstrap (log: $logs/debootstrap.log)"
awk '{ print "deb", $0 }' <<<"$entries" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# As the installer writes them: sudo looks the host's name up.
[ -f "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(hostname)" >"$root/etc/hosts"
# This machine's own certificate authorities, which its network may need
# (the npm registry is reached over TLS).
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
fi
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
mkdir -p "$root/dev/shm" && mount -t tmpfs -o mode=1777 shm "$root/dev/shm"

# What a user's machine has beside the archive's minimum: an X server, sudo,
# an account in the sudo group and its runtime folder (the login's work).
in_root apt-get update -qq >"$logs/base.log" 2>&1 &&
  DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends xvfb sudo \
    >>"$logs/base.log" 2>&1 || fail "installing xvfb and sudo (log: $logs/base.log)"
in_root useradd -m -u "$uid" -s /bin/bash -G sudo "$user"
echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
chmod 0440 "$root/etc/sudoers.d/$user"
mkdir -p "$root/run/user/$uid"
mount -t tmpfs -o mode=0700,uid=$uid,gid=$uid runtime "$root/run/user/$uid"

src="$root/home/$user/tarvo"
mkdir -p "$src"
if $head; then
  git -C "$here" archive HEAD | tar -x -C "$src"
else
  (cd "$here" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -x -C "$src"
fi
in_root chown -R "$user:$user" "/home/$user/tarvo"
base_packages="$(packages)"
base_disk="$(disk_mb)"
say "the root: $base_packages packages, $base_disk MB (Debian minbase, xvfb, sudo, the sources)"

# The X server, as the user's session has it. The root shares this machine's
# abstract sockets, where X clients look first: the server takes the first
# display whose abstract socket no other server here holds, so nothing in the
# root reaches another session.
in_root mkdir -p /tmp/.X11-unix && in_root chmod 1777 /tmp/.X11-unix
: >"$logs/displayfd"
in_root /usr/sbin/runuser -u "$user" -- /usr/bin/Xvfb -displayfd 3 -nolisten tcp \
  -screen 0 1920x1080x24 3>"$logs/displayfd" >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$logs/displayfd" ] && break; sleep 0.1; done
display="$(tr -d '\n' <"$logs/displayfd")"
[ -n "$display" ] || fail "the root's Xvfb did not start (log: $logs/xvfb.log)"

# The host's xwininfo on the root's socket, in a namespace of its own where
# the root's socket folder stands in for the machine's.
x_outside() {
  mkdir -p /tmp/.X11-unix
  unshare --mount --net -- bash -c 'mount --bind "$0/tmp/.X11-unix" /tmp/.X11-unix &&
    exec xwininfo -display ":$1" "${@:2}"' "$root" "$display" "$@" 2>/dev/null
}
perch_viewable() {
  local id
  id="$(x_outside -root -tree | awk '/"Tarvo Perch"/ { print $1; exit }')"
  [ -n "$id" ] && x_outside -id "$id" | grep -q 'Map State: IsViewable'
}

say "as $user in the root, with DISPLAY=:$display: ./tools/start.sh"
t0=$SECONDS
as_user DISPLAY=":$display" -- 'cd ~/tarvo && exec ./tools/start.sh' 2>&1 | stamped >"$logs/start.log" &
start_pid=$!
deadline=$((SECONDS + 90 * 60))
until perch_viewable; do
  if ! kill -0 "$start_pid" 2>/dev/null; then
    tail -n 40 "$logs/start.log" >&2
    fail "the start command ended before the perch showed (log: $logs/start.log)"
  fi
  [ $SECONDS -lt $deadline ] || fail "no perch after 90 minutes (log: $logs/start.log)"
  sleep 1
done
start_seconds=$((SECONDS - t0))
build_at="$(stamp_of "$logs/start.log" 'building Tarvo for the first time')"
[ -n "$build_at" ] || fail "the start command did not build (log: $logs/start.log)"
start_packages=$(( $(packages) - base_packages ))
start_disk=$(( $(disk_mb) - base_disk ))
build_mb="$(du -sxm "$src/build" | cut -f1)"
debs_mb="$(du -sxm "$root/var/cache/apt/archives" | cut -f1)"
say "the perch is mapped: the start command installed, built and started Tarvo"

# None of the test packages may be installed on purpose; one that a program
# package depends on comes in as a dependency, and is named.
test_packages="$(bash -c 'eval "$(sed -n "/^TEST_PACKAGES=(/,/^)/p" "$1")"; printf "%s\n" "${TEST_PACKAGES[@]}"' \
  _ "$src/tools/install-deps.sh")"
manual="$(in_root apt-mark showmanual)"
pulled=()
for p in $test_packages; do
  [ "$p" = xvfb ] && continue
  if grep -qx "$p" <<<"$manual"; then fail "the start command installed the test package $p"; fi
  if in_root dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii'; then pulled+=("$p"); fi
done

# The program's own pid in the root (start.sh execs it), stopped as Ctrl+C would.
tarvo_pid=""
for pid in /proc/[0-9]*; do
  if [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] &&
     [ "$(readlink "$pid/exe" 2>/dev/null)" = "$src/build/tarvo" ]; then tarvo_pid="${pid#/proc/}"; fi
done
[ -n "$tarvo_pid" ] || fail "no tarvo process in the root"
kill -INT "$tarvo_pid"
for _ in $(seq 30); do kill -0 "$start_pid" 2>/dev/null || break; sleep 1; done
kill -0 "$start_pid" 2>/dev/null && fail "Tarvo did not stop on SIGINT (log: $logs/start.log)"

# Without a display: it installs nothing more, builds what is missing, and
# says how to start it.
rm "$src/build/tarvo"
set +e
as_user -- 'cd ~/tarvo && exec ./tools/start.sh' >"$logs/start-nodisplay.log" 2>&1
rc=$?
set -e
[ $rc -eq 0 ] || { cat "$logs/start-nodisplay.log" >&2; fail "start without DISPLAY exited $rc"; }
[ -x "$src/build/tarvo" ] || fail "start without DISPLAY did not build build/tarvo"
grep -q 'DISPLAY is not set' "$logs/start-nodisplay.log" || fail "start without DISPLAY gave no hint"
grep -q 'install-deps: installing' "$logs/start-nodisplay.log" && fail "the second start installed packages again"
say "without DISPLAY the start command built and exited 0: $(grep -m1 'to start it' "$logs/start-nodisplay.log")"

report=(
  "start command ($cpus_note): $start_packages packages, $start_disk MB more disk"
  "  (the build folder $build_mb MB, the downloaded packages $debs_mb MB),"
  "  $(minutes "$build_at") min to install, $(minutes $((start_seconds - build_at))) min to build and show the perch,"
  "  $(minutes "$start_seconds") min in all"
)
if [ ${#pulled[@]} -gt 0 ]; then
  report+=("  test-list packages present only as dependencies of the program's: ${pulled[*]}")
fi

if $with_tests; then
  in_root sh -c 'command -v node' >/dev/null && fail "the root has a node already"
  say "as $user in the root, with no node: ./tools/test.sh --build-only"
  before_packages="$(packages)"
  before_disk="$(disk_mb)"
  t0=$SECONDS
  set +e
  as_user -- 'cd ~/tarvo && exec ./tools/test.sh --build-only' 2>&1 | stamped >"$logs/test-build.log"
  rc=${PIPESTATUS[0]}
  set -e
  test_seconds=$((SECONDS - t0))
  [ $rc -eq 0 ] || { tail -n 40 "$logs/test-build.log" >&2; fail "test.sh --build-only exited $rc (log: $logs/test-build.log)"; }
  for p in nodejs npm; do
    in_root dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' ||
      fail "the test command did not install Debian's $p"
  done
  [ -d "$src/tests/pages/node_modules/playwright-core" ] || fail "the page tests' npm packages are missing"
  built_at="$(stamp_of "$logs/test-build.log" '^ *[0-9]+s \[[0-9]+/[0-9]+\]')"
  report+=(
    "test command's install and build, after the start command: $(( $(packages) - before_packages )) packages" \
    "  (node $(in_root node --version) from Debian), $(( $(disk_mb) - before_disk )) MB more disk," \
    "  $(minutes "${built_at:-0}") min to install, $(minutes $((test_seconds - ${built_at:-0}))) min to build," \
    "  $(minutes "$test_seconds") min in all (the tests' own run comes on top)"
  )
fi

say "load after: $(uptime)"
printf '%s\n' "${report[@]}"
say "passed"
