#!/usr/bin/env bash
# Runs the Windows test build under Debian 13's Wine 10, taken from a chroot
# made with debootstrap, while everything else (ctest, Node.js, the fake
# Garmin) stays the machine's own. As root:
#
#   scripts/wine10.sh [TEST_BUILD_DIR]     default build/windows-test
#   scripts/wine10.sh --run TEST_BUILD_DIR CMD [ARG...]
#       runs CMD in the same namespace instead of the steps below (the
#       winforms lane, tests/winforms/run.sh)
#
#   1. the ctest entries of TEST_BUILD_DIR (as the wine lane runs them under
#      Debian 12's Wine 8);
#   2. the e2e suite against TEST_BUILD_DIR/stridemark.exe (e2e/run.sh);
#   3. the whole journey inside the hosts' Windows builds, Claude Code for
#      Windows and Codex for Windows (hosts/tests/windows.test.mjs), which
#      scripts/setup.sh installs for their files into build/hosts-windows.
#
# The chroot is made once from the Debian mirror of the machine's apt
# sources (scripts/trixie.sh; none other) and kept in build/wine10/root; it
# is made again when the package list below changes. Everything runs in a private mount namespace in which
# wine, wineserver and wineboot are the chroot's (each run chrooted, from
# the same directory), /tmp is a fresh tmpfs shared with the chroot, and the
# Wine 8 lanes' prefixes and logs are replaced by Wine 10's own in
# build/wine10: the scripts the Wine 8 lanes use run unchanged. Its mounts
# vanish with it whatever happens.
#
# Ends with "N passed, N failed, N skipped" over the ctest entries, the e2e
# tests and the two host journeys. Logs: build/wine10/logs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
chroot_dir=$root/build/wine10/root
logs=$root/build/wine10/logs
run_name=wine10
# shellcheck source=../tests/summary.sh
. "$root/tests/summary.sh"

# Debian 13's Wine 10: the 64-bit loader only (the programs are all x64);
# fonts-wine (only recommended by wine) holds Wine's Marlett, from which the
# caption buttons of the winforms lane's windows are drawn.
packages=wine,wine64,fonts-wine

