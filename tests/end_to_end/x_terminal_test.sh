#!/usr/bin/env bash
# ruvel in a terminal for X under Xvfb (tests/end_to_end/term.sh): xterm -ti vt340, mlterm,
# kitty or konsole, as a user runs it. Screenshots are checked against the frame buffer that ruvel drew
# (kept in a RUVEL_VRAM file), each pixel by its nearest palette colour:
# - the mode auto picks draws the page pixel-exact, at scale 1 and at scale 2 (sixel in xterm
#   and mlterm, kitty graphics in kitty and konsole: text cells could never be pixel-exact);
# - shrunk to 8 rows and grown back at a wait, the next page is whole and nothing of an earlier
#   one is left anywhere else in the window;
# - with earlier output above the page, a resize at a wait that leaves room for the page (narrower,
#   or shorter and back) brings the next page in the same place, with the output kept above it
#   (xterm, kitty and konsole);
# - with the window full and the cursor at the bottom, the page sits right above the last row;
# - the shell's next line comes below the page, and after a multi-byte key (あ) at the end wait
#   nothing is left in the terminal's input;
# - xterm and mlterm, whose Alt sends a character with the eighth bit set by default: Alt+x is
#   the extended key, and their Alt setting (mode 1036) is the same after the run as before;
# - xterm as a user starts it, with no geometry: 80 cells of 6 pixels (484 pixels with its
#   border) can't hold the 640-pixel picture, so the page is not drawn cut but as text; once
#   the window is enlarged, at that wait, the picture is exact, and after the run one line on
#   standard error says how large the window must be.
# Exits with 77 (a skip) only where no X server can start.
# Usage: x_terminal_test.sh xterm|mlterm|kitty|konsole|foot RUVEL_BINARY
set -euo pipefail
mode=$1
ruvel=$(realpath "$2")
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/tests/end_to_end/term.sh"
term_work "$mode"
fail() { echo "FAIL ($mode): $*"; cp "$work/shot.png" "${TMPDIR:-/tmp}/ruvel-$mode-failed.png" 2>/dev/null || true; exit 1; }
# xterm's sixel images are 800 x 480 at most unless told otherwise; scale 2 needs 1280 x 480.
TERM_XTERM_ARGS="-xrm XTerm*maxGraphicSize:1600x1000"
export TERM_XTERM_ARGS

