#!/bin/sh
# Runs a command as an ordinary user in private namespaces, on a machine
# that looks like a fresh login with no desktop yet:
#   tests/wayland/isolated.sh CMD [ARGS...]
# mount: its own /tmp and /run, so no X socket and an empty
# /run/user/<uid>, which is XDG_RUNTIME_DIR; network: loopback alone, so no
# abstract X socket either; user: uid and gid 1000, since sway refuses to run
# as root (files of the real user appear as that uid's). The session's
# variables are left out. Works as root and, where unprivileged user
# namespaces are allowed, as anyone.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
# A checkout under /tmp or /run is carried over into the new ones (through
# /srv, which only this namespace sees replaced).
# shellcheck disable=SC2016 # expanded by the inner shell
exec env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS -u SWAYSOCK \
  STRIDEMARK_ROOT="$root" unshare --user --map-root-user --mount --net sh -c 'ip link set lo up &&
  case $STRIDEMARK_ROOT in
    /tmp/* | /run/*) mkdir -p /srv && mount --rbind "$STRIDEMARK_ROOT" /srv ;;
  esac &&
  mount -t tmpfs -o mode=1777 tmpfs /tmp &&
  mount -t tmpfs -o mode=755 tmpfs /run &&
  mkdir -p -m 700 /run/user/1000 &&
  case $STRIDEMARK_ROOT in
    /tmp/* | /run/*) mkdir -p "$STRIDEMARK_ROOT" && mount --rbind /srv "$STRIDEMARK_ROOT" ;;
  esac &&
  exec unshare --user --map-user=1000 --map-group=1000 env XDG_RUNTIME_DIR=/run/user/1000 "$@"' isolated "$@"
