#!/usr/bin/env bash
# Writes the release tarball OUT_DIR/ruvel-VERSION.tar.gz with git archive: from the version's
# tag, vVERSION (VERSION as CMakeLists.txt gives it), or, while there is no such tag, from HEAD
# as ruvel-VERSION-gHASH.tar.gz. Committed files only, less those .gitattributes marks
# export-ignore; every file's time is the commit's, its mode 644 or 755, and gzip stores no name
# or time, so that one commit always gives the same bytes. The commit's CMakeLists.txt and
# debian/changelog must name the same version. Run by `make dist`.
# Usage: tools/make-dist.sh OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$1
git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  { echo "make-dist: $here is not a git work tree; a release is made from a clone" >&2; exit 1; }
cmake_version() { sed -n 's/^project(ruvel VERSION \([0-9][0-9.]*\) .*/\1/p'; }
version=$(cmake_version <"$here/CMakeLists.txt")
[ -n "$version" ] || { echo "make-dist: no version in CMakeLists.txt's project()" >&2; exit 1; }
tag=v$version
git=(git -C "$here" -c core.autocrlf=false -c core.eol=lf -c tar.umask=0022)
if "${git[@]}" rev-parse -q --verify "refs/tags/$tag^{commit}" >/dev/null; then
  ref=$tag
  name=ruvel-$version
else
  ref=HEAD
  name=ruvel-$version-g$("${git[@]}" rev-parse --short=12 HEAD)
fi
at_ref=$("${git[@]}" show "$ref:CMakeLists.txt" | cmake_version)
[ "$at_ref" = "$version" ] ||
  { echo "make-dist: $ref's CMakeLists.txt gives the version $at_ref, not $version" >&2; exit 1; }
changelog=$("${git[@]}" show "$ref:debian/changelog" | sed -n '1s/^ruvel (\([^)]*\)).*/\1/p')
[ "$changelog" = "$version" ] || {
  echo "make-dist: $ref's debian/changelog begins with the version '$changelog', CMakeLists.txt gives $version" >&2
  exit 1
}
[ "$ref" = HEAD ] && [ -n "$("${git[@]}" status --porcelain --untracked-files=no)" ] &&
  echo "make-dist: note: changes not committed are not in the tarball" >&2

mkdir -p "$out"
tarball=$out/$name.tar.gz
"${git[@]}" archive --format=tar --prefix="$name/" "$ref" | gzip -9n >"$tarball.tmp"
mv "$tarball.tmp" "$tarball"
echo "The release: $tarball (from $ref)"
