#!/usr/bin/env bash
# The keyrings lane: the key store's tests, two copies through the gate and
# the connect and disconnect tools through the server, against the Secret
# Services Linux desktops answer with, each on a private bus in a throwaway
# home:
#
#   gnome-keyring  tests/keyring/with_keyring.sh; locked, with its unlock
#                  prompt on a private display; a service that asks before
#                  it deletes (tests/fake_secret_service)
#   KeePassXC      tests/keyring/with_keepassxc.sh, its confirmations off,
#                  and on: the access prompt allowed or denied by the user
#
#   tests/keyring/run.sh BUILD_DIR    (a linux-test or asan build)
#
# Ends with "N passed, N failed, N skipped"; any skip fails (tests/summary.sh).
set -u

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
tests=$build/stridemark_tests
logs=$build/logs/keyrings
mkdir -p "$logs"
# shellcheck disable=SC2034 # read by tests/summary.sh
run_name=keyrings
# shellcheck source=tests/summary.sh
. "$root/tests/summary.sh"

[ -x "$tests" ] || give_up "run.sh: $tests is missing; build stridemark_tests"

xvfb=$root/tests/dialogs/with_xvfb.sh

# gtest_run NAME ENVIRONMENTS WRAPPER...: the tests that need these
# environments (TEST_ENVIRONMENT lines), run under the wrappers; their
# counts, from the test program's report.
gtest_run() {
  local name=$1 environments=$2 log=$logs/$1.log p f s rc=0
  shift 2
  rm -f "$logs/$name.xml"
  "$@" "$tests" --environment="$environments" --gtest_output="xml:$logs/$name.xml" >"$log" 2>&1 </dev/null || rc=$?
  read -r p f s <<<"$(junit_counts "$rc" "$logs/$name.xml")"
  echo "$name: $p passed, $f failed, $s skipped"
  if [ "$f" -ne 0 ]; then
    tail -n 60 "$log"
  fi
  add_counts "$p" "$f" "$s"
}

# gnome-keyring: all of it, and the ctest entries of the locked keyring and
# the prompting service.
gtest_run gnome-keyring keyring,gnome_keyring "$root/tests/keyring/with_keyring.sh"
log=$logs/gnome-keyring-locked.log
read -r p f s <<<"$(run_ctest "$log" --test-dir "$build" --output-on-failure --timeout 300 \
  -R '^keystore_(locked|prompting_service)$')"
echo "gnome-keyring-locked: $p passed, $f failed, $s skipped"
[ "$f" -eq 0 ] || tail -n 60 "$log"
add_counts "$p" "$f" "$s"

# KeePassXC keeps a secret as text: bytes that are not UTF-8 do not come
# back (a key is printable ASCII, which SizeLimit covers). Its databases are
# collections that the test cannot unlock without a window, so the cases of
# a second, locked collection stay gnome-keyring's (gnome_keyring).
gtest_run keepassxc keyring "$xvfb" "$root/tests/keyring/with_keepassxc.sh"
# Its confirmations on (its defaults): each case with a database of its own.
log=$logs/keepassxc-confirm.log
read -r p f s <<<"$(run_ctest "$log" --test-dir "$build" --output-on-failure --timeout 300 \
  -R '^keystore_keepassxc_confirm$')"
echo "keepassxc-confirm: $p passed, $f failed, $s skipped"
[ "$f" -eq 0 ] || tail -n 60 "$log"
add_counts "$p" "$f" "$s"

print_summary
