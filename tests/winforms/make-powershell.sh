#!/usr/bin/env bash
# Makes a self-contained Windows x64 PowerShell 7 with .NET's Windows
# Desktop runtime (Windows Forms, System.Drawing) from the NuGet packages
# pinned in tests/winforms/powershell.lock, for the winforms lane to put
# where the program looks for Windows PowerShell:
#
#   tests/winforms/make-powershell.sh [OUT_DIR]     default build/winforms/powershell
#
# OUT_DIR then holds powershell.exe (.NET's app host, pointed at PowerShell's
# pwsh.dll), PowerShell's Windows files with its modules, and the .NET and
# Windows Desktop runtimes beside them, as `dotnet publish --self-contained`
# lays an application out. The packages are restored with the .NET SDK into
# build/winforms/packages and each .nupkg's SHA-512 is compared with the
# lock file; nothing is made again while the lock file and this script are
# unchanged. Prints one line on what it did; fails saying why.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$(realpath -m "${1:-$root/build/winforms/powershell}")
lock=$here/powershell.lock
work=$root/build/winforms
packages=$work/packages

stamp=$(cat "$lock" "$0" | sha256sum | cut -d' ' -f1)
if [ -f "$out/.made-from" ] && [ "$(cat "$out/.made-from")" = "$stamp" ]; then
  echo "make-powershell: $out is up to date"
  exit 0
fi
if ! command -v dotnet >/dev/null 2>&1; then
  echo "make-powershell: the .NET SDK (dotnet) is not installed; the winforms lane" \
    "needs it to restore PowerShell and the .NET runtime from NuGet" >&2
  exit 1
fi
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1

# name version sha512 per package, comments and blank lines left out.
mapfile -t pins < <(grep -Ev '^[[:space:]]*(#|$)' "$lock")
[ ${#pins[@]} -gt 0 ] || { echo "make-powershell: $lock pins nothing" >&2; exit 1; }

# A project that only downloads the packages (PackageDownload takes exact
# versions and also takes a .NET tool's package).
mkdir -p "$work/restore"
{
  echo '<Project Sdk="Microsoft.NET.Sdk">'
  echo '  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>'
  echo '  <ItemGroup>'
  for pin in "${pins[@]}"; do
    read -r name version _ <<<"$pin"
    echo "    <PackageDownload Include=\"$name\" Version=\"[$version]\" />"
  done
  echo '  </ItemGroup>'
  echo '</Project>'
} >"$work/restore/restore.csproj"
start=$SECONDS
if ! dotnet restore "$work/restore/restore.csproj" --packages "$packages" \
  >"$work/restore.log" 2>&1 </dev/null; then
  tail -n 20 "$work/restore.log" >&2
  echo "make-powershell: dotnet restore failed (log: $work/restore.log)" >&2
  exit 1
fi
restored=$((SECONDS - start))

# The folder of each package, checked against the lock file.
declare -A dir
for pin in "${pins[@]}"; do
  read -r name version sha <<<"$pin"
  lower=${name,,}
  d=$packages/$lower/$version
  nupkg=$d/$lower.$version.nupkg
  if [ ! -f "$nupkg" ]; then
    echo "make-powershell: the restore left no $nupkg" >&2
    exit 1
  fi
  got=$(sha512sum "$nupkg" | cut -d' ' -f1 | perl -ne 'chomp; print pack("H*", $_)' | base64 -w0)
  if [ "$got" != "$sha" ]; then
    echo "make-powershell: $name $version has SHA-512 $got, the lock file says $sha" >&2
    exit 1
  fi
  dir[$lower]=$d
done
for need in powershell microsoft.netcore.app.runtime.win-x64 \
  microsoft.windowsdesktop.app.runtime.win-x64 microsoft.netcore.app.host.win-x64; do
  [ -n "${dir[$need]:-}" ] || { echo "make-powershell: $lock does not pin $need" >&2; exit 1; }
done
runtime_version=$(basename "${dir[microsoft.netcore.app.runtime.win-x64]}")
desktop_version=$(basename "${dir[microsoft.windowsdesktop.app.runtime.win-x64]}")

# The layout, later copies winning: the two runtimes, PowerShell's Windows
# files (the tool package's win folder, a framework-dependent build), then
# its assets for Windows and for x64 Windows, flattened as publish does.
start=$SECONDS
new=$out.new
rm -rf "$new"
mkdir -p "$new"
for pack in microsoft.netcore.app.runtime.win-x64 microsoft.windowsdesktop.app.runtime.win-x64; do
  cp -a "${dir[$pack]}/runtimes/win-x64/lib/net10.0/." "${dir[$pack]}/runtimes/win-x64/native/." "$new/"
done
ps=${dir[powershell]}/tools/net10.0/any/win
(cd "$ps" && tar cf - --exclude=./runtimes --exclude=./pwsh.deps.json --exclude=./pwsh.exe .) |
  (cd "$new" && tar xf -)
for d in "$ps"/runtimes/win/lib/net*/ "$ps"/runtimes/win-x64/lib/*/ "$ps"/runtimes/win-x64/native/; do
  cp -a "$d." "$new/"
done

# With no deps.json every assembly in the folder is the application's; the
# runtimes are part of it (includedFrameworks), so no installed .NET is asked.
cat >"$new/pwsh.runtimeconfig.json" <<EOF
{
  "runtimeOptions": {
    "tfm": "net10.0",
    "includedFrameworks": [
      { "name": "Microsoft.NETCore.App", "version": "$runtime_version" },
      { "name": "Microsoft.WindowsDesktop.App", "version": "$desktop_version" }
    ],
    "configProperties": {
      "System.Reflection.Metadata.MetadataUpdater.IsSupported": false,
      "System.Runtime.Serialization.EnableUnsafeBinaryFormatterSerialization": false,
      "System.Runtime.TieredCompilation": true,
      "System.Runtime.TieredCompilation.QuickJit": true,
      "System.Runtime.TieredCompilation.QuickJitForLoops": true
    }
  }
}
EOF

# The app host with its placeholder (the SHA-256 of "foobar", 64 bytes)
# replaced by the application's file name, as the SDK does. PowerShell's own
# pwsh.exe cannot serve: it was built to look only for an installed .NET.
apphost=${dir[microsoft.netcore.app.host.win-x64]}/runtimes/win-x64/native/apphost.exe
perl -0777 -pe '
  my $ph = "c3ab8ff13720e8ad9047dd39466b3c8974e592c2fa383d4a3960714caef0c4f2";
  my $n = () = /$ph/g;
  die "make-powershell: the app host has $n placeholders, not one\n" if $n != 1;
  s/$ph/"pwsh.dll" . ("\0" x (length($ph) - 8))/e;
' "$apphost" >"$new/powershell.exe"

echo "$stamp" >"$new/.made-from"
rm -rf "$out"
mv "$new" "$out"
echo "make-powershell: restored in $restored s, laid out in $((SECONDS - start)) s:" \
  "PowerShell $(basename "${dir[powershell]}"), .NET $runtime_version," \
  "Windows Desktop $desktop_version ($(du -sm "$out" | cut -f1) MiB)"