# scripts/wine10.sh --inside TEST_DIR: the part that runs in the private
# mount namespace.
if [ "${1:-}" = --inside ]; then
  test_dir=$2
  shift 2
  # A checkout that lies under /tmp is carried over into the fresh one
  # (through /srv, which only this namespace sees replaced), as the host and
  # Wayland lanes do.
  case $root/ in
    /tmp/*) mkdir -p /srv && mount --rbind "$root" /srv ;;
  esac
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  case $root/ in
    /tmp/*) mkdir -p "$root" && mount --rbind /srv "$root" ;;
  esac
  # Wine 10's prefixes and logs where the Wine 8 lanes' scripts keep theirs.
  overlay() {
    mkdir -p "$1" "$2"
    mount --bind "$1" "$2"
  }
  overlay "$root/build/wine10/wine" "$root/build/wine"
  overlay "$root/build/wine10/keystore" "$test_dir/wine-keystore"
  mkdir -p "$logs"
  overlay "$logs" "$root/build/logs"
  # The same paths inside the chroot, the overlays with them.
  mkdir -p "$chroot_dir$root"
  mount --rbind "$root" "$chroot_dir$root"
  case "$test_dir/" in
    "$root"/*) ;;
    *)
      mkdir -p "$chroot_dir$test_dir"
      mount --rbind "$test_dir" "$chroot_dir$test_dir"
      ;;
  esac
  mount -t proc proc "$chroot_dir/proc"
  # Wine reads the processors' layout from /sys; without it .NET's garbage
  # collector fails to start ("GC: Failed to initialize GCToOSInterface").
  mount --rbind /sys "$chroot_dir/sys"
  mount --rbind /dev "$chroot_dir/dev"
  # Recursive: a checkout under /tmp is a mount inside it.
  mount --rbind /tmp "$chroot_dir/tmp"
  # wine, wineserver and wineboot (ctest names /usr/bin/wine itself) run in
  # the chroot, from the caller's directory, with the caller's environment.
  mkdir -p "$root/build/wine10/bin"
  for tool in wine wineserver wineboot; do
    wrapper=$root/build/wine10/bin/$tool
    printf '%s\n' '#!/bin/sh' \
      "exec /usr/sbin/chroot '$chroot_dir' /bin/sh -c 'cd \"\$0\" 2>/dev/null || cd /; exec \"\$@\"' \"\$PWD\" /usr/bin/$tool \"\$@\"" \
      >"$wrapper"
    chmod 755 "$wrapper"
    mount --bind "$wrapper" "$(readlink -f "/usr/bin/$tool")"
  done
  echo "wine10: $(wine --version 2>/dev/null)"
  if [ $# -gt 0 ]; then
    exec "$@"
  fi

  # shellcheck source=../tests/wine/prefix.sh
  . "$root/tests/wine/prefix.sh"

  # 1. The ctest entries, two at a time, in one prefix booted once and kept.
  log=$logs/ctest.log
  if use_wine_prefix "$root/build/wine/tests"; then
    read -r p f s <<<"$(run_ctest "$log" --test-dir "$test_dir" -j 2 --output-on-failure --timeout 600)"
    add_counts "$p" "$f" "$s"
    echo "wine10: ctest: $p passed, $f failed, $s skipped ($(sed -n 's/^Total Test time (real) = *//p' "$log"))"
    if [ "$f" -ne 0 ]; then
      grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Failed|Timeout|Exception|Not Run)' "$log" || true
      sed -n '/^[0-9]*% tests passed/,$p' "$log"
    fi
  else
    echo "wine10: wineboot failed; see build/wine10/wine/tests.boot.log"
    add_counts 0 1
  fi
  wineserver -k >/dev/null 2>&1 || true

  # 2. The e2e suite (its own fresh prefix, build/wine10/wine/e2e).
  start=$SECONDS
  out=$("$root/e2e/run.sh" "$test_dir/stridemark.exe" 2>&1) || true
  read -r p f s <<<"$(printf '%s\n' "$out" | summary_of -)"
  add_counts "$p" "$f" "$s"
  echo "wine10: e2e: $p passed, $f failed, $s skipped ($((SECONDS - start)) s)"
  [ "$f" -eq 0 ] || printf '%s\n' "$out" | sed '$d'

  # 3. The hosts' Windows builds, in the e2e prefix (it has the stand-in
  # powershell.exe and no key left by a finished journey).
  start=$SECONDS
  log=$logs/hosts-windows.log
  junit_reporters "$logs/hosts-windows.xml"
  if use_wine_prefix "$root/build/wine/e2e"; then
    cp "$test_dir/powershell_standin.exe" \
      "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
  fi
  rc=0
  (cd "$root/hosts" && STRIDEMARK_BIN=$test_dir/stridemark.exe \
    STRIDEMARK_WINDOWS_HOSTS=$root/build/hosts-windows/node_modules timeout 1200 \
    sh "$root/tests/fake_garmin/with_fake.sh" \
    node --test --test-concurrency=1 "${reporters[@]}" tests/windows.test.mjs) >"$log" 2>&1 </dev/null || rc=$?
  wineserver -k >/dev/null 2>&1 || true
  read -r p f s <<<"$(junit_counts "$rc" "$logs/hosts-windows.xml")"
  add_counts "$p" "$f" "$s"
  echo "wine10: hosts: $p passed, $f failed, $s skipped ($((SECONDS - start)) s)"
  grep -E '^ *# .* journey: [0-9]+ ms|# SKIP' "$log" | sed 's/; model requests.*//; s/^ *//' || true
  if [ "$f" -ne 0 ]; then
    awk '/^ *not ok /{show=1} show{print} show && /^ *\.\.\.$/{show=0}' "$log" | head -n 300
    [ "$rc" -ne 0 ] && tail -n 20 "$log"
  fi
  print_summary
  exit
fi

command=()
if [ "${1:-}" = --run ]; then
  [ $# -ge 3 ] || give_up "wine10: --run needs a test build directory and a command"
  command=("${@:3}")
  set -- "$2"
fi
test_dir=$(realpath -m "${1:-$root/build/windows-test}")
if [ "$(id -u)" -ne 0 ]; then
  echo "wine10: needs root (debootstrap, chroot, mount)" >&2
  exit 1
fi
for f in stridemark.exe stridemark_tests.exe powershell_standin.exe; do
  if [ ! -f "$test_dir/$f" ]; then
    give_up "wine10: $test_dir/$f is missing"
  fi
done

start=$SECONDS
# shellcheck source=trixie.sh
. "$root/scripts/trixie.sh"
make_trixie_chroot wine10 "$root/build/wine10" "$packages" || give_up "wine10: no chroot"
[ $((SECONDS - start)) -lt 2 ] || echo "wine10: chroot made in $((SECONDS - start)) s"
exec unshare --mount --propagation private "$root/scripts/wine10.sh" --inside "$test_dir" "${command[@]}"
