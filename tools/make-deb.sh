#!/usr/bin/env bash
# Builds the Debian package from debian/ with dpkg-buildpackage -us -uc, in a copy of the source
# under OUT_DIR (tools/copy-source.sh): dpkg-buildpackage writes its results beside the folder it
# builds, so they land in OUT_DIR and never beside the user's own folder. OUT_DIR then holds
# ruvel_VERSION_ARCH.deb and the source package (ruvel_VERSION.dsc and .tar.xz) with their
# .buildinfo and .changes; the copy, ruvel-VERSION/, is kept with the build in it. The version
# and the files' times (SOURCE_DATE_EPOCH) come from debian/changelog. Run by `make deb`.
# Usage: tools/make-deb.sh OUT_DIR [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
source=$out/ruvel-$version

rm -f "$out"/ruvel_"$version"[._]*
"$here/tools/copy-source.sh" "$here" "$source"
log=$out/dpkg-buildpackage.log
if ! (cd "$source" && dpkg-buildpackage -us -uc -j"$jobs") </dev/null >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "make-deb: dpkg-buildpackage failed (the whole log: $log)" >&2
  exit 1
fi
echo "The package: $out/ruvel_${version}_${arch}.deb"
