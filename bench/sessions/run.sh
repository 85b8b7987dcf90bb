#!/bin/sh
# Starts the server N times, one after another, each a new client of the
# Secret Service and so a new session with it, and asks each for
# garmin_status with a key saved; counts the answers that do not see the
# key. By hand, not a lane: kwalletd 5 fails a few sessions in a thousand
# (a public key short of its leading zero bytes, an AES key derived from a
# shared secret without its leading zero bytes).
#
#   tests/dialogs/with_xvfb.sh tests/keyring/with_kwallet.sh \
#     bench/sessions/run.sh build/linux-test/stridemark [N]
#
# (or under tests/keyring/with_keyring.sh, without the display). N is 1000
# unless given. Prints "garmin_status: K with the key, F without, of N",
# and each answer without the key.
set -u

server=$1
n=${2:-1000}
for try in 1 2 3; do
  printf k3y-saved | secret-tool store --label=x service 'Stridemark Desktop' \
    username personal-api-key && break
  [ "$try" -lt 3 ] || exit 1
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/in"
ok=0
bad=0
i=0
while [ "$i" -lt "$n" ]; do
  : >"$work/out"
  "$server" <"$work/in" >>"$work/out" 2>/dev/null &
  pid=$!
  exec 3>"$work/in"
  printf '%s\n' \
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"sessions","version":"1"}}}' \
    '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
    '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"garmin_status","arguments":{}}}' >&3
  # The answer, within 30 s; then the end of the input ends the server.
  t=0
  while ! grep -q '"id":2' "$work/out" && [ "$t" -lt 3000 ]; do
    sleep 0.01
    t=$((t + 1))
  done
  exec 3>&-
  wait "$pid"
  answer=$(grep '"id":2' "$work/out")
  case $answer in
    *'"key_saved":true'*) ok=$((ok + 1)) ;;
    *)
      bad=$((bad + 1))
      echo "without the key: ${answer:-no answer}"
      ;;
  esac
  i=$((i + 1))
done
echo "garmin_status: $ok with the key, $bad without, of $n"
