#!/usr/bin/env bash
# The Wayland lane: the zenity window tests and Codex's discovery journey on
# a headless Wayland compositor, with no X server anywhere:
#
#   tests/wayland/run.sh build/linux-test
#
# Each part runs in tests/wayland/isolated.sh's private namespaces as an
# ordinary user, under tests/wayland/with_sway.sh; the windows are found and
# focused through sway and typed into with a virtual keyboard. A missing
# tool or a skipped test fails the lane (tests/expected-skips lists none for
# it): green means the windows ran on Wayland. Logs in
# build/logs/wayland-*.log. Ends with "N passed, N failed, N skipped".
#
# kdialog's windows are left out but for one that only waits for the key
# window to show (KdialogOnWayland): Debian 12's Qt 5.15 Wayland client
# deadlocks at exit in about one run of three here (after printing its
# answer), which would make the lane fail at random.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:?usage: tests/wayland/run.sh BUILD_DIR}")
log_dir=$root/build/logs
mkdir -p "$log_dir"
run_name=wayland
# shellcheck source=../summary.sh
. "$root/tests/summary.sh"
here=$root/tests/wayland

missing=()
for tool in sway swaymsg wtype zenity kdialog dbus-daemon gnome-keyring-daemon dbus-send unshare ip node; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
for f in "$build/stridemark" "$build/stridemark_tests" \
  "$root/hosts/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex"; do
  [ -x "$f" ] || missing+=("$f")
done
if [ ${#missing[@]} -gt 0 ]; then
  give_up "wayland: missing ${missing[*]}; run scripts/setup.sh and build $build"
fi

# The windows: the ctest entry labelled wayland (tests/cmake/dialogs.cmake),
# its tests counted one by one from the test program's own report (gtest
# writes it where GTEST_OUTPUT says, at its end: a crash leaves none).
dialogs=$log_dir/wayland-dialogs.log
rm -f "$log_dir/wayland-dialogs.xml"
rc=0
GTEST_OUTPUT=xml:$log_dir/wayland-dialogs.xml ctest --test-dir "$build" -L '^wayland$' --no-tests=error -V \
  >"$dialogs" 2>&1 </dev/null || rc=$?
read -r p f s <<<"$(junit_counts "$rc" "$log_dir/wayland-dialogs.xml")"
add_counts "$p" "$f" "$s"
echo "dialogs: $p passed, $f failed, $s skipped"

# Codex's journey, the server finding wayland-0 and the bus by itself.
hosts=$log_dir/wayland-hosts.log
junit_reporters "$log_dir/wayland-hosts.xml"
rc=0
(cd "$root/hosts" && STRIDEMARK_BIN=$build/stridemark timeout 300 "$here/isolated.sh" \
  sh "$root/tests/fake_garmin/with_fake.sh" "$here/with_sway.sh" \
  node --test "${reporters[@]}" tests/wayland.test.mjs) >"$hosts" 2>&1 </dev/null || rc=$?
read -r p f s <<<"$(junit_counts "$rc" "$log_dir/wayland-hosts.xml")"
add_counts "$p" "$f" "$s"
grep -E '^ *# (Codex.* journey: [0-9]+ ms|server ended)|# SKIP' "$hosts" | sed 's/; model requests.*//; s/^ *//' || true

if [ "$failed" -ne 0 ]; then
  for l in "$dialogs" "$hosts"; do
    echo "--- last lines of $l ---"
    tail -n 60 "$l"
  done
fi
print_summary
