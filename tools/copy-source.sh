#!/usr/bin/env bash
# Copies the source tree SOURCE_DIR to DEST_DIR (made anew), without build folders: in a git
# work tree, the files git tracks and those it doesn't ignore, as they are now (changes not yet
# committed included); elsewhere (an unpacked release), every file but the build folders
# (build/, build-*/). The folder that holds DEST_DIR is left out too when it is inside
# SOURCE_DIR: dpkg-buildpackage writes its results there. The package is built from such a
# copy, so that dpkg-buildpackage writes nothing beside the user's folder.
# Usage: tools/copy-source.sh SOURCE_DIR DEST_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
dest=$2
rm -rf "$dest"
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
# The results' folder, relative to the source, when it is inside it ("" when not).
results=$(dirname "$dest")
case $results/ in
  "$src"/?*) results=${results#"$src"/} ;;
  *) results= ;;
esac
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
   [ "$(git -C "$src" rev-parse --show-toplevel)" = "$src" ]; then
  # A tracked file deleted in the work tree is left out.
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    (cd "$src" && while IFS= read -r -d '' f; do
       [ -z "$results" ] || case $f in "$results"/*) continue ;; esac
       [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"
     done) |
    tar -C "$src" --null --no-recursion -T - -cf - | tar -C "$dest" -xf -
else
  tar -C "$src" --exclude=./build --exclude='./build-*' ${results:+--exclude="./$results"} -cf - . |
    tar -C "$dest" -xf -
fi
