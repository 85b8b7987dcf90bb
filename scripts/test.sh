#!/usr/bin/env bash
# Sets up the machine, builds what the chosen lanes need and runs them:
#
#   scripts/test.sh            every lane, in the order below
#   scripts/test.sh LANE...    only these (in the order below, whatever the
#                              order given); an unknown name fails at once
#
# The lanes, in the order they run:
#
#   includes  no folder under src/ includes from one at or above its level,
#             and shellcheck over every shell script (scripts/lint.sh)
#   asan      unit and integration tests (ctest) from the ASan+UBSan build
#   wine      the Windows tests under Wine and the shipped exe's PE checks
#   e2e-wine  the MCP client and raw stdio suite against
#             build/windows-test/stridemark.exe under Wine
#   wine10    the Windows tests, the e2e suite and the hosts' Windows builds
#             (Claude Code, Codex) under Debian 13's Wine 10 (a chroot)
#   winforms  the dialogs' own PowerShell scripts run by a real PowerShell 7
#             with .NET's Windows Forms under Wine 10, on Xvfb, typed into
#             with xdotool (needs the .NET SDK; tests/winforms/run.sh)
#   e2e-linux the same suite against build/linux-test/stridemark
#   hosts     Claude Code and Codex (pinned npm builds) driving the whole
#             journey against build/linux-test through a scripted model
#   bench     a smoke run of the start-up benchmark driver
#   debian13  the dialog and key-store tests of build/linux-test against
#             Debian 13's zenity 4, Xvfb, libsecret and libcurl (a chroot)
#   wayland   the zenity windows and Codex's discovery journey on a headless
#             Wayland compositor (sway) with no X server
#   keyrings  the key store, two copies through the gate and the connect and
#             disconnect tools against gnome-keyring and KeePassXC's Secret
#             Service (tests/keyring/run.sh)
#   release   the unit tests of the release build (no test hooks)
#   deb       the Debian package of build/linux: lintian, and apt install,
#             answers, manual page and apt remove in the Debian 13 chroot
#             and on this machine
#   packaging the MCP bundle of the two release programs: mcpb validate,
#             versions, no test hooks, the unpacked bundle runs
#   tsan      the in-process and race tests under ThreadSanitizer, from
#             clang's build, whose thread-safety analysis fails the build
#             on a lock rule broken
#   fuzz      a short run of each libFuzzer target (scripts/fuzz.sh)
#
# One line per lane; a failed step shows the tail of its log (all logs are in
# build/logs). Ends with "N passed, N failed, N skipped" over the lanes run
# and exits nonzero if anything failed. Counts come from the runs' JUnit
# reports; a skip that tests/expected-skips does not list for its lane
# counts as a failure (tests/summary.sh, docs/TESTING.md).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
logs=$root/build/logs
mkdir -p "$logs"
jobs=${STRIDEMARK_JOBS:-2}

# shellcheck source=../tests/summary.sh
. "$root/tests/summary.sh"

show_tail() {
  echo "--- last lines of $1 ---"
  tail -n "${2:-40}" "$1"
  echo "---"
}

# step NAME CMD...: a build or set-up step. Counts only when it fails.
step() {
  local name=$1 log=$logs/step-$1.log start=$SECONDS
  shift
  if "$@" >"$log" 2>&1 </dev/null; then
    return 0
  fi
  echo "$name: FAILED after $((SECONDS - start)) s"
  show_tail "$log"
  add_counts 0 1
  return 1
}

# lane NAME CMD...: a test run whose output ends with "N passed, N failed,
# N skipped".
lane() {
  local name=$1 log=$logs/lane-$1.log start=$SECONDS rc=0
  shift
  "$@" >"$log" 2>&1 </dev/null || rc=$?
  lane_counts "$name" "$start" "$log" "$(summary_of "$log" "$rc")"
}

# ctest_lane NAME ARGS...: a lane that is one ctest run, counted from
# ctest's JUnit report (build/logs/lane-NAME.xml).
ctest_lane() {
  local name=$1 log=$logs/lane-$1.log start=$SECONDS
  shift
  lane_counts "$name" "$start" "$log" "$(run_name=$name run_ctest "$log" "$@")"
}

# lane_counts NAME START LOG "P F S": adds a lane's counts and prints its
# line; a lane that ran nothing fails.
lane_counts() {
  local name=$1 start=$2 log=$3 p f s
  read -r p f s <<<"$4"
  if [ "$p" -eq 0 ] && [ "$f" -eq 0 ]; then
    f=1 # ran nothing
  fi
  add_counts "$p" "$f" "$s"
  echo "$name: $p passed, $f failed, $s skipped ($((SECONDS - start)) s)"
  if [ "$f" -ne 0 ]; then
    show_tail "$log" 150
  fi
}

