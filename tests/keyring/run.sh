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

# cases_run NAME ENVIRONMENTS WRAPPER...: the same, each case under wrappers
# of its own (tests/each_case.sh), each case's report a file of its own.
cases_run() {
  local name=$1 environments=$2 dir=$logs/$1 log=$logs/$1.log p f s rc=0
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir"
  GTEST_OUTPUT=xml:$dir/ "$root/tests/each_case.sh" "$@" "$tests" --environment="$environments" \
    >"$log" 2>&1 </dev/null || rc=$?
  read -r p f s <<<"$(junit_counts "$rc" "$dir"/*.xml)"
  echo "$name: $p passed, $f failed, $s skipped"
  if [ "$f" -ne 0 ]; then
    tail -n 60 "$log"
  fi
  add_counts "$p" "$f" "$s"
}

# ctest_run NAME REGEX: the build's ctest entries REGEX selects.
ctest_run() {
  local log=$logs/$1.log p f s
  read -r p f s <<<"$(run_ctest "$log" --test-dir "$build" --output-on-failure --timeout 300 -R "$2")"
  echo "$1: $p passed, $f failed, $s skipped"
  [ "$f" -eq 0 ] || tail -n 60 "$log"
  add_counts "$p" "$f" "$s"
}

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

# What every provider runs is the environment "keyring"; gnome-keyring also
# "gnome_keyring", what only it keeps: secrets that are not UTF-8 (KeePassXC
# and kwalletd keep a secret as text, and a key is printable ASCII) and a
# second collection that opens without a password. Its store locked
# ("locked_keyring") runs each case against a store of its own.

# gnome-keyring: all of it, and the ctest entries of the locked keyring and
# the fake services.
gtest_run gnome-keyring keyring,gnome_keyring "$root/tests/keyring/with_keyring.sh"
ctest_run gnome-keyring-locked '^keystore_(locked|prompting_service|hiding_service|refusing_service)$'

# KeePassXC, and with its confirmations on (its defaults): each case with a
# database of its own.
gtest_run keepassxc keyring "$xvfb" "$root/tests/keyring/with_keepassxc.sh"
ctest_run keepassxc-confirm '^keystore_keepassxc_confirm$'

# No Secret Service running: none at all, or one the bus starts on demand
# (each activation case on a bus of its own, the service not yet started).
ctest_run no-secret-service '^keystore_(no|activated)_secret_service$'

# A locked KeePassXC database: its unlock window answered, closed or left
# open; each case with a database of its own.
cases_run keepassxc-locked locked_keyring "$xvfb" "$root/tests/keyring/with_keepassxc.sh"
locked_server keepassxc-locked-server "$root/tests/keyring/with_keepassxc.sh"

# kwalletd: what KeePassXC runs; its second collection would be a second
# wallet with a password of its own. The wallet locked: each case with a
# wallet of its own.
gtest_run kwallet keyring "$xvfb" "$root/tests/keyring/with_kwallet.sh"
cases_run kwallet-locked locked_keyring "$xvfb" "$root/tests/keyring/with_kwallet.sh"
locked_server kwallet-locked-server "$root/tests/keyring/with_kwallet.sh"

print_summary
