#!/usr/bin/env bash
# ruvel in a real terminal (tests/end_to_end/term.sh: stterm, zutty and rxvt-unicode, which draw
# no graphics, and foot, which draws sixel), as a user runs it: `clear; seq 8; ruvel FILE`. The
# page comes below the 8 lines, and not one of them is lost or moved. st has no scrollback: a query that it takes for an action, such
# as the graphics query's `CSI ? 2 ; 1 ; 0 S`, which it runs as a scroll up by 2 lines, would
# lose its top lines for good. Each row of the window is compared, pixel for pixel, with a
# screenshot taken before ruvel started.
# Then, in st and rxvt-unicode, which never bring back the rows a shrink cut, the window is shrunk to 20
# rows and grown back to 30 at that first pause, then to 10 (fewer than the page's) and back:
# each time, before any key, the page is whole again, each of its rows as it was drawn first. rxvt-unicode keeps its top rows on a shrink and moves the cursor
# up to its last row: the earlier lines that stay on its screen (those the page's room didn't
# scroll into its scrollback, 3 of 8) are still above the page, as they were.
# Exits with 77 (a skip) only where no X server can start.
# Usage: earlier_output_test.sh stterm|zutty|urxvt|foot RUVEL_BINARY
set -euo pipefail
mode=$1
ruvel=$(realpath "$2")
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/tests/end_to_end/term.sh"
term_work "$mode"
fail() { echo "FAIL ($mode): $*"; cp "$work/after.png" "${TMPDIR:-/tmp}/ruvel-$mode-failed.png" 2>/dev/null || true; exit 1; }
deadline=$((SECONDS + 60))  # a minute for each wait: the machine may be loaded
wait_file() {  # FILE: until it is there
  while [ ! -e "$1" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Prints, for each text row of the screenshot, whether it holds ink (1) or only the background (0).
inked_rows() {  # FILE.png
  convert "$1" -colorspace Gray -depth 8 "gray:$work/shot.gray"
  python3 - "$work/shot.gray" "$(identify -format '%w %h' "$1")" "$_term_cell_h" "$_term_rows" \
    "$top" <<'PY'
import sys
shot = open(sys.argv[1], "rb").read()
w, h = map(int, sys.argv[2].split())
cell, rows, top = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
bg = shot[(h - 1) * w + w - 1]
band = lambda r: shot[(top + r * cell) * w:(top + (r + 1) * cell) * w]
print("".join("1" if any(abs(v - bg) > 64 for v in band(r)) else "0" for r in range(rows)))
PY
}
# Shoots until the window's inked rows are those wanted, twice in a row: the terminal has
# drawn all it was sent.
shoot_until() {  # FILE.png PATTERN(a regular expression of inked_rows) WHAT
  local last="" now
  while :; do
    term_shot "$1"
    now=$(inked_rows "$1")
    if [[ $now =~ $2 ]] && [ "$now" = "$last" ]; then return 0; fi
    last=$now
    [ "$SECONDS" -lt "$deadline" ] || fail "$3: the rows with ink are $now"
    sleep 0.2
  done
}

for i in $(seq 60); do printf 'line %s\r\n' "$i"; done >"$work/sixty.txt"
term_start "$mode" 90x30 sh -c "tty > $work/tty; clear; seq 8; touch $work/ready; while [ ! -e $work/go ]; do sleep 0.1; done; exec $ruvel $work/sixty.txt"
[ "$mode" = foot ] && top=0 || top=$((_term_border_h / 2))
wait_file "$work/ready" || fail "the shell did not start"
# 8 lines, and the cursor on the row below them.
shoot_until "$work/before.png" '^11111111' "before ruvel"
touch "$work/go"
# The page below the cursor's row (15 rows of text, or a picture of 240 pixels), and the cursor on
# the row below it.
deadline=$((SECONDS + 60))
shoot_until "$work/after.png" "^[01]{9}1{$(((240 + _term_cell_h - 1) / _term_cell_h < 15 ? (240 + _term_cell_h - 1) / _term_cell_h : 15))}" "the page"
# The 8 lines above the page are as they were, pixel for pixel.
height=$((top + 8 * _term_cell_h))
width=$(identify -format '%w' "$work/before.png")
for f in before after; do
  convert "$work/$f.png" -crop "${width}x${height}+0+0" -depth 8 "rgb:$work/$f.top"
done
cmp -s "$work/before.top" "$work/after.top" || fail "the 8 lines of earlier output are not as they were above the page"

# Where the 15 rows of the page, as first drawn (rows 10-24 of after.png), are in a shot: prints
# the row of the first (0-based), then the number of rows above it, but the blank one right
# above the page, that are earlier output exactly as before.png has its last ones; or "none".
find_page_rows() {  # FILE.png
  for f in before after "$(basename "$1" .png)"; do
    convert "$work/$f.png" -colorspace Gray -depth 8 "gray:$work/$f.gray"
  done
  python3 - "$work/before.gray" "$work/after.gray" "$work/$(basename "$1" .png).gray" \
    "$(identify -format '%w' "$work/after.png")" "$(identify -format '%h' "$1")" "$_term_cell_h" "$top" <<'PY'
import sys
before, first, shot = (open(f, "rb").read() for f in sys.argv[1:4])
w, h, cell, top = map(int, sys.argv[4:8])
band = lambda img, r: img[(top + r * cell) * w:(top + (r + 1) * cell) * w]
page = [band(first, 9 + i) for i in range(15)]
bg = shot[(h - 1) * w + w - 1]
for r in range((h - top) // cell - 14):
    if all(band(shot, r + i) == page[i] for i in range(15)):
        kept = 0
        if r >= 1 and not any(abs(v - bg) > 64 for v in band(shot, r - 1)):
            while kept < min(8, r - 1) and band(shot, r - 2 - kept) == band(before, 7 - kept):
                kept += 1
        print(r, kept)
        sys.exit(0)
print("none")
PY
}
tty_size_is() { [ "$(stty -F "$(cat "$work/tty")" size 2>/dev/null)" = "$2 $1" ]; }
for short in 20 10; do
  [ "$mode" = stterm ] || [ "$mode" = urxvt ] || break
  term_resize 90 "$short"
  term_until 60 tty_size_is 90 "$short" || fail "the window did not become 90 x $short"
  term_resize 90 30
  term_until 60 tty_size_is 90 30 || fail "the window did not become 90 x 30 again"
  deadline=$((SECONDS + 60))
  last=""
  while :; do  # until the page is found, twice alike
    term_shot "$work/healed.png"
    found=$(find_page_rows "$work/healed.png")
    [ "$found" != none ] && [ "$found" = "$last" ] && break
    last=$found
    [ "$SECONDS" -lt "$deadline" ] || { cp "$work/healed.png" "$work/after.png"; fail "shrunk to $short rows and grown back at a pause: the page is not whole before a key (rows with ink: $(inked_rows "$work/healed.png"))"; }
    sleep 0.2
  done
  read -r _ kept <<<"$found"
  # Shrunk to 20 rows, the page's room keeps the last 3 earlier lines on the screen; at 10 rows
  # none of them.
  if [ "$mode" = urxvt ] && [ "$short" = 20 ] && [ "$kept" -lt 3 ]; then
    cp "$work/healed.png" "$work/after.png"
    fail "shrunk to 20 rows and grown back at a pause: $kept of the 3 earlier lines left on the screen are above the page"
  fi
done
term_keys C-c
echo "$mode: every check passed"
