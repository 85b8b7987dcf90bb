#!/usr/bin/env bash
# The winforms lane: the program's own dialog scripts run by a real
# PowerShell 7 with .NET's Windows Forms under Debian 13's Wine 10, on an
# Xvfb display with Wine's X11 driver, typed into with xdotool. No stand-in:
# powershell.exe in the prefix is the one tests/winforms/make-powershell.sh
# makes from the pinned NuGet packages (cached in build/winforms). As root:
#
#   tests/winforms/run.sh [TEST_BUILD_DIR]     default build/windows-test
#
# Runs inside scripts/wine10.sh's namespace and chroot. Prints the PowerShell
# version and where Windows Forms came from, then the tests of
# tests/winforms/winforms.test.mjs (TAP log: build/wine10/logs/winforms.log);
# ends with "N passed, N failed, N skipped". Fails, saying so, on a machine
# without the .NET SDK.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
run_name=winforms
# shellcheck source=../summary.sh
. "$root/tests/summary.sh"

if [ "${1:-}" != --inside ]; then
  test_dir=$(realpath -m "${1:-$root/build/windows-test}")
  for f in stridemark.exe window_probe.exe; do
    [ -f "$test_dir/$f" ] || give_up "winforms: $test_dir/$f is missing"
  done
  command -v dotnet >/dev/null 2>&1 ||
    give_up "winforms: the .NET SDK (dotnet) is not installed; this lane restores PowerShell and .NET from NuGet with it"
  for tool in Xvfb xdotool xwininfo node; do
    command -v "$tool" >/dev/null 2>&1 || give_up "winforms: $tool is missing; run scripts/setup.sh"
  done
  [ -d "$root/e2e/node_modules/@modelcontextprotocol/sdk" ] ||
    give_up "winforms: run scripts/setup.sh first (e2e/node_modules is missing)"
  [ -d "$root/build/hosts-windows/node_modules/@anthropic-ai/claude-code-win32-x64" ] ||
    give_up "winforms: run scripts/setup.sh first (build/hosts-windows, Claude Code for Windows, is missing)"
  start=$SECONDS
  "$root/tests/winforms/make-powershell.sh" || give_up "winforms: no powershell.exe"
  echo "winforms: PowerShell ready in $((SECONDS - start)) s"
  exec "$root/scripts/wine10.sh" --run "$test_dir" "$root/tests/winforms/run.sh" --inside "$test_dir"
fi

# Inside the namespace: a display of our own.
test_dir=$2
logs=$root/build/wine10/logs
mkdir -p "$logs"
display=:71
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$logs/winforms-xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 100); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

# shellcheck source=../wine/prefix.sh
. "$root/tests/wine/prefix.sh"
if ! use_wine_prefix "$root/build/wine/winforms"; then
  give_up "winforms: wineboot failed; see build/wine10/wine/winforms.boot.log"
fi
# Wine draws the windows' frames itself, as Windows does, since no window
# manager runs: the caption and the close box are then Wine's own.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 ||
  give_up "winforms: could not set Wine's X11 driver to draw the frames"
# No key left in Credential Manager by an earlier run.
wine reg delete 'HKCU\Software\Wine\Credential Manager' /f >/dev/null 2>&1 || true
# Where the program looks for Windows PowerShell; copied again when the
# made one changes.
dest=$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0
made=$root/build/winforms/powershell
if [ "$(cat "$dest/.made-from" 2>/dev/null)" != "$(cat "$made/.made-from")" ]; then
  rm -rf "$dest"
  mkdir -p "$dest"
  cp -a "$made/." "$dest/"
fi
# The prefixes are booted with Wine's mscoree.dll turned off (no Mono
# installer). .NET's own assemblies are IL-only images, which Wine's loader,
# like Windows', binds to mscoree.dll when .NET maps them; on Windows that
# DLL is always there.
export WINEDLLOVERRIDES='mshtml='

# The real engine: its version, and Windows Forms from .NET's own runtime.
# PowerShell's console host needs a console, which wineconsole gives it.
rm -f "$WINEPREFIX/drive_c/winforms-engine.txt"
start=$SECONDS
# shellcheck disable=SC2016 # PowerShell's own $ expressions
wine wineconsole 'C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe' -NoLogo -NoProfile -NonInteractive -STA -Command \
  'Add-Type -AssemblyName System.Windows.Forms; [IO.File]::WriteAllLines("C:\winforms-engine.txt", @("PowerShell $($PSVersionTable.PSVersion) ($($PSVersionTable.PSEdition))", [Runtime.InteropServices.RuntimeInformation]::FrameworkDescription, "$([Threading.Thread]::CurrentThread.GetApartmentState())", [System.Windows.Forms.Form].Assembly.FullName, [System.Windows.Forms.Form].Assembly.Location))' \
  </dev/null >"$logs/winforms-engine.log" 2>&1 || true
if [ ! -s "$WINEPREFIX/drive_c/winforms-engine.txt" ]; then
  tail -n 20 "$logs/winforms-engine.log"
  give_up "winforms: powershell.exe did not run under Wine"
fi
echo "winforms: engine started in $((SECONDS - start)) s:"
sed 's/\r$//; s/^/winforms:   /' "$WINEPREFIX/drive_c/winforms-engine.txt"

log=$logs/winforms.log
junit_reporters "$logs/winforms.xml"
rc=0
(cd "$root/tests/winforms" && STRIDEMARK_BIN=$test_dir/stridemark.exe STRIDEMARK_WINFORMS=1 \
  STRIDEMARK_WINDOWS_HOSTS=$root/build/hosts-windows/node_modules \
  STRIDEMARK_WINFORMS_SHOTS=${STRIDEMARK_WINFORMS_SHOTS:-} \
  timeout 1500 sh "$root/tests/fake_garmin/with_fake.sh" \
  node --test --test-concurrency=1 "${reporters[@]}" winforms.test.mjs) >"$log" 2>&1 </dev/null || rc=$?
read -r p f s <<<"$(junit_counts "$rc" "$logs/winforms.xml")"
add_counts "$p" "$f" "$s"
grep -E '^ *# (key window|Subtest)' "$log" | sed 's/^ *//' || true
grep -E '^ *# .* journey: [0-9]+ ms' "$log" | sed 's/; model requests.*//; s/^ *//' || true
if [ "$f" -ne 0 ]; then
  awk '/^ *not ok /{show=1} show{print} show && /^ *\.\.\.$/{show=0}' "$log" | head -n 200
  [ "$rc" -ne 0 ] && tail -n 20 "$log"
fi
print_summary
