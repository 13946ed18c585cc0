#!/usr/bin/env bash
# tools/install-deps.sh on stand-ins for dpkg-query, apt-get, sudo and id, with nothing else on
# PATH: silent when all is installed; one line and apt-get as root, sudo apt-get otherwise; a
# machine without apt-get, a refused sudo and a failed install each end non-zero with the reason.
# Usage: install_deps_test.sh
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/tools/install-deps.sh
bash=$(command -v bash)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A bin directory: grep, mktemp, cat, rm and the stand-ins. INSTALLED=all makes dpkg-query report every package
# installed; APT=ok|fail, SUDO=ok|refuse, UID_IS=0|1000 set how the others behave.
bin() {  # name: a fresh bin directory with the stand-ins named after it
  local b="$dir/$1"
  mkdir -p "$b"
  local t
  for t in grep mktemp cat rm; do ln -sf "$(command -v "$t")" "$b/$t"; done
  cat >"$b/dpkg-query" <<'SH'
#!/bin/sh
# -W -f=FORMAT PACKAGE...
shift 2
[ "$INSTALLED" = all ] || exit 1
for p; do echo "$p installed"; done
SH
  cat >"$b/id" <<'SH'
#!/bin/sh
echo "$UID_IS"
SH
  cat >"$b/sudo" <<'SH'
#!/bin/sh
echo "sudo $*" >>"$LOG"
[ "$SUDO" = ok ] || { echo "sudo: a password is required" >&2; exit 1; }
exec "$@"
SH
  cat >"$b/apt-get" <<'SH'
#!/bin/sh
# What it was asked, with the environment and standard input it had.
if [ -t 0 ]; then input=terminal; elif IFS= read -r _; then input=data; else input=empty; fi
echo "apt-get $* frontend=$DEBIAN_FRONTEND stdin=$input" >>"$LOG"
[ "$APT" = ok ] || { echo "E: Failed to fetch http://deb.example/ Temporary failure resolving" >&2; exit 100; }
SH
  chmod +x "$b"/*
  echo "$b"
}
with_apt=$(bin with_apt)
no_apt=$(bin no_apt)
rm "$no_apt/apt-get"

run() {  # bin-dir group... : sets out, code; the log of calls in $dir/log
  local b=$1
  shift
  : >"$dir/log"
  out=$(PATH="$b" LOG="$dir/log" "$bash" "$script" "$@" 2>&1 </dev/null)
  code=$?
}

export INSTALLED=all APT=ok SUDO=ok UID_IS=0
start=$(date +%s%N)
run "$with_apt" test
[ "$code" = 0 ] && [ -z "$out" ] && [ ! -s "$dir/log" ] || fail "all installed: silent, exit 0, no apt-get (exit $code: $out)"
[ $(( ($(date +%s%N) - start) / 1000000 )) -lt 1000 ] || fail "all installed: well under a second"

export INSTALLED=none
run "$with_apt" build
lines=$(printf '%s\n' "$out" | grep -c .)
{ [ "$code" = 0 ] && [ "$lines" = 1 ] && grep -q '^install-deps: installing .*libfreetype-dev (reads the user fonts' <<<"$out" &&
  grep -q 'libdeflate-dev (kitty frames, PNG checksums' <<<"$out"; } ||
  fail "as root: one line naming each package and why (exit $code: $out)"
grep -q 'libgtest-dev' <<<"$out" && fail "build asks for no test package"
{ grep -q '^apt-get .*update .*frontend=noninteractive stdin=empty$' "$dir/log" &&
  grep -q '^apt-get .*install -y .*--no-install-recommends .*cmake .*libbrotli-dev frontend=noninteractive stdin=empty$' "$dir/log" &&
  [ "$(head -n1 "$dir/log" | grep -c update)" = 1 ] && ! grep -q '^sudo' "$dir/log"; } ||
  fail "as root: apt-get update, then install, no terminal, no sudo: $(cat "$dir/log")"

export UID_IS=1000
run "$with_apt" test
{ [ "$code" = 0 ] && grep -q '^sudo apt-get .*install .*xterm' "$dir/log"; } || fail "not root: sudo apt-get (exit $code: $(cat "$dir/log"))"

export SUDO=refuse
run "$with_apt" test
{ [ "$code" != 0 ] && grep -q 'sudo: a password is required' <<<"$out" && ! grep -q '^apt-get' "$dir/log"; } ||
  fail "sudo refused: its message, non-zero, nothing installed (exit $code: $out)"

export UID_IS=0 APT=fail
run "$with_apt" build
{ [ "$code" != 0 ] && grep -q '^E: Failed to fetch' <<<"$out" && ! grep -q ' install ' "$dir/log"; } ||
  fail "no network: apt's message, non-zero, no install tried (exit $code: $out)"

run "$no_apt" test
{ [ "$code" != 0 ] && [ "$(printf '%s\n' "$out" | grep -c .)" = 1 ] &&
  grep -q 'no apt-get here; install these packages by hand.*libgtest-dev.*xterm' <<<"$out"; } ||
  fail "no apt-get: one line naming the packages, non-zero (exit $code: $out)"

run "$with_apt" nonsense
{ [ "$code" = 2 ] && grep -q "no group named 'nonsense'" <<<"$out"; } || fail "an unknown group is named (exit $code: $out)"

[ "$failures" = 0 ] && echo "install-deps: all checks passed"
exit $(( failures > 0 ))
