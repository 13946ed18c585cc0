#!/usr/bin/env bash
# Builds the Debian package ruvel_VERSION_ARCH.deb in BUILD_DIR from that build's dynamic ruvel:
# a staging tree of the program's install component, the binary stripped, the man page and the
# changelog gzip'd, the copyright file of packaging/debian, Depends from dpkg-shlibdeps, then
# dpkg-deb. Run by the build's `deb` target (`make deb`); needs dpkg-dev, not root.
# Usage: tools/make-deb.sh BUILD_DIR VERSION DATE     (DATE as YYYY-MM-DD)
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
date=$3
here=$(cd "$(dirname "$0")/.." && pwd)
arch=$(dpkg --print-architecture)
work=$build/deb-staging
root=$work/debian/ruvel
doc=$root/usr/share/doc/ruvel
# Every file's time is the version's date, so that two builds of one version give one package.
SOURCE_DATE_EPOCH=$(date -u -d "$date" +%s)
export SOURCE_DATE_EPOCH
umask 022

rm -rf "$work"
mkdir -p "$work/debian" "$doc"
DESTDIR=$root cmake --install "$build" --component program --prefix /usr >/dev/null
# As dh_strip does for a program.
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/ruvel"
gzip -9n "$root/usr/share/man/man1/ruvel.1"
cp "$here/packaging/debian/copyright" "$doc/copyright"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u -R -d "$date")/" \
  "$here/packaging/debian/changelog.in" >"$work/debian/changelog"
gzip -9n <"$work/debian/changelog" >"$doc/changelog.gz"
cp "$here/packaging/debian/control" "$work/debian/control"

cd "$work"
# DEBIAN/ marks the package's root for dpkg-shlibdeps.
mkdir -p debian/ruvel/DEBIAN
dpkg-shlibdeps -Tdebian/substvars debian/ruvel/usr/bin/ruvel
dpkg-gencontrol -v"$version" -Pdebian/ruvel -Tdebian/substvars -fdebian/files
(cd debian/ruvel && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >debian/ruvel/DEBIAN/md5sums
find debian/ruvel -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
deb=$build/ruvel_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build debian/ruvel "$deb" >/dev/null
echo "The package: $deb"
