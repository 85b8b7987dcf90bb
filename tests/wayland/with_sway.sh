#!/bin/sh
# Runs a command against a private headless Wayland compositor with no X
# server (sway with its headless backend and Xwayland off):
#   with_sway.sh CMD [ARGS...]
# Needs an ordinary user (sway refuses to run as root; tests/wayland/run.sh
# gives it one in a user namespace) and a private XDG_RUNTIME_DIR. The
# command gets WAYLAND_DISPLAY, SWAYSOCK, XDG_SESSION_TYPE=wayland (as a
# Wayland login sets it; Qt picks its Wayland backend by it),
# STRIDEMARK_TEST_DISPLAY=1 (which enables the tests that open windows), no
# DISPLAY, and tests/wayland/bin first on PATH, whose xdotool drives the
# windows through sway and a virtual keyboard. A missing tool fails: this
# runs only where Wayland is what is being tested.
set -u

here=$(cd "$(dirname "$0")" && pwd)
for tool in sway swaymsg wtype; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_sway.sh: $tool not found; run scripts/setup.sh" >&2
    exit 1
  fi
done
if [ "$(id -u)" -eq 0 ]; then
  echo "with_sway.sh: sway does not run as root; use tests/wayland/run.sh" >&2
  exit 1
fi
case ${XDG_RUNTIME_DIR:-} in
  /*) ;;
  *)
    echo "with_sway.sh: XDG_RUNTIME_DIR is not set" >&2
    exit 1
    ;;
esac

dir=$(mktemp -d) || exit 1
# No X server; every window floats at its own size, as desktops show dialogs.
printf '%s\n' 'xwayland disable' 'for_window [title=".*"] floating enable' >"$dir/config"
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK
# Headless outputs drawn by the CPU: no GPU, seat or input devices.
WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway --config "$dir/config" >"$dir/sway.log" 2>&1 &
sway=$!

# sway names its IPC socket after its pid and listens once the socket is there.
SWAYSOCK=$XDG_RUNTIME_DIR/sway-ipc.$(id -u).$sway.sock
export SWAYSOCK
tries=0
until swaymsg -t get_version >/dev/null 2>&1; do
  if ! kill -0 "$sway" 2>/dev/null || [ "$tries" -ge 100 ]; then
    echo "with_sway.sh: sway did not start" >&2
    cat "$dir/sway.log" >&2
    kill "$sway" 2>/dev/null
    rm -rf "$dir"
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
# The display sway gives its own children (wayland-1 upward).
swaymsg -q exec "printenv WAYLAND_DISPLAY >'$dir/display'"
tries=0
while [ ! -s "$dir/display" ] && [ "$tries" -lt 50 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
WAYLAND_DISPLAY=$(cat "$dir/display" 2>/dev/null)
export WAYLAND_DISPLAY

# One virtual keyboard for the whole run (see bin/xdotool).
keeper=""
keyboard() { swaymsg -t get_inputs | grep -q '"type": "keyboard"'; }
if [ -n "$WAYLAND_DISPLAY" ]; then
  wtype -s 2000000 &
  keeper=$!
  tries=0
  until keyboard || [ "$tries" -ge 50 ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
fi

status=1
if [ -z "$WAYLAND_DISPLAY" ]; then
  echo "with_sway.sh: sway named no display" >&2
elif ! keyboard; then
  echo "with_sway.sh: no virtual keyboard on sway's seat" >&2
else
  export XDG_SESSION_TYPE=wayland STRIDEMARK_TEST_DISPLAY=1
  PATH=$here/bin:$PATH
  "$@"
  status=$?
fi

[ -n "$keeper" ] && kill "$keeper" 2>/dev/null
kill "$sway" 2>/dev/null
wait 2>/dev/null
rm -rf "$dir"
exit "$status"
