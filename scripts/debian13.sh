#!/usr/bin/env bash
# Runs the Debian 12 build of the Linux program and its tests against the
# libraries of Debian 13 "trixie" (zenity 4 on GTK 4, Xvfb, xdotool,
# libsecret, libcurl), in a chroot made with debootstrap. As root:
#
#   scripts/debian13.sh BUILD_DIR      e.g. build/linux-test
#
# BUILD_DIR must hold stridemark and stridemark_tests. The chroot is made
# once from the Debian registry (the mirror the machine's apt sources name)
# and kept in build/debian13/root; it is made again when the package list
# below changes. Everything runs in a private mount namespace, so the
# mounts the run needs (/proc, /dev, a /tmp, the source tree) vanish with
# it whatever happens.
#
# The HTTP tests reach the fake Garmin server (tests/fake_garmin) outside
# the chroot on loopback. The key-store tests reach a throwaway
# gnome-keyring started outside it (tests/keyring/with_keyring.sh, Debian
# 12's daemon) through the session bus's socket, bind-mounted in:
# gnome-keyring's own package set-up fails inside a minimal chroot. The
# client side, libsecret, is Debian 13's.
#
# Ends with "N passed, N failed", counting each test case.
set -euo pipefail

# scripts/debian13.sh --inside CHROOT SRC BUILD CMD...: the part that runs in
# the private mount namespace: mounts, then runs CMD in the chroot.
if [ "${1:-}" = --inside ]; then
  chroot_dir=$2 src=$3 build=$4
  shift 4
  mount -t proc proc "$chroot_dir/proc"
  mount --rbind /dev "$chroot_dir/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$chroot_dir/tmp"
  mkdir -p "$chroot_dir$src"
  mount --bind "$src" "$chroot_dir$src"
  case "$build/" in
    "$src"/*) ;;
    *)
      mkdir -p "$chroot_dir$build"
      mount --bind "$build" "$chroot_dir$build"
      ;;
  esac
  mkdir -p "$chroot_dir/tmp/home"
  # The throwaway keyring's session bus, when its socket is a file: the same
  # path inside.
  bus=${DBUS_SESSION_BUS_ADDRESS:-}
  case "$bus" in
    unix:path=*)
      socket=${bus#unix:path=}
      socket=${socket%%,*}
      mkdir -p "$chroot_dir$(dirname "$socket")"
      touch "$chroot_dir$socket"
      mount --bind "$socket" "$chroot_dir$socket"
      ;;
  esac
  # Only what the tests need from the outside: the session bus of the
  # throwaway keyring (when there is one) and the test switch.
  exec chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home \
    XDG_CONFIG_HOME=/tmp/home/.config LANG=C.UTF-8 \
    ${DBUS_SESSION_BUS_ADDRESS:+DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS} \
    ${STRIDEMARK_TEST_KEYRING:+STRIDEMARK_TEST_KEYRING=$STRIDEMARK_TEST_KEYRING} \
    ${STRIDEMARK_FAKE_GARMIN_URL:+STRIDEMARK_FAKE_GARMIN_URL=$STRIDEMARK_FAKE_GARMIN_URL} \
    ${STRIDEMARK_FAKE_GARMIN_TLS_URL:+STRIDEMARK_FAKE_GARMIN_TLS_URL=$STRIDEMARK_FAKE_GARMIN_TLS_URL} \
    "$@"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/debian13.sh BUILD_DIR}" && pwd)
chroot_dir=$root/build/debian13/root
# shellcheck source=../tests/summary.sh
. "$root/tests/summary.sh"

# What the tests use from Debian 13. dbus-x11 only provides the session bus
# that zenity's dconf depends on: debootstrap does not pick one of the
# alternatives itself, and the package set-up fails without it.
packages=zenity,xvfb,xdotool,libsecret-1-0,libsecret-tools,libcurl4t64,fonts-dejavu-core,dbus-x11

if [ "$(id -u)" -ne 0 ]; then
  echo "debian13: needs root (debootstrap, chroot, mount)" >&2
  exit 1
fi
for f in stridemark stridemark_tests; do
  if [ ! -x "$build/$f" ]; then
    echo "debian13: $build/$f is missing" >&2
    exit 1
  fi
done

# The Debian mirror of the machine's apt sources (not the security one).
mirror() {
  local url
  url=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n -e 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\).*/\2/p' -e 's/^URIs: *//p' |
    tr ' ' '\n' | grep -E '/debian/?$' | head -n 1 || true)
  echo "${url:-http://deb.debian.org/debian}"
}

