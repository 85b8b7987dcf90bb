# shellcheck shell=bash
# Sourced by the lanes that run against Debian 13 "trixie" in a chroot
# (scripts/debian13.sh, scripts/wine10.sh):
#
#   make_trixie_chroot NAME DIR PACKAGES
#       makes DIR/root with debootstrap from the Debian mirror of the
#       machine's apt sources, with PACKAGES (comma-separated), unless it
#       is there already with the same packages; downloads stay in
#       DIR/cache, debootstrap's output in DIR/debootstrap.log. Returns
#       nonzero, saying why on stderr, when it cannot.
#
# Only the machine's own apt sources are used: a machine that reaches
# Debian through a mirror or proxy of its own gets the chroot the same way,
# and one whose sources name no Debian mirror is told so.

# debian_mirror: the first Debian mirror in the machine's apt sources (a
# "deb" line or a deb822 "URIs:" field whose address ends in /debian; not
# the security one).
debian_mirror() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n -e 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\).*/\2/p' -e 's/^URIs: *//p' |
    tr ' ' '\n' | grep -E '/debian/?$' | head -n 1 || true
}

make_trixie_chroot() {
  local name=$1 dir=$2 packages=$3
  local root=$dir/root want="trixie $packages" url
  if [ -f "$root/.stridemark-packages" ] &&
    [ "$(cat "$root/.stridemark-packages")" = "$want" ]; then
    return 0
  fi
  url=$(debian_mirror)
  if [ -z "$url" ]; then
    echo "$name: the machine's apt sources (/etc/apt/sources.list and" \
      "/etc/apt/sources.list.d/) name no Debian mirror, from which the" \
      "Debian 13 chroot would come; add one (a line such as" \
      "\"deb http://MIRROR/debian bookworm main\") and run again" >&2
    return 1
  fi
  echo "$name: making the chroot from $url (the machine's apt sources)"
  # Nothing is ever mounted under DIR outside a run's own mount namespace,
  # so removing is safe.
  rm -rf "$root" "$root.new"
  mkdir -p "$dir/cache"
  if ! debootstrap --variant=minbase --include="$packages" \
    --cache-dir="$dir/cache" \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    trixie "$root.new" "$url" >"$dir/debootstrap.log" 2>&1; then
    tail -n 30 "$dir/debootstrap.log" >&2
    echo "$name: debootstrap from $url failed (log: $dir/debootstrap.log)" >&2
    return 1
  fi
  echo "$want" >"$root.new/.stridemark-packages"
  mv "$root.new" "$root"
}
