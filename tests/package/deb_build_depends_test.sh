#!/usr/bin/env bash
# Build-Depends is complete: dpkg-buildpackage -us -uc in a scratch Debian root of this machine's
# release that holds build-essential and debian/control's Build-Depends alone (mmdebstrap's
# buildd variant, made once and kept as a tarball in WORK_DIR) builds a package of the files
# make deb's holds. Needs root, for chroot; exit 77 (a skip) when not root, not on Debian, or when Debian's
# mirror is out of reach for a first root.
# Usage: deb_build_depends_test.sh SOURCE_DIR DEB_BUILD VERSION WORK_DIR
set -uo pipefail
src=$1 build=$2 version=$3 work=$4
name=ruvel_${version}_$(dpkg --print-architecture).deb
[ -f "$build/$name" ] || { echo "FAIL: no package at $build/$name"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "SKIP: a chroot needs root"; exit 77; }
# shellcheck disable=SC1091
. /etc/os-release
[ "${ID:-}" = debian ] && [ -n "${VERSION_CODENAME:-}" ] ||
  { echo "SKIP: the scratch root is Debian's, and this is ${PRETTY_NAME:-not Debian}"; exit 77; }
command -v mmdebstrap >/dev/null || { echo "FAIL: no mmdebstrap (tools/install-deps.sh deb)"; exit 1; }

# The packages debian/control names, versions and alternatives aside; the tarball is made anew
# when they change.
depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$src/debian/control" | sed 's/^Build-Depends://' |
  grep -v '^[A-Z]' | tr ',' '\n' | sed 's/[(|].*//; s/ //g' | grep . | LC_ALL=C sort | tr '\n' ',')
depends=${depends%,}
tar=$work/debian-$VERSION_CODENAME-buildd-$(md5sum <<<"$depends" | cut -c1-8).tar
if [ ! -s "$tar" ]; then
  rm -f "$work/debian-$VERSION_CODENAME-buildd-"*.tar  # of other Build-Depends
  uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
  if ! mmdebstrap --variant=buildd --include="${depends//debhelper-compat/debhelper}" \
      "$VERSION_CODENAME" "$tar.part.tar" "deb ${uri:-http://deb.debian.org/debian} $VERSION_CODENAME main" \
      </dev/null >"$work/mmdebstrap-buildd.log" 2>&1; then
    tail -n 20 "$work/mmdebstrap-buildd.log"
    rm -f "$tar.part.tar"
    if grep -qE 'Temporary failure resolving|Could not resolve|Unable to connect|Network is unreachable' \
        "$work/mmdebstrap-buildd.log"; then
      echo "SKIP: Debian's mirror can't be reached, so no scratch root can be made"
      exit 77
    fi
    echo "FAIL: mmdebstrap could not make the scratch root (the log: $work/mmdebstrap-buildd.log)"
    exit 1
  fi
  mv "$tar.part.tar" "$tar"
fi

root=$(mktemp -d "$work/buildd.XXXXXX")
trap 'rm -rf "$root"' EXIT
tar -C "$root" -xf "$tar"
"$src/tools/copy-source.sh" "$src" "$root/build/ruvel" || { echo "FAIL: copying the source"; exit 1; }
# Nothing is mounted in the root, so that removing it is always safe.
if ! chroot "$root" sh -c 'cd /build/ruvel && dpkg-buildpackage -us -uc' </dev/null >"$root.log" 2>&1; then
  tail -n 40 "$root.log"
  echo "FAIL: dpkg-buildpackage with only build-essential and Build-Depends ($depends); the log: $root.log"
  exit 1
fi
rm -f "$root.log"
# The same files as make deb's package; the same bytes too where this machine's compiler and
# libraries are the mirror's of today (not asked: a machine may lag behind its mirror).
list() { dpkg-deb -c "$1" | awk '{ print $1, $2, $6 }'; }
[ "$(list "$build/$name")" = "$(list "$root/build/$name")" ] || {
  echo "FAIL: the package built with Build-Depends alone holds other files than make deb's:"
  diff <(list "$build/$name") <(list "$root/build/$name")
  exit 1
}
if cmp -s "$build/$name" "$root/build/$name"; then same="the very package of make deb"
else same="make deb's files (other bytes: this machine's toolchain is not the mirror's)"; fi
echo "built with only build-essential and $depends: $same"
