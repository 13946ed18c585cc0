#!/usr/bin/env bash
# Remakes the README's pictures with the test harness (tests/end_to_end/term.sh):
#   doc/screenshot-sixel.png  ruvel in `xterm -ti vt340`, the sample's first page as sixel
#   doc/screenshot-text.png   the same in tmux (shown in xterm), as text cells
#   doc/page.png              the first page as ruvel's own page image (RUVEL_SNAPSHOT)
# `make screenshots` installs what it needs and builds ruvel first.
# Usage: tools/screenshots.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
. "$here/tests/end_to_end/term.sh"
work=$(mktemp -d)
trap 'term_stop; rm -rf "$work"' EXIT
cd "$here"

# A user's shell in the terminal, with the prompt `$ ` and ruvel on its PATH; the command typed
# as a user types it, a shot once the page is drawn, then Ctrl-C.
shoot() {  # output.png COLSxROWS command...
  local out=$1 size=$2
  shift 2
  term_start xterm "$size" "$@"
  sleep 1
  term_type "ruvel samples/sample.txt"
  term_keys Enter
  sleep 2
  term_shot "$work/shot.png"
  term_keys C-c
  convert "$work/shot.png" -colorspace Gray "$out"
  term_stop
  echo "wrote $out"
}
export PATH="$build:$PATH" PS1='$ '
shoot doc/screenshot-sixel.png 73x17 bash --norc --noprofile
# In tmux: its own server on a private socket, the status line off; ended after the shot.
TERM_XTERM_ARGS="-fd NotoSansMonoCJKJP" \
  shoot doc/screenshot-text.png 81x19 tmux -S "$work/tmux.sock" -f /dev/null new-session bash --norc --noprofile \; set-option status off
tmux -S "$work/tmux.sock" kill-server 2>/dev/null || true

mkdir "$work/pages"
printf ' ' | RUVEL_DISPLAY=none RUVEL_SNAPSHOT="$work/pages" "$build/ruvel" samples/sample.txt >/dev/null || true
cp "$work/pages/000000001.png" doc/page.png
echo "wrote doc/page.png"
