#!/usr/bin/env bash
# make dist: the tarball is named for the version (and the commit while the version has no tag),
# the same bytes each time, holds one folder of the committed files less those only CI, the
# layout check, the fuzz targets and the README's pictures need (the tests' corpus stays), and
# builds with the README's `make demo` once unpacked: the program, its version, the sample's
# pages. Skipped (77) outside a git work tree, such as an unpacked tarball.
# Usage: dist_test.sh SOURCE_DIR VERSION
set -uo pipefail
src=$1 version=$2
git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  { echo "not a git work tree: make dist makes a release from a clone"; exit 77; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset MAKEFLAGS MAKELEVEL MFLAGS DESTDIR

for out in one two; do
  make -C "$src" dist DIST_DIR="$work/$out" </dev/null >"$work/$out.log" 2>&1 ||
    { cat "$work/$out.log"; echo "FAIL: make dist"; exit 1; }
done
if git -C "$src" rev-parse -q --verify "refs/tags/v$version^{commit}" >/dev/null; then
  name=ruvel-$version
else
  name=ruvel-$version-g$(git -C "$src" rev-parse --short=12 HEAD)
fi
tarball=$work/one/$name.tar.gz
[ -f "$tarball" ] || { ls "$work/one"; echo "FAIL: no $name.tar.gz"; exit 1; }
cmp -s "$tarball" "$work/two/$name.tar.gz" || fail "two runs of make dist gave two tarballs"
echo "sha256 $(sha256sum <"$tarball" | cut -d' ' -f1)  $name.tar.gz"

files=$(tar -tzf "$tarball") || { echo "FAIL: not a gzip'd tar"; exit 1; }
outside=$(grep -v "^$name/" <<<"$files")
[ -z "$outside" ] || fail "entries outside $name/: $outside"
for needed in CMakeLists.txt Makefile README.md LICENSE debian/rules debian/changelog \
              doc/ruvel.1.in doc/QUIRKS.md samples/sample.txt data/fonts/shnmk16.bdf \
              tools/install-deps.sh tools/demo.sh fuzz/corpus/font_file/shnm8x16r.pcf.gz; do
  grep -qx "$name/$needed" <<<"$files" || fail "the tarball lacks $needed"
done
unneeded=$(grep -E "^$name/(\.ci/|\.git|\.clang-format|CMakePresets\.json|fuzz/[^/]+$|.*\.png$|tools/check-format\.sh)" <<<"$files")
[ -z "$unneeded" ] || fail "the tarball holds what the build doesn't need:"$'\n'"$unneeded"
modes=$(tar -tvzf "$tarball" | awk '{ print substr($1, 2) }' | sort -u | tr '\n' ' ')
[ "$modes" = "rw-r--r-- rwxr-xr-x " ] || fail "file modes other than 644 and 755: $modes"

# Built as the README says, from the unpacked tarball alone.
tar -xzf "$tarball" -C "$work" || { echo "FAIL: unpacking"; exit 1; }
if ! make -C "$work/$name" demo </dev/null >"$work/demo.log" 2>&1; then
  tail -n 30 "$work/demo.log"
  fail "make demo in the unpacked tarball"
else
  [ "$("$work/$name/build/ruvel" --version)" = "ruvel $version" ] ||
    fail "the tarball's ruvel says: $("$work/$name/build/ruvel" --version)"
  pages=$(ls "$work/$name/build/demo-pages" 2>/dev/null | grep -c '\.png$')
  [ "$pages" -gt 0 ] || fail "make demo wrote no page of the sample"
  echo "the unpacked tarball's make demo built ruvel $version and wrote $pages pages"
fi
[ "$failures" = 0 ]
