#!/usr/bin/env bash
# Runs the end-to-end suite against one server binary.
#
#   e2e/run.sh build/linux-test/stridemark
#   e2e/run.sh build/windows-test/stridemark.exe     (under Wine)
#
# The server starts with an empty credential store: on Linux a private
# keyring (tests/keyring/with_keyring.sh), for Windows a fresh Wine prefix.
# The journey gets the fake Garmin and, on Linux, an Xvfb display; under Wine
# a stand-in powershell.exe answers its dialogs. The full TAP log goes to
# build/logs/e2e-NAME.log, the JUnit report the counts come from to
# e2e-NAME.xml; failures are shown. Ends with "N passed, N failed,
# N skipped"; the cases that only the other platform's lane runs are the
# expected skips (tests/expected-skips, e2e-linux and e2e-wine).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath -m "${1:?usage: e2e/run.sh SERVER_BINARY}")
log_dir=$root/build/logs
mkdir -p "$log_dir"

# shellcheck source=../tests/summary.sh
. "$root/tests/summary.sh"

if [ ! -x "$bin" ] && [ ! -f "$bin" ]; then
  give_up "e2e: $bin is missing"
fi
if [ ! -d "$root/e2e/node_modules/@modelcontextprotocol/sdk" ]; then
  give_up "e2e: run scripts/setup.sh first (e2e/node_modules is missing)"
fi

wrap=()
case $bin in
  *.exe)
    name=wine
    # shellcheck source=../tests/wine/prefix.sh
    . "$root/tests/wine/prefix.sh"
    if ! use_wine_prefix "$root/build/wine/e2e" fresh; then
      give_up "e2e: wineboot failed; see $root/build/wine/e2e.boot.log"
    fi
    # The dialogs' powershell.exe, replaced by the stand-in built beside the
    # exe, which answers with STRIDEMARK_STANDIN_OUTPUT.
    standin=$(dirname "$bin")/powershell_standin.exe
    if [ -f "$standin" ]; then
      cp "$standin" "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
      wrap=(sh "$root/tests/fake_garmin/with_fake.sh" env STRIDEMARK_E2E_STANDIN=1)
    fi
    ;;
  *)
    name=linux
    # A private keyring, the fake Garmin server and an Xvfb display, for the
    # desktop journey as well.
    wrap=("$root/tests/keyring/with_keyring.sh"
      sh "$root/tests/fake_garmin/with_fake.sh"
      "$root/tests/dialogs/with_xvfb.sh"
      env STRIDEMARK_E2E_DESKTOP=1)
    ;;
esac

run_name=e2e-$name
log=$log_dir/e2e-$name.log
junit_reporters "$log_dir/e2e-$name.xml"
rc=0
server=
[ "$name" = wine ] && server=$(wine_server_pid)
# One file at a time: the files share one credential store and one fake Garmin.
(cd "$root/e2e" && STRIDEMARK_BIN=$bin timeout 900 "${wrap[@]}" \
  node --test --test-concurrency=1 "${reporters[@]}" "${E2E_FILES:-tests/}") >"$log" 2>&1 </dev/null || rc=$?
if [ "$name" = wine ]; then
  # The suite's tests share the key saved in one wineserver's registry: a
  # server that ended meanwhile would explain a key that vanished.
  if [ "$(wine_server_pid)" != "$server" ]; then
    echo "e2e: the prefix's wineserver (pid ${server:-none}) did not last the suite" >&2
    add_counts 0 1
  fi
  wineserver -k >/dev/null 2>&1 || true
fi

# shellcheck disable=SC2046 # three numbers
add_counts $(junit_counts "$rc" "$log_dir/e2e-$name.xml")
if [ "$failed" -ne 0 ]; then
  echo "e2e ($name): failures; full log in $log" >&2
  # Each failed test with its YAML block.
  awk '/^ *not ok /{show=1} show{print} show && /^ *\.\.\.$/{show=0}' "$log" | head -n 300 >&2 || true
  [ "$rc" -ne 0 ] && tail -n 20 "$log" >&2
fi
print_summary
