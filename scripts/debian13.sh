#!/usr/bin/env bash
# Runs the Debian 12 build of the Linux program and its tests against the
# libraries of Debian 13 "trixie" (zenity 4 on GTK 4, xdotool, libsecret,
# libcurl), in a chroot made with debootstrap. As root:
#
#   scripts/debian13.sh BUILD_DIR      e.g. build/linux-test
#
# BUILD_DIR must hold stridemark and stridemark_tests. The chroot is made
# once from the Debian mirror of the machine's apt sources (scripts/trixie.sh;
# none other) and kept in build/debian13/root; it is made again when the
# package list below changes.
#
#   1. The ctest entries of BUILD_DIR labelled "distro" (tests/cmake/*.cmake:
#      the zenity windows, the Secret Service, libcurl against the fake
#      Garmin), run by ctest as the asan lane runs them, with each test
#      program started inside the chroot: the entries put the test runner
#      (tests/run_test_program.sh) before it, which goes through
#      $STRIDEMARK_TEST_RUNNER, here build/debian13/enter. What the entries
#      wrap them in stays outside: the Xvfb display (Debian 12's X server;
#      the windows, zenity and xdotool are Debian 13's), the throwaway
#      gnome-keyring (Debian 12's daemon, reached through the session bus:
#      gnome-keyring's own package set-up fails inside a minimal chroot; the
#      client, libsecret, is Debian 13's) and the fake Garmin on loopback.
#   2. connect_garmin through the server with a display that cannot be
#      opened.
#
# Each entry of the chroot runs in a private mount namespace, so the mounts
# it needs (/proc, /dev, a /tmp, the source tree) vanish with it whatever
# happens. Ends with "N passed, N failed, N skipped".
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
  # The X display of the entry's wrapper, outside.
  if [ -d /tmp/.X11-unix ]; then
    mkdir -p "$chroot_dir/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$chroot_dir/tmp/.X11-unix"
  fi
  # Only what the tests need from the outside: the display, the session bus
  # of the throwaway keyring (when there is one) and the tests' switches.
  vars=()
  while IFS= read -r -d '' v; do
    case $v in
      STRIDEMARK_TEST_RUNNER=*) ;;
      STRIDEMARK_*=* | DISPLAY=* | DBUS_SESSION_BUS_ADDRESS=*) vars+=("$v") ;;
    esac
  done < <(env -0)
  exec chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home \
    XDG_CONFIG_HOME=/tmp/home/.config LANG=C.UTF-8 "${vars[@]}" "$@"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/debian13.sh BUILD_DIR}" && pwd)
chroot_dir=$root/build/debian13/root
run_name=debian13
# shellcheck source=../tests/summary.sh
. "$root/tests/summary.sh"
# shellcheck source=trixie.sh
. "$root/scripts/trixie.sh"

# What the tests use from Debian 13. dbus-x11 only provides the session bus
# that zenity's dconf depends on: debootstrap does not pick one of the
# alternatives itself, and the package set-up fails without it.
packages=zenity,xvfb,xdotool,libsecret-1-0,libsecret-tools,libcurl4t64,fonts-dejavu-core,dbus-x11

if [ "$(id -u)" -ne 0 ]; then
  give_up "debian13: needs root (debootstrap, chroot, mount)"
fi
for f in stridemark stridemark_tests CTestTestfile.cmake; do
  if [ ! -f "$build/$f" ]; then
    give_up "debian13: $build/$f is missing"
  fi
done

make_trixie_chroot debian13 "$root/build/debian13" "$packages" ||
  give_up "debian13: the Debian 13 chroot could not be made"
# shellcheck disable=SC2016 # dpkg-query's format, not the shell's
echo "debian13: $(chroot "$chroot_dir" dpkg-query -W -f='${Package} ${Version}, ' \
  zenity libgtk-4-1 libglib2.0-0t64 libsecret-1-0 libcurl4t64 xdotool 2>/dev/null)"

# The test runner's way in: runs its command in the chroot, in a mount
# namespace of its own whose mounts end with it.
enter=$root/build/debian13/enter
printf '%s\n' '#!/bin/sh' \
  "exec unshare --mount --propagation private '$root/scripts/debian13.sh' --inside '$chroot_dir' '$root' '$build' \"\$@\"" \
  >"$enter"
chmod 755 "$enter"

logs=$root/build/logs
mkdir -p "$logs"

# 1. The entries labelled distro, each test program inside the chroot.
log=$logs/debian13-ctest.log
read -r p f s <<<"$(STRIDEMARK_TEST_RUNNER=$enter run_ctest "$log" --test-dir "$build" -L '^distro$' \
  --no-tests=error --output-on-failure --timeout 300)"
add_counts "$p" "$f" "$s"
echo "debian13: ctest -L distro: $p passed, $f failed, $s skipped"
if [ "$f" -ne 0 ]; then
  grep -E '^\[  FAILED  \]|Failure|Expected|Which is|actual|\*\*\*Failed|\(Failed\)' "$log" | head -n 40 || true
fi

# 2. The server itself: connect_garmin with a display that cannot be opened
# answers that the window is unavailable.
log=$logs/debian13-mcp.log
unavailable="Could not open the private Garmin window. Retry in a local desktop chat and check that your app can display desktop dialogs."
# shellcheck disable=SC2016 # expanded by the inner shell
"$enter" /bin/sh -c '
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
