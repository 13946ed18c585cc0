#!/usr/bin/env bash
# Builds the package as a user does, with make deb, into DEB_BUILD.
# Usage: deb_build.sh SOURCE_DIR DEB_BUILD
set -euo pipefail
# The make of `make test` above this one is not ours to join.
unset MAKEFLAGS MAKELEVEL MFLAGS DESTDIR
log=$2.log
if ! make -C "$1" deb DEB_BUILD="$2" </dev/null >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "FAIL: make deb (the whole log: $log)"
  exit 1
fi
grep "The package:" "$log"
