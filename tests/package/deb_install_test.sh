#!/usr/bin/env bash
# Installs the package with apt into a scratch Debian root of this machine's release (made once
# with mmdebstrap and kept as a tarball in WORK_DIR, with apt's lists and downloaded packages),
# then checks there: ruvel --version, man -w ruvel, and a headless run of the sample giving the
# same pages as this build's binary. Then purges it and finds nothing of ruvel left.
# Needs root, for chroot (nothing is mounted, so it runs inside a chroot as well); exit 77 (a
# skip) when not root, not on Debian, or when Debian's mirror is out of reach for a first root.
# Usage: deb_install_test.sh SOURCE_DIR DEB_BUILD VERSION WORK_DIR BUILD_BINARY
set -uo pipefail
src=$1 build=$2 version=$3 work=$4 binary=$5

deb=$build/ruvel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }
# shellcheck source=tests/package/scratch_root.sh
. "$(dirname "$0")/scratch_root.sh"
need_debian_root mmdebstrap chroot

tar=$work/debian-$VERSION_CODENAME-root.tar
archives=$work/apt-archives
mkdir -p "$archives/partial"
# The apt variant with man-db, its lists kept so that the test's apt needs no update.
make_scratch_root "$tar" "$work/mmdebstrap.log" --variant=apt --include=man-db \
  --skip=cleanup/apt/lists

root=$(mktemp -d "$work/root.XXXXXX")
trap 'rm -rf "$root"' EXIT
tar -C "$root" -xf "$tar"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
cp "$deb" "$root/tmp/ruvel.deb"
cp "$src/samples/sample.txt" "$root/tmp/sample.txt"

# The sample's pages from this build's binary, to compare with the installed one's.
keys='          '
mkdir -p "$root/tmp/expected-pages"
printf '%s' "$keys" | RUVEL_DISPLAY=none RUVEL_SNAPSHOT="$root/tmp/expected-pages" "$binary" \
  "$src/samples/sample.txt" >"$root/tmp/expected-stdout"
echo $? >"$root/tmp/expected-status"

cat >"$root/tmp/check.sh" <<SCRIPT
#!/bin/sh
set -u
export DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: \$*"; failures=\$((failures + 1)); }
cd /tmp
apt="apt-get -y -q -o Dpkg::Use-Pty=0"
# The kept lists may be older than the mirror: a failed install updates them once.
if ! \$apt install ./ruvel.deb >/tmp/apt.log 2>&1; then
  \$apt update >>/tmp/apt.log 2>&1
  \$apt install ./ruvel.deb >>/tmp/apt.log 2>&1 || { tail -n 20 /tmp/apt.log; echo "FAIL: apt install ./ruvel.deb"; exit 1; }
fi
dpkg -L ruvel | sort >/tmp/ruvel-paths
out=\$(ruvel --version </dev/null)
[ "\$out" = "ruvel $version" ] || fail "ruvel --version says '\$out', not 'ruvel $version'"
[ "\$(man -w ruvel)" = /usr/share/man/man1/ruvel.1.gz ] || fail "man -w ruvel: \$(man -w ruvel 2>&1)"
# Read by its path, so that man-db keeps no formatted copy of it in its cache.
man -l /usr/share/man/man1/ruvel.1.gz 2>/dev/null | grep 'SEE ALSO' >/dev/null || fail "man does not show the page"
mkdir pages
printf '%s' '$keys' | RUVEL_DISPLAY=none RUVEL_SNAPSHOT=/tmp/pages ruvel /tmp/sample.txt >/tmp/stdout
echo \$? >/tmp/status
cmp -s /tmp/status /tmp/expected-status || fail "the installed ruvel ended with \$(cat /tmp/status), the build's with \$(cat /tmp/expected-status)"
cmp -s /tmp/stdout /tmp/expected-stdout || fail "the installed ruvel printed something else than the build's"
[ -n "\$(ls pages)" ] || fail "the headless run wrote no page"
for page in expected-pages/*; do
  cmp -s "\$page" "pages/\${page##*/}" || fail "page \${page##*/} differs from the build's"
done
[ "\$(ls pages | wc -l)" = "\$(ls expected-pages | wc -l)" ] || fail "\$(ls pages | wc -l) pages, the build's binary wrote \$(ls expected-pages | wc -l)"
echo "installed: \$(ls pages | wc -l) pages of the sample, as the build's binary draws them"

\$apt purge ruvel >>/tmp/apt.log 2>&1 || fail "apt purge ruvel"
dpkg-query -W -f='\${db:Status-Status}' ruvel 2>/dev/null | grep -q . && fail "dpkg still knows ruvel: \$(dpkg-query -W -f='\${db:Status-Status}' ruvel)"
while read -r path; do
  [ -d "\$path" ] && continue
  [ -e "\$path" ] && fail "left after removal: \$path"
done </tmp/ruvel-paths
left=\$(find / -xdev -path /tmp -prune -o -path /proc -prune -o -iname '*ruvel*' -print)
[ -z "\$left" ] && [ ! -d /usr/share/doc/ruvel ] || fail "left after removal: \$left"
man -w ruvel >/dev/null 2>&1 && fail "man -w ruvel still finds \$(man -w ruvel)"
hash -r
command -v ruvel >/dev/null && fail "ruvel still on PATH: \$(command -v ruvel)"
[ "\$failures" = 0 ] && echo "removed: nothing of ruvel left"
exit \$failures
SCRIPT
chmod +x "$root/tmp/check.sh"

# Nothing is mounted in the root (not even /proc, which apt, dpkg, man and ruvel do without), so
# that this runs inside a chroot too and removing the root is always safe. apt's downloads are
# kept from one run to the next.
cp "$archives"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null
chroot "$root" /tmp/check.sh </dev/null
status=$?
cp -n "$root"/var/cache/apt/archives/*.deb "$archives/" 2>/dev/null
[ "$status" = 0 ] || { echo "FAIL: in the scratch root ($status)"; exit 1; }
