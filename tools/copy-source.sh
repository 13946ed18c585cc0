#!/usr/bin/env bash
# Copies the source tree SOURCE_DIR to DEST_DIR (made anew), without build folders: in a git
# work tree, the files git tracks and those it doesn't ignore, as they are now (changes not yet
# committed included); elsewhere (an unpacked release), every file but the build folders
# (build/, build-*/) and DEST_DIR itself. The package is built from such a copy, so that
# dpkg-buildpackage writes nothing beside the user's folder.
# Usage: tools/copy-source.sh SOURCE_DIR DEST_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
dest=$2
rm -rf "$dest"
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
   [ "$(git -C "$src" rev-parse --show-toplevel)" = "$src" ]; then
  # A tracked file deleted in the work tree is left out.
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    (cd "$src" && while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done) |
    tar -C "$src" --null --no-recursion -T - -cf - | tar -C "$dest" -xf -
else
  inside=${dest#"$src"/}
  tar -C "$src" --exclude=./build --exclude='./build-*' --exclude="./$inside" -cf - . |
    tar -C "$dest" -xf -
fi
