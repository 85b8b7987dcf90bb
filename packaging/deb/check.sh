#!/usr/bin/env bash
# Builds the Debian package from a Linux program and checks it, as root:
#
#   packaging/deb/check.sh BINARY          e.g. build/linux/stridemark
#
#   build     packaging/deb/build.sh makes build/deb/stridemark_VERSION_amd64.deb
#   lintian   no error and no warning
#   debian13  in a throwaway copy of the Debian 13 chroot that
#             scripts/debian13.sh keeps (build/debian13/root, an overlay whose
#             changes vanish with the run): the program's run-time packages
#             are purged, then `apt install ./DEB` must bring them back from
#             the chroot's apt sources; the installed program answers
#             initialize and tools/list, `man -w stridemark` finds the page,
#             and `apt remove stridemark` leaves no file of it behind
#   debian12  the same on this machine, which the set-up has equipped, so
#             the install must add the package alone; afterwards the lists
#             of installed packages and of files under /usr, /etc, /opt and
#             dpkg's records are as before. Refuses to run when stridemark is
#             already installed here, so as not to touch a user's copy.
#
# Logs go to build/logs/deb-*.log. Ends with "N passed, N failed, N skipped".
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
logs=$root/build/logs
chroot_dir=$root/build/debian13/root
mkdir -p "$logs"

apt_opts=(-y -q -o DPkg::Lock::Timeout=300 -o APT::Color=0)

# snapshot ROOT: the installed packages, then every path under /usr, /etc,
# /opt and dpkg's per-package records, of the system at ROOT.
snapshot() {
  dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Package}:${Architecture} ${Version} ${Status}\n' | sort
  (cd "$1" && find usr etc opt var/lib/dpkg/info -xdev 2>/dev/null | sort)
}

# installed ROOT: the names of the packages installed at ROOT, sorted.
installed() {
  dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Status} ${Package}\n' |
    sed -n 's/^install ok installed //p' | sort
}

