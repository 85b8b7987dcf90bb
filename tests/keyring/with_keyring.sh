#!/bin/sh
# Runs a command against a throwaway Secret Service: a private D-Bus session
# with gnome-keyring-daemon, whose keyrings live in a temporary home, so the
# developer's own keyring is never touched.
#
#   tests/keyring/with_keyring.sh COMMAND [ARG...]
#
# The command sees STRIDEMARK_TEST_KEYRING=1, which enables the tests that
# write to the real store. Needs dbus, dbus-bin, gnome-keyring and (for the
# tests' own checks) libsecret-tools.
set -eu

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_keyring.sh: $tool is missing" >&2
    exit 1
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/stridemark-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/run"
chmod 700 "$tmp/run"

# No display: an unlock prompt fails instead of waiting for a user.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_RUNTIME_DIR="$tmp/run" STRIDEMARK_TEST_KEYRING=1 \
  dbus-run-session -- sh -c '
    # The password on stdin creates the "login" keyring, unlocked, as the
    # default collection.
    printf "stridemark-test" |
      gnome-keyring-daemon --unlock --foreground --components=secrets >/dev/null 2>&1 &
    daemon=$!
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; do
      tries=$((tries + 1))
      if [ "$tries" -gt 100 ]; then
        echo "with_keyring.sh: gnome-keyring-daemon did not start" >&2
        kill "$daemon" 2>/dev/null
        exit 1
      fi
      sleep 0.05
    done
    status=0
    "$@" || status=$?
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
    exit "$status"' with_keyring "$@" || status=$?
exit "$status"
