#!/usr/bin/env bash
# make install DESTDIR=... puts ruvel, its man page and the licences under the prefix, and make
# uninstall DESTDIR=... then removes exactly that: into an empty tree it leaves an empty tree,
# and beside a file that was there before it leaves that file and its folders.
# Usage: install_uninstall_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -uo pipefail
src=$1 build=$2 work=$3
unset MAKEFLAGS MAKELEVEL MFLAGS DESTDIR PREFIX
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tree() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }

# prefix          a file there before, relative to the prefix ("" for none)
cases='
/usr/local        -
/usr/local        bin/other-tool
/opt/ruvel        -
/usr              share/doc/other/README
'
while read -r prefix before; do
  [ -n "$prefix" ] || continue
  dest=$(mktemp -d "$work/destdir.XXXXXX")
  name="PREFIX=$prefix, with ${before/#-/nothing} there before"
  if [ "$before" != - ]; then
    mkdir -p "$(dirname "$dest$prefix/$before")"
    echo kept >"$dest$prefix/$before"
  fi
  was=$(tree "$dest")
  if ! make -C "$src" install BUILD="$build" PREFIX="$prefix" DESTDIR="$dest" </dev/null >"$dest.log" 2>&1; then
    tail -n 20 "$dest.log"; fail "$name: make install"; continue
  fi
  [ -x "$dest$prefix/bin/ruvel" ] || fail "$name: no $prefix/bin/ruvel"
  for f in share/man/man1/ruvel.1 share/doc/ruvel/QUIRKS.md share/doc/ruvel/LICENSE share/doc/ruvel/fonts/README.md \
           share/doc/ruvel/fonts/README-cp932ext.md; do
    [ -s "$dest$prefix/$f" ] || fail "$name: no $prefix/$f"
  done
  grep -q '^\.SH SEE ALSO' "$dest$prefix/share/man/man1/ruvel.1" || fail "$name: the man page has no SEE ALSO"
  if ! make -C "$src" uninstall PREFIX="$prefix" DESTDIR="$dest" </dev/null >>"$dest.log" 2>&1; then
    tail -n 20 "$dest.log"; fail "$name: make uninstall"; continue
  fi
  now=$(tree "$dest")
  [ "$now" = "$was" ] || fail "$name: after make uninstall the tree is"$'\n'"${now:-(empty)}"$'\n'"not as it was:"$'\n'"${was:-(empty)}"
  [ "$before" = - ] || [ "$(cat "$dest$prefix/$before")" = kept ] || fail "$name: $before was changed"
  rm -rf "$dest" "$dest.log"
done <<<"$cases"

# Uninstalling what is not there says so and removes nothing.
dest=$(mktemp -d "$work/destdir.XXXXXX")
mkdir -p "$dest/usr/local/bin" && echo kept >"$dest/usr/local/bin/ruvel"
out=$(make -C "$src" uninstall DESTDIR="$dest" </dev/null 2>&1) && fail "uninstall with nothing installed succeeded"
grep -q 'nothing to remove' <<<"$out" || fail "uninstall with nothing installed says: $out"
[ -f "$dest/usr/local/bin/ruvel" ] || fail "uninstall with nothing installed removed a file"
rm -rf "$dest"

[ "$failures" = 0 ] || exit 1
echo "make install and make uninstall leave each tree as it was"
