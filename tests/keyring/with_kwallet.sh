#!/bin/sh
# Runs a command against KDE Wallet's Secret Service (kwalletd5) on a
# private D-Bus session, with its settings and wallets in a temporary home,
# so the developer's own wallet is never touched. Run it under
# tests/dialogs/with_xvfb.sh: the wallet's password windows are windows.
#
#   tests/keyring/with_kwallet.sh COMMAND [ARG...]
#
# The wallet is made as a KDE user's first use of the wallet makes it: a
# program asks to open the wallet "kdewallet", which does not exist yet;
# kwalletd shows its new-wallet window, where the user picks the classic
# (blowfish) file and types the password "stridemark-test" twice. The
# wallet is then the collection ".../kdewallet", the default, unlocked.
# Locking it (Service.Lock, or the wallet closed) makes kwalletd ask for the
# password in a window the next time a client unlocks it.
#
# The bus knows no other Secret Service that it could start, so what
# answers is kwalletd or nothing. The command sees STRIDEMARK_TEST_KEYRING=1
# and STRIDEMARK_TEST_KEYRING_PROMPTS=1 (an unlock asks in a window on
# DISPLAY).
#
# Needs libkf5wallet-bin (kwalletd5), libqca-qt5-2-plugins (the encryption
# of its Secret Service sessions), dbus-bin, xdotool and libsecret-tools.
set -eu

# shellcheck source=private_bus.sh
. "$(dirname "$0")/private_bus.sh"

for tool in dbus-run-session dbus-send kwalletd5 xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_kwallet.sh: $tool is missing" >&2
    exit 1
  fi
done
if [ -z "${DISPLAY:-}" ]; then
  echo "with_kwallet.sh: no DISPLAY; run it under tests/dialogs/with_xvfb.sh" >&2
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/stridemark-kwallet.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$tmp/home" "$tmp/config" "$tmp/cache" "$tmp/data" "$tmp/run" "$tmp/services"
chmod 700 "$tmp/run"

# What kwalletd's first-use wizard leaves behind when the user chooses one
# wallet for everything; the Secret Service is on by default, said here so
# that a changed default shows as a failure to start.
cat >"$tmp/config/kwalletrc" <<EOF
[Wallet]
First Use=false
Enabled=true
Use One Wallet=true
Default Wallet=kdewallet
Close When Idle=false
Close on Screensaver=false

[org.freedesktop.secrets]
apiEnabled=true
EOF

# A session bus whose only activatable services are in an empty folder.
private_bus_config "$tmp/bus.conf" "$tmp/run" "$tmp/services"

status=0
# shellcheck disable=SC2016 # expanded by the inner shell
env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u KDE_FULL_SESSION \
  HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=xcb \
  STRIDEMARK_TEST_KEYRING=1 STRIDEMARK_TEST_KEYRING_PROMPTS=1 \
  dbus-run-session --config-file="$tmp/bus.conf" -- sh -c '
    tmp=$1
    . "$2"
    shift 2
    # kwallet_window SECONDS: the first visible window of kwalletd, which
    # titles its windows only in _NET_WM_NAME (xdotool matches WM_NAME).
    kwallet_window() {
      find_window "^kwalletd5\$" "$1" class
    }
    kwalletd5 >"$tmp/kwalletd.log" 2>&1 &
    daemon=$!
    fail() {
      echo "with_kwallet.sh: $1" >&2
      cat "$tmp/kwalletd.log" >&2
      kill "$daemon" 2>/dev/null
      exit 1
    }
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; do
      tries=$((tries + 1))
      [ "$tries" -le 100 ] || fail "kwalletd5 did not start"
      sleep 0.1
    done

    # The first program to ask for the wallet makes kwalletd create it.
    dbus-send --session --print-reply --reply-timeout=60000 --dest=org.kde.kwalletd5 \
      /modules/kwalletd5 org.kde.KWallet.open string:kdewallet int64:0 \
      string:stridemark-test >"$tmp/open.out" 2>&1 &
    opener=$!
    # Its new-wallet window: the type of wallet. The classic file is the
    # first choice, GPG (which needs a key the user made) the one ticked.
    # Keys go through the X server as typed ones: sent to the window
    # instead, the Return that finishes this window also accepted the next
    # one with no password.
    wizard=$(kwallet_window 20) || fail "no new-wallet window"
    eval "$(xdotool getwindowgeometry --shell "$wizard")"
    size=${WIDTH}x$HEIGHT
    xdotool mousemove --sync $((X + WIDTH * 40 / 100)) $((Y + HEIGHT * 46 / 100)) click 1
    sleep 0.3
    xdotool windowfocus --sync "$wizard" key Return
    # Then the new password, twice, in a smaller window.
    tries=0
    while :; do
      password=$(kwallet_window 10) || fail "no password window"
      eval "$(xdotool getwindowgeometry --shell "$password")"
      [ "${WIDTH}x$HEIGHT" != "$size" ] && break
      tries=$((tries + 1))
      [ "$tries" -le 50 ] || fail "the new-wallet window did not move on"
      sleep 0.1
    done
    xdotool windowfocus --sync "$password" type stridemark-test
    xdotool key Tab
    xdotool type stridemark-test
    xdotool key Return
    wait "$opener" || fail "the wallet did not open: $(cat "$tmp/open.out")"
    grep -q "int32 [0-9]" "$tmp/open.out" || fail "the wallet did not open: $(cat "$tmp/open.out")"

    # A first item through the Secret Service, as a program that keeps a
    # secret there would make: kwalletd then holds the wallet for its
    # Secret Service too, which it must for Service.Lock to lock it.
    # kwalletd refuses a few sessions in a thousand (bench/sessions), and
    # each secret-tool is a new one: up to three tries.
    for try in 1 2 3; do
      printf ready | timeout 20 secret-tool store --label=ready stridemark-ready 1 && break
      [ "$try" -lt 3 ] || fail "the Secret Service does not store"
    done
    timeout 20 secret-tool clear stridemark-ready 1 || fail "the Secret Service does not remove"
    dbus-send --session --print-reply --dest=org.freedesktop.secrets \
      /org/freedesktop/secrets/collection/kdewallet org.freedesktop.DBus.Properties.Get \
      string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
      grep -q "boolean false" || fail "the wallet is not an unlocked collection"
    status=0
    "$@" || status=$?
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
    exit "$status"' with_kwallet "$tmp" "$(cd "$(dirname "$0")/../dialogs" && pwd)/find_window.sh" "$@" || status=$?
exit "$status"
