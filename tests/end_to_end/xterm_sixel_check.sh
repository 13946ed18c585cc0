#!/usr/bin/env bash
# Sixel in a terminal that draws it: ruvel in `xterm -ti vt340` under Xvfb (driven by
# ../shared/termrig), a screenshot, and the screenshot's pixels checked against the frame buffer
# that ruvel drew (kept in a RUVEL_VRAM file): each pixel light where the frame buffer holds 3,
# dark where it holds 0. Needs tmux xvfb xterm xdotool imagemagick x11-utils fonts-dejavu-core.
# Usage: xterm_sixel_check.sh RUVEL_BINARY [TERMRIG_SCRIPT]
set -euo pipefail
ruvel=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
rig=${2:-$here/../shared/termrig/termrig.sh}
[ -x "$rig" ] || rig="bash $rig"
work=$(mktemp -d)
export TERMRIG_DIR="$work/rig"
trap '$rig stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

$rig start --mode xterm --size 90x30 >/dev/null
$rig run "clear; RUVEL_VRAM=$work/vram $ruvel $here/samples/sample.txt; echo status=\$?"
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

found=1
for attempt in 1 2 3 4 5 6; do
  sleep 1
  $rig shot "$work/shot.png" >/dev/null
  convert "$work/shot.png" -colorspace Gray -depth 8 "gray:$work/shot.gray"
  size=$(identify -format '%w %h' "$work/shot.png")
  if [ -s "$work/vram" ] && compare "${size% *}" "${size#* }"; then found=0; break; fi
done
$rig keys C-c
$rig wait "status=0" 10 >/dev/null || { echo "FAIL: ruvel did not end with Ctrl-C"; exit 1; }
exit $found
