#!/usr/bin/env bash
# Installs the Debian or Ubuntu packages that a group of tasks needs and this machine lacks.
# `make demo` asks for `build`, `make test` for `test`, `make bench` for `bench`, `make deb` for
# `deb`, .ci/run for `ci`. Silent when nothing is missing; otherwise one line says what it installs and why, then
# apt-get installs it (through sudo when not root). No terminal is needed.
# Usage: tools/install-deps.sh GROUP...     (groups: see the table below)
#        tools/install-deps.sh --list GROUP...  prints the packages, one a line, and installs nothing
set -euo pipefail

# A group asks for its own packages and those of the groups it includes.
declare -A includes=(
  [build]=""
  [test]="build deb"
  [deb]=""
  [ci]="test web"
  [web]=""
  [screenshots]="test"
  [bench]="test"
)

# group        package               why
table='
build          cmake                 the build
build          make                  the two commands themselves
build          g++                   C++20 compiler
build          pkg-config            finds FreeType for CMake
build          libdeflate-dev        kitty frames, PNG checksums; has a static library
build          libpng-dev            FreeType links it; the tests read page images back with it
build          zlib1g-dev            page images (the stream to fall back on), libpng, FreeType
build          libfreetype-dev       reads the user fonts of RUVEL_FONT_DBCS and RUVEL_FONT_SBCS
build          libbrotli-dev         FreeType links it, so the static binary needs its archive
test           libgtest-dev          the C++ tests
test           libbenchmark-dev      the benchmarks, built with the tests
test           python3               the end-to-end checks compare pixels with it
test           tmux                  text mode in a real terminal
test           xvfb                  an X server without a screen, for xterm
test           xterm                 sixel in a real terminal, xterm -ti vt340
test           mlterm                sixel in a second real terminal, which moves rows on a resize
test           kitty                 kitty graphics in a real terminal, on software GL under Xvfb
test           xdotool               keys typed into xterm
test           imagemagick           screenshots of xterm with import, and their pixels with convert
test           fonts-dejavu-core     a font for xterm
test           konsole               sixel in a third real terminal, which keeps rows differently on a resize
test           stterm                st: a terminal with no scrollback, that takes some queries for actions
test           zutty                 a terminal that draws no graphics, on software GL under Xvfb
test           rxvt-unicode          a terminal that keeps its top rows on a shrink and moves the cursor up
test           foot                  sixel in a Wayland terminal
test           cage                  a Wayland compositor of one window, on X, that foot runs in
test           xwayland              cage starts only where it can run Xwayland
test           locales               Shift JIS and Latin-1 locales compiled for the messages test (localedef)
test           man-db                the man page test: man --warnings in the C locale and C.UTF-8
test           help2man              the man page test: the page help2man makes of --help
deb            dpkg-dev              make deb: dpkg-buildpackage, the build flags, dpkg-shlibdeps
deb            debhelper             make deb: debian/rules builds with dh and its CMake support
deb            build-essential       dpkg-buildpackage builds only where it is installed
deb            lintian               the package is checked with it
deb            mmdebstrap            a scratch Debian root that the tests install the package into
ci             clang                 the fuzz targets (libFuzzer)
ci             libclang-rt-14-dev    libFuzzer and the sanitizers runtime for clang
ci             clang-format          CI checks the layout of every C++ file (tools/check-format.sh)
web            emscripten            make web: the page, compiled to WebAssembly (brings nodejs)
web            chromium              the tests and figures of the page, in headless Chromium
web            python3-websocket     drives Chromium through the DevTools protocol
bench          manpages-ja           real Japanese prose for the page-image figure of make bench
bench          time                  GNU time: the peak memory figures of make bench
screenshots    fonts-noto-cjk        wide characters in the text-mode screenshot
'

list_only=0
if [ "${1:-}" = "--list" ]; then list_only=1; shift; fi
[ $# -gt 0 ] || { echo "usage: tools/install-deps.sh [--list] GROUP... (groups: ${!includes[*]})" >&2; exit 2; }

declare -A wanted=()
add_group() {
  [ -n "${includes[$1]+set}" ] || { echo "install-deps: no group named '$1' (groups: ${!includes[*]})" >&2; exit 2; }
  [ -z "${wanted[$1]:-}" ] || return 0
  wanted[$1]=1
  local g
  for g in ${includes[$1]}; do add_group "$g"; done
}
for g in "$@"; do add_group "$g"; done

packages=()
declare -A why=()
while read -r group package reason; do
  [ -n "$group" ] && [ -n "${wanted[$group]:-}" ] || continue
  packages+=("$package")
  why[$package]=$reason
done <<<"$table"

if [ "$list_only" = 1 ]; then printf '%s\n' "${packages[@]}"; exit 0; fi

# One dpkg-query for all of them: a package not installed prints nothing or a status other
# than "installed".
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p installed" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: no apt-get here; install these packages by hand (or your system's equivalents): ${missing[*]}" >&2
  exit 1
fi
reasons=""
for p in "${missing[@]}"; do reasons+="${reasons:+; }$p (${why[$p]})"; done
echo "install-deps: installing what $* needs: $reasons"

apt=(apt-get)
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null 2>&1 || {
    echo "install-deps: not root and no sudo; as root, run: apt-get install ${missing[*]}" >&2
    exit 1
  }
  apt=(sudo apt-get)
fi
export DEBIAN_FRONTEND=noninteractive
lock=(-o DPkg::Lock::Timeout=300 -o Dpkg::Use-Pty=0)
# apt's and dpkg's output is kept, and shown only when they fail.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "${apt[@]}" "${lock[@]}" update -qq </dev/null >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps: apt-get update failed (see above); nothing installed" >&2
  exit 1
fi
if ! "${apt[@]}" "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" </dev/null >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps: apt-get install failed (see above): ${missing[*]}" >&2
  exit 1
fi
