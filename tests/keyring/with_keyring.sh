#!/bin/sh
# Runs a command against a throwaway Secret Service: a private D-Bus session
# with gnome-keyring-daemon, whose keyrings live in a temporary home, so the
# developer's own keyring is never touched.
#
#   tests/keyring/with_keyring.sh [--display] COMMAND [ARG...]
#
# The command sees STRIDEMARK_TEST_KEYRING=1, which enables the tests that
# write to the real store. Two collections: "login", the default, unlocked,
# with the password "stridemark-test"; and "other", a keyring without a
# password that starts locked and unlocks without asking.
#
# Without --display the keyring's unlock prompt cannot open a window and
# fails at once. With --display (run it under tests/dialogs/with_xvfb.sh)
# the prompt is a real window on DISPLAY that waits for an answer, as on a
# desktop, and the command also sees STRIDEMARK_TEST_KEYRING_PROMPTS=1.
#
# Needs dbus, dbus-bin, gnome-keyring, gcr (the prompt) and (for the tests'
# own checks) libsecret-tools.
set -eu

display_vars="-u DISPLAY"
prompts=0
if [ "${1:-}" = --display ]; then
  shift
  display_vars=""
  prompts=1
fi

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_keyring.sh: $tool is missing" >&2
    exit 1
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/stridemark-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$tmp/home" "$tmp/data/keyrings" "$tmp/config" "$tmp/run"
chmod 700 "$tmp/run"
# A keyring file without a password is plain text.
cat >"$tmp/data/keyrings/other.keyring" <<'EOF'
[keyring]
display-name=other
ctime=0
mtime=0
lock-on-idle=false
lock-after=false
EOF

status=0
# shellcheck disable=SC2086,SC2016 # display_vars is empty or two words; the inner shell expands the rest
env $display_vars -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_RUNTIME_DIR="$tmp/run" STRIDEMARK_TEST_KEYRING=1 STRIDEMARK_TEST_KEYRING_PROMPTS=$prompts \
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
