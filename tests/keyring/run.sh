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

# gtest_run NAME FILTER WRAPPER...: the tests FILTER selects, run under the
# wrappers; their counts.
gtest_run() {
  local name=$1 filter=$2 log=$logs/$1.log p f s
  shift 2
  "$@" "$tests" --gtest_filter="$filter" >"$log" 2>&1 </dev/null
  read -r p f s <<<"$(gtest_summary "$log")"
  echo "$name: $p passed, $f failed, $s skipped"
  if [ "$f" -ne 0 ]; then
    tail -n 60 "$log"
  fi
  add_counts "$p" "$f" "$s"
}

# What every provider runs.
common="SecretServiceTest.*:KeyringCatalogueTest.*"

# gnome-keyring: all of it, and the ctest entries of the locked keyring and
# the prompting service.
gtest_run gnome-keyring "$common" "$root/tests/keyring/with_keyring.sh"
log=$logs/gnome-keyring-locked.log
ctest --test-dir "$build" --output-on-failure --timeout 120 \
  -R '^keystore_(locked_|prompting_service)' >"$log" 2>&1 </dev/null
read -r p f s <<<"$(summary_of "$log" $?)"
echo "gnome-keyring-locked: $p passed, $f failed, $s skipped"
[ "$f" -eq 0 ] || tail -n 60 "$log"
add_counts "$p" "$f" "$s"

# KeePassXC keeps a secret as text: bytes that are not UTF-8 do not come
# back (a key is printable ASCII, which SizeLimit covers). Its databases are
# collections that the test cannot unlock without a window, so the cases of
# a second, locked collection stay gnome-keyring's.
keepassxc_filter="$common:-SecretServiceTest.BytesRoundTripExactly"
keepassxc_filter+=":SecretServiceTest.EveryCollectionsItemIsRemoved"
keepassxc_filter+=":SecretServiceTest.RemovalLeavesNoLockedMatchBehind"
gtest_run keepassxc "$keepassxc_filter" "$xvfb" "$root/tests/keyring/with_keepassxc.sh"
# Its confirmations on (its defaults): each case with a database of its own.
for case in AllowedAccessLetsTheReadThrough DeniedAccessFailsTheRead RemovalAfterAllowedAccess; do
  gtest_run "keepassxc-confirm-$case" "ConfirmingKeyringTest.$case" \
    "$xvfb" "$root/tests/keyring/with_keepassxc.sh" --confirm
done

print_summary
