#!/usr/bin/env bash
# Makes the Debian package of a built Linux program with dpkg-deb:
#
#   packaging/deb/build.sh BINARY OUT_DIR
#
# writes OUT_DIR/stridemark_VERSION_amd64.deb and prints its path. VERSION is
# the one BINARY announces (project VERSION in CMakeLists.txt). The package
# holds the stripped program in /usr/bin, its manual page, the copyright file
# and a changelog. Depends: the glibc that dpkg-shlibdeps reads off the
# binary, and what it loads at run time: libsecret, libcurl (OpenSSL or
# GnuTLS build) and zenity or kdialog for the windows. Recommends a Secret
# Service keyring. The files' dates are the source's last commit
# (SOURCE_DATE_EPOCH), so two builds of one commit are the same file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(realpath "${1:?usage: build.sh BINARY OUT_DIR}")
out_dir=${2:?usage: build.sh BINARY OUT_DIR}

maintainer='Stridemark developers <dev@stridemark.invalid>'
version=$(node "$root/packaging/manifest.mjs" version "$bin")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH=$epoch

stage=$(mktemp -d "${TMPDIR:-/tmp}/stridemark-deb.XXXXXX")
trap 'rm -rf "$stage"' EXIT
pkg=$stage/pkg
umask 022
mkdir -p "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/share/man/man1" "$pkg/usr/share/doc/stridemark"

# As dh_strip does: no symbols, no compiler notes.
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  -o "$pkg/usr/bin/stridemark" "$bin"
chmod 755 "$pkg/usr/bin/stridemark"

fill() {
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$(date -u -d "@$epoch" +%Y-%m-%d)/g" \
    -e "s/@YEAR@/$(date -u -d "@$epoch" +%Y)/g" -e "s/@MAINTAINER@/$maintainer/g" \
    -e "s/@CHANGED@/$(date -u -R -d "@$epoch")/g" "$1"
}
fill "$here/stridemark.1" | grep -v '^\.\\"' | gzip -9n >"$pkg/usr/share/man/man1/stridemark.1.gz"
fill "$here/copyright" >"$pkg/usr/share/doc/stridemark/copyright"
# A native package: its changelog is changelog.gz, one entry per version.
fill "$here/changelog" | gzip -9n >"$pkg/usr/share/doc/stridemark/changelog.gz"

# The glibc the binary was linked against, with the oldest version its
# symbols need, as dpkg-shlibdeps finds it for any Debian package.
mkdir -p "$stage/debian"
printf 'Source: stridemark\n\nPackage: stridemark\nArchitecture: amd64\n' >"$stage/debian/control"
libc=$(cd "$stage" && dpkg-shlibdeps -O pkg/usr/bin/stridemark 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
case "$libc" in
  libc6*) ;;
  *)
    echo "build.sh: dpkg-shlibdeps found no glibc dependency in $bin: '$libc'" >&2
    exit 1
    ;;
esac

# Every file's size in KiB rounded up, and one per folder, as dpkg-gencontrol
# counts.
size=$(find "$pkg" -path "$pkg/DEBIAN" -prune -o -type f -printf '%s\n' |
  awk '{ k += int(($1 + 1023) / 1024) } END { print k }')
size=$((size + $(find "$pkg" -path "$pkg/DEBIAN" -prune -o -type d -print | wc -l)))

cat >"$pkg/DEBIAN/control" <<EOF
Package: stridemark
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $size
Depends: $libc, libsecret-1-0, libcurl4 | libcurl3-gnutls, zenity | kdialog
Recommends: gnome-keyring | keepassxc
Section: utils
Priority: optional
Description: Garmin Connect activities for desktop AI assistants, read only
 Stridemark gives a desktop AI assistant (Claude Code, Codex and other hosts
 of the Model Context Protocol) read-only access to your own activities in
 Garmin Connect: how many, how far and how long, by local date and sport,
 and the list of them page by page. The host starts it as a local plugin
 and speaks with it over standard input and output.
 .
 Your Garmin Personal API key is typed only into the program's own desktop
 window (zenity or kdialog), never into the chat, and kept in the desktop's
 Secret Service keyring, shared by every host on the computer. The commands
 "stridemark setup" and "stridemark forget" connect and disconnect without
 a host.
EOF
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
chmod 644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"
find "$pkg" -exec touch -h -d "@$epoch" {} +

mkdir -p "$out_dir"
deb=$out_dir/stridemark_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb"