# man_include ROOT: a dpkg option for apt that installs the manual page
# where the system's dpkg configuration leaves manual pages out (as minimal
# and container images do); nothing otherwise.
man_include() {
  if grep -qs '^path-exclude.*/usr/share/man' "$1"/etc/dpkg/dpkg.cfg.d/*; then
    echo "-o DPkg::Options::=--path-include=/usr/share/man/man1/stridemark.1.gz"
  fi
}

# check_removed ROOT DEB: no file of DEB's left below ROOT, and dpkg knows
# the package no more.
check_removed() {
  local left
  left=$(dpkg-deb -c "$2" | awk '{print $6}' | sed -n 's|^\./\(.*[^/]\)$|\1|p' |
    while read -r f; do [ ! -e "$1/$f" ] || echo "/$f"; done)
  if [ -n "$left" ]; then
    echo "left behind: $left"
    return 1
  fi
  if dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Status}\n' stridemark 2>/dev/null |
    grep -qv '^unknown ok not-installed$\|^deinstall ok not-installed$\|^purge ok not-installed$'; then
    echo "dpkg still knows stridemark: $(dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Status}' stridemark)"
    return 1
  fi
  echo "removed: no file of the package is left, dpkg lists it as not installed"
}

# The Debian 13 part, run in a private mount namespace (its mounts end with
# it): packaging/deb/check.sh --debian13 CHROOT TMP DEB VERSION
if [ "${1:-}" = --debian13 ]; then
  lower=$2 tmp=$3 deb=$4 version=$5
  mount -t tmpfs tmpfs "$tmp"
  mkdir "$tmp/upper" "$tmp/work" "$tmp/root"
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$tmp/upper,workdir=$tmp/work" "$tmp/root"
  sys=$tmp/root
  mount -t proc proc "$sys/proc"
  mount --rbind /dev "$sys/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$sys/tmp"
  # apt needs names resolved; the chroot shares the network.
  touch "$sys/etc/resolv.conf"
  mount --bind /etc/resolv.conf "$sys/etc/resolv.conf"
  # The packages debootstrap fetched, so that apt takes them from there.
  cp "$root/build/debian13/cache/"*.deb "$sys/var/cache/apt/archives/" 2>/dev/null || true
  cp "$deb" "$sys/tmp/"
  in_chroot() {
    chroot "$sys" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive "$@"
  }
  set -x
  in_chroot apt-get "${apt_opts[@]}" update
  # man-db for `man -w`; a minimal system has none.
  in_chroot apt-get "${apt_opts[@]}" install --no-install-recommends man-db
  # What the program needs at run time, so that the install must fetch it.
  in_chroot apt-get "${apt_opts[@]}" purge zenity libsecret-1-0 libcurl4t64 libcurl3t64-gnutls
  set +x
  before=$(snapshot "$sys")
  packages=$(installed "$sys")
  # No Recommends: gnome-keyring's set-up fails inside a minimal chroot
  # (and the tests' keyring runs outside it).
  # shellcheck disable=SC2046
  in_chroot apt-get "${apt_opts[@]}" install --no-install-recommends $(man_include "$sys") \
    "/tmp/$(basename "$deb")"
  added=$(comm -13 <(echo "$packages") <(installed "$sys") | tr '\n' ' ')
  echo "debian13: the install added: $added"
  for p in stridemark zenity libsecret-1-0 'libcurl4t64|libcurl3t64-gnutls'; do
    if ! grep -qE "(^| )($p) " <<<"$added"; then
      echo "debian13: the install did not bring $p"
      exit 1
    fi
  done
  node "$here/answers.mjs" "$version" chroot "$sys" /usr/bin/env -i PATH=/usr/bin:/bin \
    HOME=/tmp LANG=C.UTF-8 /usr/bin/stridemark
  echo "man -w: $(in_chroot man -w stridemark)"
  [ "$(in_chroot man -w stridemark)" = /usr/share/man/man1/stridemark.1.gz ]
  in_chroot apt-get "${apt_opts[@]}" remove stridemark
  check_removed "$sys" "$deb"
  # What the install brought in goes too; then the system is as before.
  in_chroot apt-get "${apt_opts[@]}" autoremove --purge
  if ! diff <(echo "$before") <(snapshot "$sys"); then
    echo "debian13: the system differs from before the install (above)"
    exit 1
  fi
  echo "debian13: as before the install"
  exit 0
fi

# shellcheck source=../../tests/summary.sh
. "$root/tests/summary.sh"

# check NAME CMD...: one check; its output goes to build/logs/deb-NAME.log.
check() { run_check "$logs/deb-$1.log" "$@"; }

bin=$(realpath "${1:?usage: packaging/deb/check.sh BINARY}")
if [ "$(id -u)" -ne 0 ]; then
  give_up "deb: needs root (chroot, mount, apt)"
fi

rm -rf "$root/build/deb"
if ! "$here/build.sh" "$bin" "$root/build/deb" >"$logs/deb-build.log" 2>&1; then
  tail -n 40 "$logs/deb-build.log"
  give_up "FAILED build (log: $logs/deb-build.log)"
fi
deb=$(tail -n 1 "$logs/deb-build.log")
version=$(dpkg-deb -f "$deb" Version)
echo "ok build $deb"
add_counts 1 0

# Errors and warnings fail; the rest is shown in the log.
check lintian lintian --fail-on error,warning --display-info "$deb"
grep -E '^[EWIPX]: ' "$logs/deb-lintian.log" || true

debian13() {
  if [ ! -d "$chroot_dir/usr" ]; then
    echo "no Debian 13 chroot in $chroot_dir: scripts/debian13.sh makes it"
    return 1
  fi
  local tmp rc=0
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/stridemark-deb13.XXXXXX")
  unshare --mount --propagation private "$here/check.sh" --debian13 \
    "$chroot_dir" "$tmp" "$(realpath "$deb")" "$version" || rc=$?
  rmdir "$tmp"
  return "$rc"
}
check debian13 debian13

debian12() {
  local before rc=0
  if dpkg-query -W -f='${Status}\n' stridemark 2>/dev/null | grep -q '^install'; then
    echo "stridemark is installed on this machine; not touching it"
    return 1
  fi
  before=$(snapshot /)
  packages=$(installed /)
  # Interrupted or not, the package goes again.
  trap 'DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" remove stridemark >/dev/null 2>&1' EXIT
  trap 'exit 1' INT TERM
  # shellcheck disable=SC2046
  DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" install $(man_include /) \
    "$(realpath "$deb")" || rc=$?
  if [ "$rc" -eq 0 ]; then
    added=$(comm -13 <(echo "$packages") <(installed /) | tr '\n' ' ')
    echo "the install added: $added"
    if [ "$added" != "stridemark " ]; then
      echo "expected stridemark alone: the set-up installs what it needs"
      rc=1
    fi
    node "$here/answers.mjs" "$version" /usr/bin/stridemark || rc=1
    echo "man -w: $(man -w stridemark)"
    [ "$(man -w stridemark)" = /usr/share/man/man1/stridemark.1.gz ] || rc=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" remove stridemark || rc=1
  trap - EXIT INT TERM
  check_removed / "$deb" || rc=1
  if ! diff <(echo "$before") <(snapshot /); then
    echo "the machine differs from before the install (above)"
    rc=1
  fi
  return "$rc"
}
check debian12 debian12

print_summary
