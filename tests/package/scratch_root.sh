# shellcheck shell=bash
# A scratch Debian root of this machine's release, for the package tests that chroot into one
# (sourced: deb_install_test.sh, deb_build_depends_test.sh).

# Skips the test (exit 77) unless it runs as root on Debian; sets VERSION_CODENAME and the rest
# of /etc/os-release. Fails it where one of the tools named is missing.
need_debian_root() {
  [ "$(id -u)" = 0 ] || { echo "SKIP: a chroot needs root"; exit 77; }
  # shellcheck disable=SC1091
  . /etc/os-release
  [ "${ID:-}" = debian ] && [ -n "${VERSION_CODENAME:-}" ] ||
    { echo "SKIP: the scratch root is Debian's, and this is ${PRETTY_NAME:-not Debian}"; exit 77; }
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: no $tool (tools/install-deps.sh deb)"; exit 1; }
  done
}

# Makes TAR, the root as a tarball, with mmdebstrap and its OPTIONS from this machine's mirror,
# unless it is there already; mmdebstrap's output goes to LOG. Skips the test (exit 77) where the
# mirror can't be reached, and fails it where mmdebstrap fails otherwise.
# Usage: make_scratch_root TAR LOG OPTIONS...
make_scratch_root() {
  local tar=$1 log=$2
  shift 2
  [ -s "$tar" ] && return 0
  local uri
  uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
  if ! mmdebstrap "$@" "$VERSION_CODENAME" "$tar.part.tar" \
      "deb ${uri:-http://deb.debian.org/debian} $VERSION_CODENAME main" </dev/null >"$log" 2>&1; then
    tail -n 20 "$log"
    rm -f "$tar.part.tar"
    if grep -qE 'Temporary failure resolving|Could not resolve|Unable to connect|Network is unreachable' \
        "$log"; then
      echo "SKIP: Debian's mirror can't be reached, so no scratch root can be made"
      exit 77
    fi
    echo "FAIL: mmdebstrap could not make the scratch root (the log: $log)"
    exit 1
  fi
  mv "$tar.part.tar" "$tar"
}
