#!/usr/bin/env bash
# Sixel in a terminal that draws it: ruvel in `xterm -ti vt340` under Xvfb (tests/end_to_end/
# term.sh), a screenshot, and the screenshot's pixels checked against the frame buffer that ruvel
# drew (kept in a RUVEL_VRAM file): each pixel light where the frame buffer holds 3, dark where it
# holds 0. Exits with 77 (a skip) only where no X server can start.
# Usage: xterm_sixel_check.sh RUVEL_BINARY
set -euo pipefail
ruvel=$(realpath "$1")
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/tests/end_to_end/term.sh"
work=$(mktemp -d)
trap 'term_stop; rm -rf "$work"' EXIT

# The shell inside says how ruvel ended in a file, and stays for the screenshot.
term_start xterm 90x30 sh -c "clear; RUVEL_VRAM=$work/vram $ruvel $here/samples/sample.txt; echo \$? > $work/status; exec sleep 600"
# The comparison, run on each screenshot until one shows the page (a loaded machine may draw late).
compare() {
python3 - "$work/vram" "$work/shot.gray" "$1" "$2" <<'PY'
import sys
vram = open(sys.argv[1], "rb").read()
shot = open(sys.argv[2], "rb").read()
w, h = int(sys.argv[3]), int(sys.argv[4])
assert len(vram) == 65536, "video memory file is not 65536 bytes"
want = [[(vram[y * 256 + x // 4] >> (2 * (x % 4))) & 3 for x in range(640)] for y in range(240)]
# Find the page: the top-left pixel at which all of its first glyph row matches.
def matches(ox, oy, rows):
    for y in rows:
        line = shot[(oy + y) * w + ox:(oy + y) * w + ox + 640]
        for x in range(640):
            if (line[x] > 127) != (want[y][x] == 3):
                return False
    return True
for oy in range(0, h - 240):
    for ox in range(0, min(40, w - 640)):
        if matches(ox, oy, range(0, 16)) and matches(ox, oy, range(240)):
            print(f"sixel page found at {ox},{oy}: all 640 x 240 pixels match the frame buffer")
            sys.exit(0)
print("FAIL: no 640 x 240 region of the screenshot matches the frame buffer")
sys.exit(1)
PY
}

# Shots until one shows the page, for at most a minute by the clock: a loaded machine is slow.
found=1
end=$((SECONDS + TERM_DEADLINE))
while [ "$SECONDS" -lt "$end" ]; do
  term_shot "$work/shot.png"
  convert "$work/shot.png" -colorspace Gray -depth 8 "gray:$work/shot.gray"
  size=$(identify -format '%w %h' "$work/shot.png")
  if [ -s "$work/vram" ] && compare "${size% *}" "${size#* }"; then found=0; break; fi
  sleep 1
done
term_keys C-c
term_until "$TERM_DEADLINE" test -s "$work/status" || true
[ "$(cat "$work/status" 2>/dev/null)" = 0 ] || { echo "FAIL: ruvel did not end with status 0 at Ctrl-C"; exit 1; }
exit $found
