#!/usr/bin/env bash
# The package is the same, byte for byte, whatever the path and name of the folder it is built
# in: dpkg-buildpackage -us -uc, as Debian's builders run it, in a second copy of the source under
# another path and another name (and another umask, time zone and locale), gives the very .deb
# that make deb built. Prints both sha256 sums.
# Usage: deb_reproducible_test.sh SOURCE_DIR DEB_BUILD VERSION
set -uo pipefail
src=$1 build=$2 version=$3
name=ruvel_${version}_$(dpkg --print-architecture).deb
[ -f "$build/$name" ] || { echo "FAIL: no package at $build/$name"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset MAKEFLAGS MAKELEVEL MFLAGS DESTDIR SOURCE_DATE_EPOCH
copy=$work/elsewhere/another-name
"$src/tools/copy-source.sh" "$src" "$copy" || { echo "FAIL: copying the source"; exit 1; }
if ! (cd "$copy" && umask 0002 && TZ=Asia/Tokyo LC_ALL=C.UTF-8 dpkg-buildpackage -us -uc) \
     </dev/null >"$work/log" 2>&1; then
  tail -n 40 "$work/log"
  echo "FAIL: dpkg-buildpackage -us -uc in $copy"
  exit 1
fi
first=$(sha256sum <"$build/$name" | cut -d' ' -f1)
second=$(sha256sum <"$work/elsewhere/$name" | cut -d' ' -f1)
echo "sha256 $first  $build/$name (make deb)"
echo "sha256 $second  $copy/../$name (dpkg-buildpackage)"
[ "$first" = "$second" ] || { echo "FAIL: the two builds differ"; exit 1; }
echo "the two packages are the same"
