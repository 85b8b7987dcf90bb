#!/bin/sh
# Runs a command on a private D-Bus session where no Secret Service is
# running, in a throwaway home:
#
#   tests/keyring/with_bus.sh [--activate] COMMAND [ARG...]
#
# Without --activate the bus knows no Secret Service at all, as on a
# desktop without a keyring; the command sees
# STRIDEMARK_TEST_NO_SECRET_SERVICE=1.
#
# With --activate the bus starts gnome-keyring-daemon when a client first
# asks for the Secret Service, as desktops do when no login started it:
# the service file (the one gnome-keyring installs) is in the session's
# XDG_DATA_DIRS. The keyring "login", the default, has no password, so it
# opens without asking. The command sees STRIDEMARK_TEST_BUS_ACTIVATES=1.
#
# Needs dbus, dbus-bin and (with --activate) gnome-keyring.
set -eu

# shellcheck source=private_bus.sh
. "$(dirname "$0")/private_bus.sh"

activate=false
if [ "${1:-}" = --activate ]; then
  shift
  activate=true
fi

for tool in dbus-run-session dbus-send; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_bus.sh: $tool is missing" >&2
    exit 1
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/stridemark-bus.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data/keyrings" "$tmp/share/dbus-1/services" "$tmp/run"
chmod 700 "$tmp/run"

vars="STRIDEMARK_TEST_NO_SECRET_SERVICE=1"
if $activate; then
  daemon=$(command -v gnome-keyring-daemon) || {
    echo "with_bus.sh: gnome-keyring-daemon is missing" >&2
    exit 1
  }
  vars="STRIDEMARK_TEST_BUS_ACTIVATES=1"
  cat >"$tmp/share/dbus-1/services/org.freedesktop.secrets.service" <<EOF
[D-BUS Service]
Name=org.freedesktop.secrets
Exec=$daemon --start --foreground --components=secrets
EOF
  # A keyring file without a password is plain text.
  cat >"$tmp/data/keyrings/login.keyring" <<'EOF'
[keyring]
display-name=login
ctime=0
mtime=0
lock-on-idle=false
lock-after=false
EOF
  echo login >"$tmp/data/keyrings/default"
fi

# A session bus whose activatable services are only those of the private
# XDG_DATA_DIRS (the standard directories would add the system's own).
private_bus_config "$tmp/bus.conf" "$tmp/run" "$tmp/share/dbus-1/services"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_DATA_DIRS="$tmp/share" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" "$vars" \
  dbus-run-session --config-file="$tmp/bus.conf" -- "$@" || status=$?
# An activated daemon outlives the bus for a moment; it goes with its home.
exit "$status"