# Finds the page in the screenshot: prints "x y" of its top left corner and whether everything
# else in the window, but the rows above `keep` pixels, is the window's background.
find_page() {  # scale keep
  python3 - "$work/vram" "$work/shot.gray" "$(identify -format '%w %h' "$work/shot.png")" "$1" "$2" <<'PY'
import sys
vram, shot = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
w, h = map(int, sys.argv[3].split())
s, keep = int(sys.argv[4]), int(sys.argv[5])
grey = [0, 0x55, 0xAA, 0xFF]
nearest = bytes(min(range(4), key=lambda i: abs(grey[i] - v)) for v in range(256))
want = [bytes((vram[y * 256 + x // 4] >> (2 * (x % 4))) & 3 for x in range(640) for _ in range(s))
        for y in range(240)]
def row(x, y):
    return shot[y * w + x:y * w + x + 640 * s].translate(nearest)
def at(x, y):
    return all(row(x, y + i) == want[i // s] for i in range(240 * s))
for oy in range(0, h - 240 * s + 1):
    for ox in range(0, min(8, w - 640 * s + 1)):
        if row(ox, oy) == want[0] and at(ox, oy):
            bg = shot[(h - 1) * w + w - 1]
            stale = sum(1 for y in range(keep, h) for x in range(w)
                        if not (ox <= x < ox + 640 * s and oy <= y < oy + 240 * s)
                        and not (x < 24 and oy + 240 * s <= y < oy + 240 * s + 40)  # the cursor
                        and abs(shot[y * w + x] - bg) > 64)
            print(ox, oy, stale)
            sys.exit(0)
print("none")
PY
}
# Every wait below is for an event, for at most a minute by the clock ($TERM_DEADLINE): the
# machine may be loaded. ruvel writes a page image at each key read (RUVEL_SNAPSHOT), so the
# N-th image says that it has drawn the page of its N-th wait and shown it.
fresh_pages() {
  rm -rf "$work/pages"
  mkdir "$work/pages"
  [ "$mode" != foot ] || [ "$(id -u)" != 0 ] || chmod 777 "$work/pages"  # foot runs as nobody
}
pause() {  # N: until ruvel has come to its N-th wait for a key
  term_until "$TERM_DEADLINE" test -e "$work/pages/$(printf %09d "$1").png" ||
    fail "ruvel did not come to wait $1"
}
# The terminal draws what it was sent in its own time, and not all at once (konsole can show
# the new picture before the old one has gone): a shot counts once the page is found in it and
# the next shot finds the same, the same place and the same pixels around it.
shoot() {  # until the page is found, twice alike: sets page to "x y stale"
  local end=$((SECONDS + TERM_DEADLINE)) last=none
  while :; do
    term_shot "$work/shot.png"
    convert "$work/shot.png" -colorspace Gray -depth 8 "gray:$work/shot.gray"
    page=$(find_page "$1" "$2")
    [ "$page" != none ] && [ "$page" = "$last" ] && return 0
    last=$page
    [ "$SECONDS" -lt "$end" ] || fail "$3: no region of the window matches the frame buffer at scale $1 (last: $page)"
    sleep 0.5
  done
}
tty_size_is() { [ "$(stty -F "$(cat "$work/tty")" size 2>/dev/null)" = "$2 $1" ]; }
size_is() {  # COLS ROWS: until the terminal's own size (its pty's) is that
  # mlterm under Xvfb keeps its pty's size as it was: there ruvel sees no resize to wait for.
  [ "$mode" != mlterm ] || return 0
  term_until "$TERM_DEADLINE" tty_size_is "$1" "$2" ||
    fail "the terminal's size did not become $1 x $2 ($(stty -F "$(cat "$work/tty")" size))"
}
wait_file() {  # FILE [SECS]: until FILE is not empty, for at most SECS (a minute)
  term_until "${2:-$TERM_DEADLINE}" test -s "$1"
}

# 1. Scale 1 on a clear window; shrunk at a wait, Enter, grown back, Space; Ctrl-C at the pause.
for i in $(seq 60); do printf 'line %s\r\n' "$i"; done > "$work/sixty.txt"
fresh_pages
term_start "$mode" 90x30 sh -c "tty > $work/tty; clear; RUVEL_VRAM=$work/vram RUVEL_SNAPSHOT=$work/pages $ruvel $work/sixty.txt; echo \$? > $work/status; exec sleep 600"
pause 1
shoot 1 0 "scale 1"
term_resize 90 8
size_is 90 8
term_keys Enter  # one more line, drawn in the short window
pause 2
term_resize 90 30
size_is 90 30
term_keys Space
# The earlier page's lines are 1-15, this one's 16-30: its frame buffer, once it is shown.
pause 3
shoot 1 0 "after a shrink and a regrow"
read -r _ y stale <<<"$page"
[ "$stale" -eq 0 ] || fail "after a shrink and a regrow: $stale pixels of something else outside the page"
term_keys C-c
wait_file "$work/status" || fail "ruvel did not end at Ctrl-C"
[ "$(cat "$work/status")" = 0 ] || fail "Ctrl-C at a pause: status $(cat "$work/status")"
term_stop

# 1b. Earlier output above the page. kitty, rewrapping at a resize, drops blank rows above the
# cursor and moves it up with them, so a page area it took for blank could move to the top.
# (Not in mlterm: under Xvfb the size of its terminal, as its pty has it, did not follow these.)
if [ "$mode" != mlterm ]; then
  fresh_pages
  term_start "$mode" 90x30 sh -c "tty > $work/tty; seq 5; RUVEL_VRAM=$work/vram RUVEL_SNAPSHOT=$work/pages $ruvel $work/sixty.txt; exec sleep 600"
  pause 1
  shoot 1 0 "earlier output above the page"
  waits=1
  read -r _ y0 ink0 <<<"$page"
  [ "$ink0" -gt 0 ] || fail "earlier output above the page: the output is not there"
  for step in "80 30 80 30 narrower" "90 24 90 30 wider and shorter, then as tall as before"; do
    read -r c1 r1 c2 r2 what <<<"$step"
    term_resize "$c1" "$r1"
    size_is "$c1" "$r1"
    term_resize "$c2" "$r2"
    size_is "$c2" "$r2"
    term_keys Space
    waits=$((waits + 1))
    pause "$waits"
    shoot 1 0 "after a resize at a wait, $what"
    read -r _ y ink <<<"$page"
    [ "$y" -eq "$y0" ] || fail "after a resize at a wait, $what: the page moved from y $y0 to $y"
    [ "$ink" -eq "$ink0" ] || fail "after a resize at a wait, $what: the output above the page changed ($ink0 pixels of it, now $ink)"
  done
  term_stop
fi

# 1c. Earlier output above the page, and 3 rounds at a wait to half as wide and 30 % as tall and
# back: the rows above the cursor go into the scrollback and come back as the window grows, and
# the next page comes in the same place, with the output kept above it. kitty brings rows back
# from its scrollback only with scrollback_fill_enlarged_window (by default it leaves them there,
# and the page is drawn at the top: the README says so). Not in mlterm, as in 1b.
if [ "$mode" != mlterm ]; then
  fresh_pages
  TERM_KITTY_ARGS="-o scrollback_fill_enlarged_window=yes" \
    term_start "$mode" 90x30 sh -c "tty > $work/tty; seq 5; RUVEL_VRAM=$work/vram RUVEL_SNAPSHOT=$work/pages $ruvel $work/sixty.txt; exec sleep 600"
  pause 1
  shoot 1 0 "earlier output above the page, before 3 rounds of shrinking"
  read -r _ y0 ink0 <<<"$page"
  # The rounds come faster than any program can answer them, ruvel held stopped meanwhile: a
  # heal built for one size that the terminal reads after the next resize lands elsewhere, and
  # no program can see that from its side. Continued, it heals once, at the size that stands.
  # (A heal at each size in turn is the earlier_output tests' shrink and regrow, with a wait.)
  # This window's ruvel, by its terminal: one of an earlier window may still be on its way out.
  tty=$(cat "$work/tty")
  viewer=$(pgrep -t "${tty#/dev/}" -x -f "$ruvel $work/sixty.txt") ||
    fail "1c: ruvel's process not found"
  kill -STOP "$viewer"
  term_until "$TERM_DEADLINE" grep -q '^State:[[:space:]]*T' "/proc/$viewer/status" ||
    fail "1c: ruvel did not stop"
  for _ in 1 2 3; do
    term_resize 45 9
    size_is 45 9
    term_resize 90 30
    size_is 90 30
  done
  kill -CONT "$viewer"
  term_keys Space
  pause 2
  shoot 1 0 "after 3 rounds of shrinking at a wait"
  read -r _ y ink <<<"$page"
  [ "$y" -eq "$y0" ] || fail "after 3 rounds of shrinking at a wait: the page moved from y $y0 to $y"
  [ "$ink" -eq "$ink0" ] || fail "after 3 rounds of shrinking at a wait: the output above the page changed ($ink0 pixels of it, now $ink)"
  term_stop
fi

# 2. Scale 2, the window full and the cursor on its last row; あ at the end wait.
printf 'one line\r\n' > "$work/short.txt"
rm -f "$work/status"
fresh_pages
term_start "$mode" 150x36 bash --norc --noprofile -c "seq 100; RUVEL_SCALE=2 RUVEL_VRAM=$work/vram RUVEL_SNAPSHOT=$work/pages $ruvel $work/short.txt; echo \$? > $work/status; echo after-the-run; stty -icanon min 0 time 10; dd bs=64 count=1 2>/dev/null > $work/left; echo done > $work/read; exec sleep 600"
pause 1
shoot 2 0 "scale 2, window full"
read -r _ y _ <<<"$page"
height=$(identify -format '%h' "$work/shot.png")
cell=$((height / 36))
# The page's area is its rows, the cursor's line the window's last: the page ends in the row
# above it, blank for the rest of that row.
[ $((height - (y + 480))) -ge "$cell" ] && [ $((height - (y + 480))) -lt $((2 * cell + cell / 2)) ] ||
  fail "window full: the page ends $((height - y - 480)) px above the window's bottom (a row is $cell px)"
# xdotool types a character that no key has by mapping a spare key to it first; a terminal
# that reads the key before it has seen the new mapping gets nothing at all. Type it again
# only then: once ruvel has taken it, its status is written, at once on any machine but one
# so loaded that 30 s pass first (then the second one's bytes would be left for the shell).
# foot's keys pass through cage's own keymap, where xdotool's made-up key for あ is no key at
# all; konsole, on a loaded machine, let all three tries of it go by unread. There a space ends
# the run instead (xterm, mlterm and kitty keep the multi-byte key's check).
key=あ want=130
case $mode in foot | konsole) key=" " want=32 ;; esac
for _ in 1 2 3; do
  term_type "$key"
  wait_file "$work/status" 30 && break
done
wait_file "$work/read" || fail "the shell did not carry on after the run (ruvel's status: $(cat "$work/status" 2>/dev/null || echo none))"
[ "$(cat "$work/status")" = "$want" ] || fail "'$key' at the end wait: status $(cat "$work/status"), want $want"
[ ! -s "$work/left" ] || fail "あ at the end wait left $(od -An -tx1 "$work/left") for the shell"
# The shell's lines come below the page, which stays as it was.
shoot 2 0 "after the run"
read -r _ y2 _ <<<"$page"
[ "$y2" -lt "$y" ] || fail "the shell's lines did not come below the page"
term_stop

# 3. xterm's own limit on sixel images (800 x 480 unless told otherwise), which it reports: scale
# 2 is asked for, and the page comes at scale 1, the largest that fits, not as nothing at all.
if [ "$mode" = xterm ]; then
  fresh_pages
  TERM_XTERM_ARGS="" term_start "$mode" 150x36 sh -c "RUVEL_SCALE=2 RUVEL_VRAM=$work/vram RUVEL_SNAPSHOT=$work/pages $ruvel $work/short.txt; exec sleep 600"
  pause 1
  shoot 1 0 "scale 2 asked, beyond xterm's limit"
  term_stop
fi
# 4. Alt+x at the end wait: the extended key (0, then its scan code: status 0), not a character
# (ø, which an eighth bit makes of x) nor ESC then x (27). The terminal's mode 1036 (Alt sends
# ESC), as DECRQM reports it, is the same after the run as before, and was reset before.
if [ "$mode" = xterm ] || [ "$mode" = mlterm ]; then
  cat >"$work/alt_mode.py" <<'PY'
import os, select, sys, termios, tty
fd = os.open("/dev/tty", os.O_RDWR)
saved = termios.tcgetattr(fd)
tty.setraw(fd)
os.write(fd, b"\x1b[?1036$p\x1b[c")  # the mode, then the device attributes to end the wait
answer = b""
while not answer.endswith(b"c") and select.select([fd], [], [], 60)[0]:
    answer += os.read(fd, 64)
termios.tcsetattr(fd, termios.TCSANOW, saved)
print(answer.split(b"$y")[0].split(b";")[-1].decode() if b"$y" in answer else "none")
PY
  # Ended by the key, and by SIGTERM at the wait: the mode comes back on both ways out.
  for way in key TERM; do
    rm -f "$work/status" "$work/alt-after" "$work/pid"
    fresh_pages
    term_start "$mode" 90x30 sh -c "python3 $work/alt_mode.py > $work/alt-before; sh -c 'echo \$\$ > $work/pid; RUVEL_VRAM=$work/vram RUVEL_SNAPSHOT=$work/pages exec $ruvel $work/short.txt'; echo \$? > $work/status; python3 $work/alt_mode.py > $work/alt-after; exec sleep 600"
    pause 1
    shoot 1 0 "before Alt+x or SIGTERM"  # the page is shown: the mode was asked for before it
    if [ "$way" = key ]; then
      xdotool key alt+x
      wait_file "$work/status" || fail "Alt+x did not end the run at the end wait"
      [ "$(cat "$work/status")" = 0 ] || fail "Alt+x at the end wait: status $(cat "$work/status"), want 0 (the extended key)"
    else
      kill -TERM "$(cat "$work/pid")"
      wait_file "$work/status" || fail "SIGTERM did not end the run"
    fi
    wait_file "$work/alt-after" || fail "the Alt mode was not read after the run ($way)"
    [ "$(cat "$work/alt-before")" = 2 ] || fail "Alt sends ESC: before the run the mode was '$(cat "$work/alt-before")', not reset (2)"
    [ "$(cat "$work/alt-after")" = "$(cat "$work/alt-before")" ] ||
      fail "Alt sends ESC, the run ended by $way: the mode was $(cat "$work/alt-before") before it and $(cat "$work/alt-after") after"
    term_stop
  done
fi

# 5. xterm at the size it opens at: the page as text, never a cut picture; enlarged at the wait,
# the picture whole and exact before any key; the line on standard error after the run.
if [ "$mode" = xterm ]; then
  rm -f "$work/status"
  fresh_pages
  term_start "$mode" default sh -c "tty > $work/tty; clear; RUVEL_VRAM=$work/vram RUVEL_SNAPSHOT=$work/pages $ruvel $work/sixty.txt 2> $work/err; echo \$? > $work/status; exec sleep 600"
  pause 1
  term_shot "$work/shot.png"
  width=$(identify -format '%w' "$work/shot.png")
  [ "$width" -lt 640 ] || fail "xterm at its own size: the window is $width pixels wide, not less than the picture"
  # Any rows of the picture's left part, as far as the window goes: none may be there.
  convert "$work/shot.png" -colorspace Gray -depth 8 "gray:$work/shot.gray"
  python3 - "$work/vram" "$work/shot.gray" "$(identify -format '%w %h' "$work/shot.png")" <<'PY' || fail "xterm at its own size: a cut picture"
import sys
vram, shot = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
w, h = map(int, sys.argv[3].split())
grey = [0, 0x55, 0xAA, 0xFF]
nearest = bytes(min(range(4), key=lambda i: abs(grey[i] - v)) for v in range(256))
cut = w - 8
want = [bytes((vram[y * 256 + x // 4] >> (2 * (x % 4))) & 3 for x in range(cut)) for y in range(240)]
for oy in range(0, h - 240 + 1):
    for ox in range(0, 8):
        if all(shot[(oy + y) * w + ox:(oy + y) * w + ox + cut].translate(nearest) == want[y] for y in range(240)):
            sys.exit(1)
PY
  term_resize 120 30
  size_is 120 30
  shoot 1 0 "xterm enlarged at the wait from its own size"
  term_keys C-c
  wait_file "$work/status" || fail "ruvel did not end at Ctrl-C"
  grep -q "window was too small for the picture" "$work/err" ||
    fail "no line on standard error about the window too small: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" = 1 ] || fail "more than one line on standard error: $(cat "$work/err")"
  term_stop
fi
echo "$mode: every check passed"
