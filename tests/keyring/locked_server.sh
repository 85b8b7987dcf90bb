#!/bin/sh
# The server with the login keyring locked, as after an automatic login:
#
#   tests/dialogs/with_xvfb.sh tests/keyring/with_keyring.sh --display \
#     tests/keyring/locked_server.sh build/linux-test/stridemark
#
# (or under tests/keyring/with_kwallet.sh or with_keepassxc.sh: the wallet
# or the database locked).
#
# 1. garmin_status opens the keyring's unlock prompt and waits; closing the
#    server's input ends it within a second.
# 2. disconnect_garmin, confirmed, opens the unlock prompt; while it is open
#    the lock file that coordinates the copies is free (another copy would
#    take it at once), and closing the input ends the server within a second.
# Exits 0 when every check holds.
set -u

server=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
lock_file=$XDG_CONFIG_HOME/Tovarine/Stridemark/credential.lock

check() {
  if [ "$1" -eq 0 ]; then
    echo "ok: $2"
  else
    echo "FAILED: $2"
    failed=1
  fi
}

# shellcheck source=../dialogs/find_window.sh
. "$(dirname "$0")/../dialogs/find_window.sh"

# prompt_windows: the visible unlock prompts. gcr titles its window
# "Unlock...", KeePassXC "Unlock Database - KeePassXC"; kwalletd titles its windows only in _NET_WM_NAME, which
# xdotool does not match, so they are found by their class.
prompt_windows() {
  xdotool search --onlyvisible --name '^Unlock' 2>/dev/null
  xdotool search --onlyvisible --class '^kwalletd5$' 2>/dev/null
}

# unlock_prompt: whether an unlock prompt shows within 10 seconds.
unlock_prompt() {
  _up_tries=100
  while [ "$_up_tries" -gt 0 ]; do
    [ -n "$(prompt_windows)" ] && return 0
    _up_tries=$((_up_tries - 1))
    sleep 0.1
  done
  return 1
}

# Whether another copy could take the gate's lock now: an OFD write lock
# over bytes 0 to 15, without waiting (F_OFD_SETLK is 37).
lock_free() {
  perl -e 'open(my $f, "+<", $ARGV[0]) or exit 2;
    my $range = pack("s s x4 q q i x4", 1, 0, 0, 16, 0);
    exit(fcntl($f, 37, $range) ? 0 : 1)' "$lock_file"
}

# Milliseconds since the epoch.
now() { date +%s%3N; }

# run_case NAME TOOL: starts the server, calls TOOL, then waits for the
# unlock prompt (answering Yes first for a disconnect).
run_case() {
  rm -f "$work/in"
  mkfifo "$work/in"
  "$server" <"$work/in" >"$work/out" 2>/dev/null &
  pid=$!
  exec 3>"$work/in"
  printf '%s\n' \
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"locked","version":"1"}}}' \
    '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"$2\",\"arguments\":{}}}" >&3
  if [ "$2" = disconnect_garmin ]; then
    if confirm=$(find_window "^Disconnect Garmin"); then
      xdotool windowfocus --sync "$confirm" key --delay 100 Tab Return
    fi
  fi
}

# end_case NAME: closes the input and checks that the server ends within a
# second.
end_case() {
  start=$(now)
  exec 3>&-
  i=0
  while kill -0 "$pid" 2>/dev/null && [ "$i" -lt 50 ]; do
    sleep 0.05
    i=$((i + 1))
  done
  took=$(($(now) - start))
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    check 1 "$1: the server still ran ${took} ms after end of input"
  else
    [ "$took" -lt 1000 ]
    check $? "$1: the server ended ${took} ms after end of input"
  fi
  wait "$pid" 2>/dev/null
  # Leave no prompt for the next case.
  for w in $(prompt_windows); do
    xdotool windowfocus --sync "$w" key Escape 2>/dev/null
  done
  sleep 0.5
}

# The lock file as earlier runs leave it.
(umask 077 && mkdir -p "$(dirname "$lock_file")") && : >>"$lock_file" || exit 1

printf saved-before | secret-tool store --label=x service 'Stridemark Desktop' \
  username personal-api-key || exit 1
# The collection that writes go to ("login", "kdewallet").
login=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets \
  /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default) || exit 1
login=${login#"${login%%[! ]*}"}
# A service may answer with a prompt to run first (KeePassXC does).
prompt=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets \
  /org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "array:objpath:$login") || exit 1
prompt=${prompt##* }
if [ "$prompt" != / ]; then
  dbus-send --session --print-reply --dest=org.freedesktop.secrets "$prompt" \
    org.freedesktop.Secret.Prompt.Prompt string: >/dev/null || exit 1
fi
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.secrets "$login" \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection \
    string:Locked | grep -q "boolean true"; do
  tries=$((tries + 1))
  [ "$tries" -le 50 ] || exit 1
  sleep 0.1
done

run_case status garmin_status
unlock_prompt
check $? "garmin_status: the unlock prompt opened"
end_case garmin_status

run_case disconnect disconnect_garmin
unlock_prompt
check $? "disconnect_garmin: the unlock prompt opened"
lock_free
check $? "disconnect_garmin: the lock file is free while the prompt is open"
end_case disconnect_garmin

exit "$failed"
