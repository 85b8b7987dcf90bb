#!/bin/sh
# Runs a command against a private virtual X display:
#   with_xvfb.sh CMD [ARGS...]
# Xvfb picks a free display number itself; the command gets DISPLAY and
# STRIDEMARK_TEST_DISPLAY=1 (which enables the tests that open windows).
# Exits 77 (skip) when Xvfb or xdotool is missing, or when neither dialog
# program (zenity, kdialog) is; the tests of a missing one skip themselves.
set -u

for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_xvfb.sh: $tool not found; install xvfb and xdotool" >&2
    exit 77
  fi
done
if [ ! -x /usr/bin/zenity ] && [ ! -x /usr/bin/kdialog ]; then
  echo "with_xvfb.sh: neither /usr/bin/zenity nor /usr/bin/kdialog found; install zenity or kdialog" >&2
  exit 77
fi

dir=$(mktemp -d) || exit 1
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$dir/display" \
  >"$dir/xvfb.log" 2>&1 &
xvfb=$!

# Xvfb writes the display number once it accepts clients.
tries=0
while [ ! -s "$dir/display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ "$tries" -ge 100 ]; then
    echo "with_xvfb.sh: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    rm -rf "$dir"
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done

DISPLAY=":$(cat "$dir/display")"
export DISPLAY
export STRIDEMARK_TEST_DISPLAY=1
unset WAYLAND_DISPLAY

"$@"
status=$?

kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit "$status"
