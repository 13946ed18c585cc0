#!/usr/bin/env bash
# The package make deb built (dpkg-buildpackage on debian/): its files, every one of the
# changelog's date, its control fields, a binary linked against Debian's libdeflate and zlib (the
# PNGs' compression) and FreeType and stripped, the man page and changelog of this version, the
# man page's QUIRKS.md where it says, a copyright file that covers every embedded font, nothing
# written beside the source folder, and lintian on the .changes (the source package and the
# binary one) with no error, no warning and no pedantic tag.
# Usage: deb_contents_test.sh SOURCE_DIR DEB_BUILD VERSION VERSION_DATE
set -uo pipefail
src=$1 build=$2 version=$3 date=$4
deb=$build/ruvel_${version}_$(dpkg --print-architecture).deb
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files, and nothing else but their folders.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }')
expected="-rwxr-xr-x root/root ./usr/bin/ruvel
-rw-r--r-- root/root ./usr/share/doc/ruvel/QUIRKS.md.gz
-rw-r--r-- root/root ./usr/share/doc/ruvel/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/ruvel/copyright
-rw-r--r-- root/root ./usr/share/man/man1/ruvel.1.gz"
[ "$(LC_ALL=C sort -k3 <<<"$files")" = "$expected" ] ||
  fail "the package's files are not the five expected:"$'\n'"$files"
# SOURCE_DATE_EPOCH as dpkg-buildpackage sets it, from debian/changelog: every file of that day.
stamps=$(dpkg-deb -c "$deb" | awk '{ print $4, $5 }' | sort -u)
[ "$stamps" = "$date 00:00" ] || fail "the files' times are not the changelog's $date 00:00: $stamps"

[ "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = "Package: ruvel Version: $version " ] ||
  fail "package name and version: $(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libdeflate0 libfreetype6 zlib1g; do
  grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
description=$(dpkg-deb -f "$deb" Description)
[ "$(wc -l <<<"$description")" -ge 5 ] || fail "the description has no paragraph: $description"

dpkg-deb -x "$deb" "$work/root"
binary=$work/root/usr/bin/ruvel
needed=$(readelf -d "$binary" | awk '/\(NEEDED\)/ { print $NF }' | tr -d '[]')
for lib in libdeflate.so.0 libfreetype.so.6 libz.so.1; do
  grep -qx "$lib" <<<"$needed" || fail "the binary does not link $lib dynamically (needs: $(echo $needed))"
done
readelf -S "$binary" | grep -qE '\.symtab|\.debug_' && fail "the binary is not stripped"
readelf -h "$binary" | grep -q 'DYN (Position-Independent' || fail "the binary is not position-independent"

man=$work/root/usr/share/man/man1/ruvel.1.gz
gzip -t "$man" || fail "the man page is not gzip'd"
th=$(zcat "$man" | grep -m1 '^\.TH')
[ "$th" = ".TH RUVEL 1 $date \"ruvel $version\" \"User Commands\"" ] || fail "the man page's header: $th"
zcat "$man" | grep -x '\.SH SEE ALSO' >/dev/null || fail "the man page has no SEE ALSO"
head=$(zcat "$work/root/usr/share/doc/ruvel/changelog.gz" | sed -n 1p)
[ "$head" = "ruvel ($version) unstable; urgency=medium" ] || fail "the changelog's newest entry: $head"
trailer=$(zcat "$work/root/usr/share/doc/ruvel/changelog.gz" | grep -m1 '^ -- ')
[ "${trailer##*>  }" = "$(date -u -R -d "$date")" ] ||
  fail "the changelog's newest entry is not of CMakeLists.txt's date $date: $trailer"
# The man page sends the reader to QUIRKS.md where the package puts it.
quirks=usr/share/doc/ruvel/QUIRKS.md.gz
zcat "$man" | grep -q "^\\.I \\\\%/$quirks\$" || fail "the man page does not name /$quirks"
zcat "$work/root/$quirks" | grep -q '^# ' || fail "/$quirks is not doc/QUIRKS.md"
# dpkg-buildpackage writes beside the folder it builds: make deb's copy of the source, never
# the user's own folder.
beside=$(ls -d "$(dirname "$src")"/ruvel_"$version"* 2>/dev/null)
[ -z "$beside" ] || fail "make deb wrote beside the source folder: $beside"

# Machine-readable, and every embedded font named in a Files paragraph with a licence.
copyright=$work/root/usr/share/doc/ruvel/copyright
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file does not give ruvel's MIT (Expat) licence"
for font in "$src"/data/fonts/*.bdf; do
  name=data/fonts/$(basename "$font")
  grep -qE "^Files:.* $name( |$)" "$copyright" || fail "the copyright file names no licence for $name"
done
# Each licence a Files paragraph gives has its text in a paragraph of its own.
while read -r licence; do
  for one in ${licence// and / }; do
    grep -qx "License: $one" "$copyright" || fail "the copyright file has no text for the licence $one"
  done
done < <(awk '/^Files:/ { f = 1 } f && /^License:/ { sub(/^License: /, ""); print; f = 0 }' "$copyright")

# lintian, run as CI runs it (as root it says so on standard error, and checks the same), on the
# .changes: the source package and the binary package. Information tags are shown, not failed:
# spelling-error-in-binary reads across the compiler's merged strings.
changes=$build/ruvel_${version}_$(dpkg --print-architecture).changes
[ -f "$changes" ] || fail "no $changes"
tags=$(lintian --pedantic --display-info "$changes" 2>"$work/lintian.err")
status=$?
echo "lintian (exit $status): ${tags:-no tags}"
grep -v 'running with root privileges' "$work/lintian.err"
[ "$status" = 0 ] || fail "lintian exited with $status"
grep -qE '^[EWP]: ' <<<"$tags" && fail "lintian reports errors, warnings or pedantic tags"

[ "$failures" = 0 ] || exit 1
echo "the package $deb ($(stat -c %s "$deb") bytes) holds what it should; lintian is clean"