make_chroot() {
  local want
  want="trixie $packages"
  if [ -f "$chroot_dir/.stridemark-packages" ] &&
    [ "$(cat "$chroot_dir/.stridemark-packages")" = "$want" ]; then
    return 0
  fi
  local url
  url=$(mirror)
  echo "debian13: making the chroot from $url"
  # Nothing is ever mounted under build/debian13 outside the run's own
  # mount namespace, so removing is safe.
  rm -rf "$chroot_dir" "$chroot_dir.new"
  mkdir -p "$(dirname "$chroot_dir")"
  # The downloaded packages stay in build/debian13/cache for the next time.
  mkdir -p "$root/build/debian13/cache"
  if ! debootstrap --variant=minbase --include="$packages" \
    --cache-dir="$root/build/debian13/cache" \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    trixie "$chroot_dir.new" "$url" >"$root/build/debian13/debootstrap.log" 2>&1; then
    tail -n 30 "$root/build/debian13/debootstrap.log"
    echo "debian13: debootstrap failed"
    return 1
  fi
  echo "$want" >"$chroot_dir.new/.stridemark-packages"
  mv "$chroot_dir.new" "$chroot_dir"
}

make_chroot || {
  add_counts 0 1
  print_summary debian13
  exit 1
}
echo "debian13: $(chroot "$chroot_dir" dpkg-query -W -f='${Package} ${Version}, ' \
  zenity libgtk-4-1 libglib2.0-0t64 libsecret-1-0 libcurl4t64 xvfb 2>/dev/null)"

# in_chroot CMD...: runs CMD in the chroot, in a mount namespace of its own
# whose mounts end with it.
in_chroot() {
  unshare --mount --propagation private "$root/scripts/debian13.sh" --inside \
    "$chroot_dir" "$root" "$build" "$@"
}

logs=$root/build/logs
mkdir -p "$logs"

# count_gtest LOG CASE_NAME: adds the cases of a gtest run's log to the counts.
count_gtest() {
  local p f
  read -r p f <<<"$(gtest_summary "$1")"
  add_counts "$p" "$f"
  echo "debian13: $2: $p passed, $f failed"
  if [ "$f" -ne 0 ]; then
    grep -E '^\[  FAILED  \]|Failure|Expected|Which is|actual' "$1" | head -n 40 || true
  fi
}

# Dialogs: zenity 4 windows on Debian 13's Xvfb, typed into with xdotool.
log=$logs/debian13-dialogs.log
in_chroot "$root/tests/dialogs/with_xvfb.sh" "$build/stridemark_tests" \
  --gtest_filter='ZenityTest.*:ZenityUnavailable.*' >"$log" 2>&1 || true
count_gtest "$log" dialogs

# The key store: Debian 13's libsecret against a throwaway keyring.
log=$logs/debian13-keystore.log
"$root/tests/keyring/with_keyring.sh" unshare --mount --propagation private \
  "$root/scripts/debian13.sh" --inside "$chroot_dir" "$root" "$build" \
  "$build/stridemark_tests" --gtest_filter='SecretServiceTest.*:SecretServiceUnreachableTest.*' \
  >"$log" 2>&1 || true
count_gtest "$log" keystore

# HTTP: Debian 13's libcurl against the fake Garmin server, which runs
# outside on loopback (the chroot shares the network).
log=$logs/debian13-http.log
"$root/tests/fake_garmin/with_fake.sh" unshare --mount --propagation private \
  "$root/scripts/debian13.sh" --inside "$chroot_dir" "$root" "$build" \
  "$build/stridemark_tests" --gtest_filter='Http*' >"$log" 2>&1 || true
count_gtest "$log" http

# The server itself: connect_garmin with a display that cannot be opened
# answers that the window is unavailable.
log=$logs/debian13-mcp.log
unavailable="Could not open the private Garmin window. Retry in a local desktop chat and check that your app can display desktop dialogs."
in_chroot /bin/sh -c '
  out=/tmp/answers
  : >"$out"
  {
    printf "%s\n" \
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":\"debian13\",\"version\":\"1\"}}}" \
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}" \
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"connect_garmin\",\"arguments\":{}}}"
    # Input stays open until the answer is in: end of input cancels calls.
    tries=0
    while ! grep -q "\"id\":2" "$out" && [ "$tries" -lt 300 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
  } | DISPLAY=127.0.0.1:99 "$1" >"$out"
  cat "$out"' sh "$build/stridemark" >"$log" 2>&1 || true
if grep '"id":2' "$log" | grep -qF "$unavailable"; then
  add_counts 1 0
  echo "debian13: mcp: connect_garmin with an unreachable display: passed"
else
  add_counts 0 1
  echo "debian13: mcp: connect_garmin with an unreachable display: FAILED; the answer:"
  grep '"id":2' "$log" || tail -n 20 "$log"
fi

print_summary
