#!/bin/sh
# Runs a command against KeePassXC's Secret Service on a private D-Bus
# session, with its settings and databases in a temporary home, so the
# developer's own KeePassXC is never touched. Run it under
# tests/dialogs/with_xvfb.sh: KeePassXC is a desktop program and its
# prompts are windows.
#
#   tests/keyring/with_keepassxc.sh [--confirm] COMMAND [ARG...]
#
# One database, "login.kdbx", opened with the password "stridemark-test",
# whose root group is exposed: the collection ".../login", the default. With --confirm KeePassXC asks the
# user before a client reads an item and before it deletes one (its
# defaults); without, it does neither.
#
# KeePassXC keeps one instance per temporary folder (its lock file and
# socket are there), so each run gets a folder of its own: another run on
# the machine, or the developer's own KeePassXC, would otherwise take the
# instance.
#
# The bus knows no other Secret Service that it could start, so what
# answers is KeePassXC or nothing. The command sees STRIDEMARK_TEST_KEYRING=1,
# and STRIDEMARK_TEST_KEYRING_CONFIRMS=1 with --confirm.
#
# Needs keepassxc (with keepassxc-cli), dbus-bin and libsecret-tools.
set -eu

# shellcheck source=private_bus.sh
. "$(dirname "$0")/private_bus.sh"

confirm=false
confirms=0
if [ "${1:-}" = --confirm ]; then
  shift
  confirm=true
  confirms=1
fi

for tool in dbus-run-session dbus-send keepassxc keepassxc-cli; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_keepassxc.sh: $tool is missing" >&2
    exit 1
  fi
done
if [ -z "${DISPLAY:-}" ]; then
  echo "with_keepassxc.sh: no DISPLAY; run it under tests/dialogs/with_xvfb.sh" >&2
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/stridemark-keepassxc.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$tmp/home" "$tmp/config/keepassxc" "$tmp/cache" "$tmp/data" "$tmp/run" "$tmp/services" \
  "$tmp/tmp"
chmod 700 "$tmp/run"

# A database as the user makes it, with the setting its Secret Service
# page writes: which group it exposes (here the root group).
cat >"$tmp/login.xml" <<EOF
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<KeePassFile>
 <Meta>
  <DatabaseName>login</DatabaseName>
  <CustomData>
   <Item><Key>FDO_SECRETS_EXPOSED_GROUP</Key><Value>{00112233-4455-6677-8899-aabbccddeeff}</Value></Item>
  </CustomData>
 </Meta>
 <Root>
  <Group>
   <UUID>ABEiM0RVZneImaq7zN3u/w==</UUID>
   <Name>Root</Name>
  </Group>
 </Root>
</KeePassFile>
EOF
printf 'stridemark-test\nstridemark-test\n' |
  keepassxc-cli import -q -p -t 100 "$tmp/login.xml" "$tmp/login.kdbx" >/dev/null 2>&1

cat >"$tmp/config/keepassxc/keepassxc.ini" <<EOF
[General]
ConfigVersion=2
UpdateCheckMessageShown=true
RememberLastDatabases=false
OpenPreviousDatabasesOnStartup=false

[GUI]
CheckForUpdates=false
ShowTrayIcon=false

[Security]
LockDatabaseIdle=false
LockDatabaseScreenLock=false
LockDatabaseMinimize=false

[FdoSecrets]
Enabled=true
ShowNotification=false
ConfirmAccessItem=$confirm
ConfirmDeleteItem=$confirm
EOF

# A session bus whose only activatable services are in an empty folder.
private_bus_config "$tmp/bus.conf" "$tmp/run" "$tmp/services"

status=0
# shellcheck disable=SC2016 # expanded by the inner shell
env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=xcb \
  TMPDIR="$tmp/tmp" \
  STRIDEMARK_TEST_KEYRING=1 STRIDEMARK_TEST_KEYRING_CONFIRMS=$confirms STRIDEMARK_TEST_KEYRING_PROMPTS=1 \
  dbus-run-session --config-file="$tmp/bus.conf" -- sh -c '
    tmp=$1
    shift
    printf "stridemark-test\n" |
      keepassxc --pw-stdin "$tmp/login.kdbx" >"$tmp/keepassxc.log" 2>&1 &
    daemon=$!
    # Ready once the database is a collection and unlocked (it shows as a
    # locked collection first).
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.secrets \
        /org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
        grep -q "boolean false"; do
      tries=$((tries + 1))
      if [ "$tries" -gt 300 ]; then
        echo "with_keepassxc.sh: KeePassXC did not start" >&2
        cat "$tmp/keepassxc.log" >&2
        kill "$daemon" 2>/dev/null
        exit 1
      fi
      sleep 0.1
    done
    status=0
    "$@" || status=$?
    kill "$daemon" 2>/dev/null
    # KeePassXC may ask whether to save; it does not get to.
    sleep 1
    kill -9 "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
    exit "$status"' with_keepassxc "$tmp" "$@" || status=$?
exit "$status"
