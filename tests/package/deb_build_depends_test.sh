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
# shellcheck source=tests/package/scratch_root.sh
. "$(dirname "$0")/scratch_root.sh"
need_debian_root mmdebstrap

# The packages debian/control names, versions and alternatives aside; the tarball is made anew
# when they change.
depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$src/debian/control" | sed 's/^Build-Depends://' |
  grep -v '^[A-Z]' | tr ',' '\n' | sed 's/[(|].*//; s/ //g' | grep . | LC_ALL=C sort | tr '\n' ',')
depends=${depends%,}
tar=$work/debian-$VERSION_CODENAME-buildd-$(md5sum <<<"$depends" | cut -c1-8).tar
[ -s "$tar" ] || rm -f "$work/debian-$VERSION_CODENAME-buildd-"*.tar  # of other Build-Depends
make_scratch_root "$tar" "$work/mmdebstrap-buildd.log" --variant=buildd \
  --include="${depends//debhelper-compat/debhelper}"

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