not_run() {
  echo "$1: not run, $2"
  add_counts 0 1
}

configure_and_build() {
  local preset=$1
  shift
  cmake --preset "$preset" && ninja -C "build/$preset" -j "$jobs" "$@"
}

# The lanes in the order they run; the header above describes each.
all_lanes=(includes asan wine e2e-wine wine10 winforms e2e-linux hosts bench debian13
  wayland keyrings release deb packaging tsan fuzz)

chosen=" ${all_lanes[*]} "
if [ $# -gt 0 ]; then
  for name in "$@"; do
    case " ${all_lanes[*]} " in
      *" $name "*) ;;
      *)
        echo "test.sh: no lane named '$name'; the lanes are: ${all_lanes[*]}" >&2
        exit 2
        ;;
    esac
  done
  chosen=" $* "
fi

# wants LANE...: true when any of these lanes is to run.
wants() {
  local name
  for name in "$@"; do
    case $chosen in *" $name "*) return 0 ;; esac
  done
  return 1
}

if ! step setup scripts/setup.sh; then
  print_summary
  exit 1
fi

if wants includes; then
  lane includes scripts/lint.sh
fi

if wants asan; then
  if step build-asan configure_and_build asan; then
    ctest_lane asan --test-dir build/asan --output-on-failure --timeout 300 -LE '^(wayland|keyrings)$'
  else
    not_run asan "the build failed"
  fi
fi

if wants wine e2e-wine wine10 winforms packaging; then
  win_ok=1
  step build-windows-test configure_and_build windows-test || win_ok=0
  step build-windows configure_and_build windows stridemark || win_ok=0
fi
for name in wine e2e-wine wine10 winforms; do
  wants "$name" || continue
  if [ "$win_ok" -eq 0 ]; then
    not_run "$name" "a Windows build failed"
    continue
  fi
  case $name in
    wine) lane wine tests/wine/run.sh build/windows-test build/windows/stridemark.exe ;;
    e2e-wine) lane e2e-wine e2e/run.sh build/windows-test/stridemark.exe ;;
    wine10) lane wine10 scripts/wine10.sh build/windows-test ;;
    winforms) lane winforms tests/winforms/run.sh build/windows-test ;;
  esac
done

if wants e2e-linux hosts bench debian13 wayland keyrings; then
  linux_ok=0
  if step build-linux-test configure_and_build linux-test stridemark stridemark_tests; then
    linux_ok=1
  fi
fi
for name in e2e-linux hosts bench debian13 wayland keyrings; do
  wants "$name" || continue
  if [ "$linux_ok" -eq 0 ]; then
    not_run "$name" "the build failed"
    continue
  fi
  case $name in
    e2e-linux) lane e2e-linux e2e/run.sh build/linux-test/stridemark ;;
    hosts) lane hosts hosts/run.sh build/linux-test/stridemark ;;
    bench) lane bench node bench/startup/run.mjs --smoke build/linux-test/stridemark ;;
    # The Debian 12 build against Debian 13's libraries, in a debootstrap
    # chroot kept in build/debian13 (made on the first run, a few minutes).
    debian13) lane debian13 scripts/debian13.sh build/linux-test ;;
    wayland) lane wayland tests/wayland/run.sh build/linux-test ;;
    keyrings) lane keyrings tests/keyring/run.sh build/linux-test ;;
  esac
done

# The release build, as shipped (no test hooks): its unit tests (among them
# the Garmin address that no environment changes), the Debian package
# (packaging/deb/check.sh) and the bundle's checks with both release
# programs.
if wants release deb packaging; then
  linux_ok=0
  if step build-linux configure_and_build linux stridemark stridemark_tests; then
    linux_ok=1
  fi
fi
for name in release deb packaging; do
  wants "$name" || continue
  if [ "$linux_ok" -eq 0 ] || { [ "$name" = packaging ] && [ "$win_ok" -eq 0 ]; }; then
    not_run "$name" "a build failed"
    continue
  fi
  case $name in
    release) ctest_lane release --test-dir build/linux --output-on-failure --timeout 300 -R '^unit$' ;;
    deb) lane deb packaging/deb/check.sh build/linux/stridemark ;;
    packaging) lane packaging packaging/validate.sh build/linux/stridemark build/windows/stridemark.exe ;;
  esac
done

# ThreadSanitizer over the in-process tests (concurrent calls, cancellation,
# end of input), the HTTP client against the fake and the gate's races.
# clang builds it, so the thread-safety analysis runs on every build.
if wants tsan; then
  if step build-tsan configure_and_build tsan; then
    ctest_lane tsan --test-dir build/tsan --output-on-failure --timeout 600 -L '^tsan$' --no-tests=error
  else
    not_run tsan "the build failed"
  fi
fi

if wants fuzz; then
  lane fuzz scripts/fuzz.sh
fi

print_summary
