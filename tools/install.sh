#!/usr/bin/env bash
# make install and make uninstall. Install puts both of the build's install components (the
# program with its man page, and the licences) under DESTDIR+PREFIX and writes there the list of
# what it put: every file, and every folder that it had to make. Uninstall removes the files of
# that list and then those folders, each only when nothing else is left in it.
# Usage: tools/install.sh install BUILD_DIR PREFIX [DESTDIR]
#        tools/install.sh uninstall PREFIX [DESTDIR]
set -euo pipefail
action=${1:-}
case $action in
  install) [ $# -ge 3 ] || set -- "$@" "" ""; build=$2 prefix=$3 destdir=${4:-} ;;
  uninstall) [ $# -ge 2 ] || set -- "$@" ""; prefix=$2 destdir=${3:-} ;;
  *) echo "usage: tools/install.sh install BUILD_DIR PREFIX [DESTDIR] | uninstall PREFIX [DESTDIR]" >&2; exit 2 ;;
esac
case $prefix in
  /*) prefix=${prefix%/} ;;
  *) echo "${action}: PREFIX must be an absolute path, not '$prefix'" >&2; exit 2 ;;
esac
destdir=${destdir%/}
record=$prefix/share/doc/ruvel/install_manifest.txt

if [ "$action" = install ]; then
  [ -f "$build/cmake_install.cmake" ] || { echo "install: $build is not a configured build" >&2; exit 2; }
  # A dry run into a scratch folder says which files the real one puts where.
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
  mapfile -t files < <(cd "$stage" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
  files+=("$record")
  # The folders this install makes, and those an earlier install made and recorded.
  declare -A made=()
  if [ -f "$destdir$record" ]; then
    while read -r kind path; do [ "$kind" != dir ] || made[$path]=1; done <"$destdir$record"
  fi
  for f in "${files[@]}"; do
    d=$(dirname "$f")
    while [ "$d" != / ] && [ ! -d "$destdir$d" ]; do made[$d]=1; d=$(dirname "$d"); done
  done
  # The list is written first, so that an install that stops half-way can still be undone.
  mkdir -p "$(dirname "$destdir$record")"
  {
    printf 'file %s\n' "${files[@]}"
    [ ${#made[@]} = 0 ] || printf 'dir %s\n' "${!made[@]}" | LC_ALL=C sort
  } >"$destdir$record"
  DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" || {
    echo "install: cmake --install failed; make uninstall removes what it put there" >&2
    exit 1
  }
  echo "-- Installed ${#files[@]} files under $destdir$prefix; make uninstall PREFIX=$prefix${destdir:+ DESTDIR=$destdir} removes them"
  exit 0
fi

[ -f "$destdir$record" ] || {
  echo "uninstall: nothing to remove: no $destdir$record, which make install writes" >&2
  exit 1
}
files=()
dirs=()
while read -r kind path; do
  # Files are under PREFIX; the folders made may also be PREFIX and those above it.
  case $kind:$path/ in
    file:"$prefix"/?* | dir:"$prefix"/*) ;;
    dir:*) case $prefix/ in "$path"/*) ;; *) path=/ ;; esac ;;
  esac
  case $path in
    /) echo "uninstall: $destdir$record names a $kind outside $prefix; nothing removed" >&2; exit 1 ;;
  esac
  case $kind in
    file) files+=("$path") ;;
    dir) dirs+=("$path") ;;
    *) echo "uninstall: $destdir$record has a line of unknown kind '$kind'; nothing removed" >&2; exit 1 ;;
  esac
done <"$destdir$record"
for f in "${files[@]}"; do
  if [ -e "$destdir$f" ] || [ -L "$destdir$f" ]; then
    rm -f "$destdir$f"
    echo "-- Removed: $destdir$f"
  fi
done
# The deepest folders first, so that a parent is looked at once its children are gone.
while read -r d; do
  [ -n "$d" ] && [ -d "$destdir$d" ] || continue
  if rmdir "$destdir$d" 2>/dev/null; then
    echo "-- Removed: $destdir$d/"
  else
    echo "-- Left in place, not empty: $destdir$d/"
  fi
done < <([ ${#dirs[@]} = 0 ] || printf '%s\n' "${dirs[@]}" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2-)
