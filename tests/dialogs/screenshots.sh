#!/bin/sh
# Takes the README pictures of the Linux dialogs as the program opens them,
# on X:
#   tests/dialogs/with_xvfb.sh tests/dialogs/screenshots.sh BUILD/stridemark_tests docs/images
# and on Wayland (the pictures named linux-wayland-*):
#   tests/wayland/isolated.sh tests/wayland/with_sway.sh \
#     tests/dialogs/screenshots.sh BUILD/stridemark_tests docs/images
# Needs import (imagemagick) on X, where openbox, when installed, draws the
# window frames; grim on Wayland, where sway draws them.
set -eu

tests=$1
out=$2
mkdir -p "$out"

prefix=linux
wm=""
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  prefix=linux-wayland
elif command -v openbox >/dev/null 2>&1; then
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
fi

# shellcheck source=find_window.sh
. "$(dirname "$0")/find_window.sh"

# shot KIND TITLE FILE [TEXT]: opens one dialog in a helper process, types
# TEXT into it, takes the picture and ends the helper (its dialog dies with it).
shot() {
  STRIDEMARK_TEST_DIALOG_HELPER=$1 "$tests" --gtest_filter=DialogHelper.OpensOneDialog \
    >/dev/null 2>&1 &
  helper=$!
  win=$(find_window "^$2\$" 20) || true
  if [ -z "$win" ]; then
    echo "screenshots.sh: no window \"$2\"" >&2
    kill -KILL "$helper"
    exit 1
  fi
  sleep 1
  if [ -n "${4:-}" ]; then
    xdotool windowfocus --sync "$win" type --delay 30 "$4"
    sleep 0.5
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    eval "$(xdotool getwindowgeometry --shell "$win")"
    grim -g "$X,$Y ${WIDTH}x$HEIGHT" "$out/$3"
  else
    import -frame -window "$win" "$out/$3"
  fi
  kill -KILL "$helper"
  wait "$helper" 2>/dev/null || true
}

shot key "Connect Garmin" "$prefix-key-window.png" "example-key"
shot confirm "Disconnect Garmin" "$prefix-confirmation.png"

if [ -n "$wm" ]; then
  kill "$wm"
fi
