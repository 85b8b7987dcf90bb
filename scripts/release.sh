#!/usr/bin/env bash
# Builds the release artifacts into dist/ in one step:
#
#   scripts/release.sh
#
#   dist/stridemark.exe                the shipped Windows exe (preset windows:
#                                      static, GUI subsystem, no test hooks)
#   dist/stridemark-linux-x86_64       the Linux binary (preset linux, stripped)
#   dist/stridemark-VERSION.mcpb       the MCP bundle holding both
#   dist/stridemark_VERSION_amd64.deb  the Debian package of the Linux binary
#   dist/SHA256SUMS                    sha256sum of the four
#
# VERSION is the one CMakeLists.txt gives (project VERSION), as the Linux
# binary announces it. Before writing the sums it checks the artifacts: the
# exe imports only Windows DLLs, the Linux binary only glibc, the versions
# agree, the bundle's servers answer when started as its manifest says (the
# exe under Wine), and lintian finds no error or warning in the package
# (packaging/deb/check.sh, a lane of scripts/test.sh, also installs it).
# Build directories default
# to the presets' own; STRIDEMARK_LINUX_BUILD and STRIDEMARK_WINDOWS_BUILD
# choose others. Build output goes to build/logs/release.log.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${STRIDEMARK_JOBS:-2}
linux_build=${STRIDEMARK_LINUX_BUILD:-build/linux}
windows_build=${STRIDEMARK_WINDOWS_BUILD:-build/windows}
mkdir -p build/logs
log=build/logs/release.log
: >"$log"

fail() {
  echo "release: $*" >&2
  echo "--- last lines of $log ---" >&2
  tail -n 40 "$log" >&2
  exit 1
}

# run WHAT CMD...: a step whose output goes to the log.
run() {
  local what=$1
  shift
  echo "release: $what" >&2
  "$@" >>"$log" 2>&1 </dev/null || fail "$what failed"
}

run "set-up" scripts/setup.sh
run "Linux build ($linux_build)" sh -c \
  "cmake --preset linux -B '$linux_build' && ninja -C '$linux_build' -j '$jobs' stridemark"
run "Windows build ($windows_build)" sh -c \
  "cmake --preset windows -B '$windows_build' && ninja -C '$windows_build' -j '$jobs' stridemark"

rm -rf dist
mkdir -p dist
cp "$windows_build/stridemark.exe" dist/stridemark.exe
strip --strip-all -o dist/stridemark-linux-x86_64 "$linux_build/stridemark"
chmod 755 dist/stridemark-linux-x86_64
version=$(node packaging/manifest.mjs version dist/stridemark-linux-x86_64) ||
  fail "dist/stridemark-linux-x86_64 announces no version"
deb=stridemark_${version}_amd64.deb

run "bundle manifest check" node packaging/manifest.mjs check dist/stridemark-linux-x86_64
run "version check" node packaging/versions.mjs dist/stridemark-linux-x86_64 dist/stridemark.exe
run "Windows imports check" tests/wine/check-pe.sh dist/stridemark.exe
run "Linux imports check" tests/linux/check-elf.sh dist/stridemark-linux-x86_64
run "mcpb pack" packaging/pack.sh "dist/stridemark-$version.mcpb" \
  dist/stridemark-linux-x86_64 dist/stridemark.exe
run "bundle check" packaging/check_bundle.sh "dist/stridemark-$version.mcpb"
run "Debian package" packaging/deb/build.sh dist/stridemark-linux-x86_64 dist
run "Debian package check" lintian --fail-on error,warning "dist/$deb"

(cd dist && sha256sum stridemark.exe stridemark-linux-x86_64 "stridemark-$version.mcpb" "$deb" >SHA256SUMS)
echo "release: done" >&2
ls -l dist >&2
cat dist/SHA256SUMS
