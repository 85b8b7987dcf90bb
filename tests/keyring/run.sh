#!/usr/bin/env bash
# The keyrings lane: the key store's tests, two copies through the gate and
# the connect and disconnect tools through the server, against the Secret
# Services Linux desktops answer with, each on a private bus in a throwaway
# home:
#
#   gnome-keyring  tests/keyring/with_keyring.sh; locked, with its unlock
#                  prompt on a private display; a service that asks before
#                  it deletes, and one whose locked collection hides its
#                  items (tests/fake_secret_service)
#   KeePassXC      tests/keyring/with_keepassxc.sh, its confirmations off,
#                  and on: the access prompt allowed or denied by the user;
#                  its database locked, its unlock window answered, closed
#                  or left open
#   KDE Wallet     tests/keyring/with_kwallet.sh (kwalletd5), its wallet
#                  made through its new-wallet windows; locked, with its
#                  password window answered, closed or left open
#   none running   tests/keyring/with_bus.sh: no Secret Service on the bus,
#                  and (--activate) one the bus starts on the first call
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
  local name=$1 filter=$2 log=$logs/$1.log p f s rc
  shift 2
  "$@" "$tests" --gtest_filter="$filter" >"$log" 2>&1 </dev/null
  rc=$?
  read -r p f s <<<"$(gtest_summary "$log")"
  # A run that failed after its tests passed (a wrapper, a sanitizer's
  # report at exit) fails once more.
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  echo "$name: $p passed, $f failed, $s skipped"
  if [ "$f" -ne 0 ]; then
    tail -n 60 "$log"
  fi
  add_counts "$p" "$f" "$s"
}

# What every provider runs.
common="SecretServiceTest.*:KeyringCatalogueTest.*"
# Its store locked, each case against a store of its own.
locked_cases="CancellingAReadEndsItsWait DismissedPromptFailsTheRead ChangesNeverPrompt
  AnsweredPromptLetsTheChangesThrough DisconnectWaitingForThePromptHoldsNoLock"

# locked_server NAME WRAPPER: tests/keyring/locked_server.sh under the
# wrapper, each of its checks counted.
locked_server() {
  local log=$logs/$1.log rc p f
  "$xvfb" "$2" "$root/tests/keyring/locked_server.sh" "$build/stridemark" >"$log" 2>&1 </dev/null
  rc=$?
  p=$(grep -c '^ok: ' "$log")
  f=$(grep -c '^FAILED: ' "$log")
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  echo "$1: $p passed, $f failed, 0 skipped"
  [ "$f" -eq 0 ] || tail -n 60 "$log"
  add_counts "$p" "$f" 0
}

# gnome-keyring: all of it, and the ctest entries of the locked keyring and
# the prompting service.
gtest_run gnome-keyring "$common" "$root/tests/keyring/with_keyring.sh"
log=$logs/gnome-keyring-locked.log
ctest --test-dir "$build" --output-on-failure --timeout 120 \
  -R '^keystore_(locked_|prompting_service|hiding_service|refusing_service)' >"$log" 2>&1 </dev/null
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

# No Secret Service running: none at all, or one the bus starts on demand
# (each activation case on a bus of its own, the service not yet started).
gtest_run no-secret-service "NoSecretServiceTest.*:NoSecretServiceCatalogueTest.*" \
  "$root/tests/keyring/with_bus.sh"
for suite in ActivatedSecretServiceTest ActivatedCatalogueTest; do
  gtest_run "activated-$suite" "$suite.*" "$root/tests/keyring/with_bus.sh" --activate
done

# A locked KeePassXC database: its unlock window answered, closed or left
# open; each case with a database of its own.
for case in $locked_cases; do
  gtest_run "keepassxc-locked-$case" "LockedKeyringTest.$case" \
    "$xvfb" "$root/tests/keyring/with_keepassxc.sh"
done
locked_server keepassxc-locked-server "$root/tests/keyring/with_keepassxc.sh"

# kwalletd keeps a secret as text, as KeePassXC does, and its second
# collection would be a second wallet with a password of its own.
kwallet_filter=$keepassxc_filter
gtest_run kwallet "$kwallet_filter" "$xvfb" "$root/tests/keyring/with_kwallet.sh"
# The wallet locked: each case with a wallet of its own.
for case in $locked_cases; do
  gtest_run "kwallet-locked-$case" "LockedKeyringTest.$case" \
    "$xvfb" "$root/tests/keyring/with_kwallet.sh"
done
locked_server kwallet-locked-server "$root/tests/keyring/with_kwallet.sh"

print_summary
