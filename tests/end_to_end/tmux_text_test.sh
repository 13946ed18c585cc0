#!/usr/bin/env bash
# Text mode end to end in a real terminal (tmux): after each key the pane shows the lines the
# paging rules put on the page, the page is left standing on exit with the cursor below it, and
# the terminal's settings are the same before and after, also after SIGTERM at a pause.
# Usage: tmux_text_test.sh RUVEL_BINARY
set -euo pipefail
ruvel=$(realpath "$1")
. "$(dirname "$0")/term.sh"
dir=$(mktemp -d)
trap 'term_stop; rm -rf "$dir"' EXIT

for i in $(seq -w 1 40); do printf 'line %s\r\n' "$i"; done > "$dir/forty.txt"
term_start tmux 100x30
pane() { term_text; }
# Until a row of the pane matches the regular expression. What a command prints is told from
# the command line itself, which the pane shows too (rewrapped at a narrow width, any word of
# it can start a row), by a pattern that the line's own words don't match.
pane_shows() { term_until "$TERM_DEADLINE" _pane_has "$1"; }
_pane_has() { term_text | grep -- "$1" >/dev/null; }
fail() { echo "FAIL: $*"; echo "--- pane:"; pane | cat -A | sed -n 1,30p; exit 1; }

# What rows 2-16 of the pane should hold (row 1 is the line the cursor was on after `clear`):
# the page's 15 rows, the lines numbered first..last
# then blank rows.
expect_page() {  # first last what
  local want="" n row
  for row in $(seq 0 14); do
    n=$(( $1 + row ))
    if [ "$n" -le "$2" ]; then want+="line $(printf %02d "$n")"$'\n'; else want+=$'\n'; fi
  done
  want=$(printf '%s' "$want")  # both without trailing newlines, as $( ) gives them
  local got="" end=$((SECONDS + TERM_DEADLINE))
  while [ "$SECONDS" -lt "$end" ]; do
    got=$(pane | sed -n '2,16p')
    [ "$got" = "$want" ] && return 0
    sleep 0.05
  done
  fail "$3: want lines $1-$2 on the page"
}

# `clear` leaves the cursor on the pane's first line; the page starts on the line below.
term_type "clear; stty -g > $dir/before; $ruvel $dir/forty.txt; echo status=\$?; stty -g > $dir/after"
term_keys Enter
expect_page 1 15 "first pause"
term_keys Space
expect_page 16 30 "after Space"
term_keys Enter
expect_page 17 31 "after Enter"
term_keys Space
expect_page 27 40 "end wait"
term_keys q
pane_shows "^status=113$" || true
[ "$(pane | sed -n '17p')" = "status=113" ] || fail "status line right below the page"
expect_page 27 40 "the page stands after exit"
term_until "$TERM_DEADLINE" test -s "$dir/after" || true
cmp -s "$dir/before" "$dir/after" || fail "terminal settings changed: $(cat "$dir/before") / $(cat "$dir/after")"

# A signal at a pause: SIGTERM, SIGHUP, SIGINT and SIGQUIT each leave the terminal's settings
# as they were and the page standing, with the cursor on the line below it (where the shell
# then says what ended the program, or prints the status). The commands run under sh, which
# carries on after a child that a signal ended, as an interactive bash would not after SIGINT.
# The inner sh writes its process id, the one to signal, and becomes ruvel.
cat > "$dir/signalled.sh" <<EOF
sh -c 'echo \$\$ > "$dir/pid"; exec "$ruvel" "$dir/forty.txt"'
echo status=\$?
stty -g > "$dir/after"
EOF
for sig in TERM HUP INT QUIT; do
  rm -f "$dir/after" "$dir/pid"
  term_type "clear; sh $dir/signalled.sh"
  term_keys Enter
  expect_page 1 15 "pause before SIG$sig"
  kill -"$sig" "$(cat "$dir/pid")" || fail "no ruvel to signal"
  term_until "$TERM_DEADLINE" test -s "$dir/after" || true
  code=$(( 128 + $(kill -l "$sig") ))
  below=$(pane | sed -n '17,18p' | tr '\n' ' ')
  case "$below" in
    "status=$code "* | *" status=$code ") ;;
    *) fail "SIG$sig: the status line right below the page (got: $below)" ;;
  esac
  expect_page 1 15 "the page stands after SIG$sig"
  cmp -s "$dir/before" "$dir/after" || fail "terminal settings changed after SIG$sig"
done

# A terminal resized smaller: the next show fits it, clipped and never wrapped. Lines of 100
# columns wrap at 80 on the page; the terminal shows each page row's first 40 columns.
for i in $(seq -w 1 40); do printf 'line %s %s\r\n' "$i" "$(printf '%.0sx' $(seq 92))"; done > "$dir/wide.txt"
term_type "clear; $ruvel $dir/wide.txt; echo wide-\$((6 * 7))"
term_keys Enter
term_wait "line 08 " || fail "the wide file's first page"
term_resize 40 12  # tmux has resized the pane, and ruvel has its SIGWINCH, when this returns
term_keys Enter
want=""
# At the second pause the page's 15 rows alternate a line's first 80 columns and its last 20;
# the 11 rows that fit show the bottom of the page.
end=$((SECONDS + TERM_DEADLINE))
while [ "$SECONDS" -lt "$end" ]; do
  got=$(term_text | sed -n '2,11p')
  rows=$(printf '%s\n' "$got" | grep -c . || true)
  long=$(printf '%s\n' "$got" | awk 'length > 40' | wc -l)
  [ "$rows" -ge 10 ] && [ "$long" -eq 0 ] && printf '%s\n' "$got" | grep '^line 09 x\{32\}$' >/dev/null && break
  sleep 0.05
done
printf '%s\n' "$got" | grep '^line 09 x\{32\}$' >/dev/null || fail "after the resize: rows clipped to 40 columns"
[ "$(printf '%s\n' "$got" | awk 'length > 40' | wc -l)" -eq 0 ] || fail "after the resize: a row wider than 40"
# Widened again at that wait: tmux rejoins rows that filled the narrow width, unless each was
# ended where it was drawn; no row may then hold two of the page's rows.
# (tmux has reflowed the pane when resize-window returns.)
term_resize 100 30
! term_text | grep '.line [0-9]' >/dev/null || fail "widened at a wait: rows of the page joined"
term_keys C-c
pane_shows "^wide-42$" || fail "ruvel did not end at Ctrl-C"

# Resizes at a wait heal: the next page is drawn whole, 15 rows again once the window allows,
# just above the cursor's line, with no row of an earlier page anywhere else on the screen, and
# the shell's next line below it. The pane's rows that hold "line NN" must be exactly the
# page's, in order, one after the other, with the cursor's row (or the status) under them.
expect_only_page() {  # first last what
  local got want="" n
  for n in $(seq "$1" "$2"); do want+="line $(printf %02d "$n")"$'\n'; done
  want=$(printf '%s' "$want")
  local end=$((SECONDS + TERM_DEADLINE))
  while [ "$SECONDS" -lt "$end" ]; do
    got=$(term_text | grep -n '^line ' || true)
    if [ "$(printf '%s\n' "$got" | cut -d: -f2-)" = "$want" ]; then
      local first_row last_row
      # Without a pipe into head: under pipefail, a writer that head has left gets SIGPIPE.
      first_row=${got%%:*}
      last_row=${got##*$'\n'}
      last_row=${last_row%%:*}
      [ $((last_row - first_row)) -eq $(($2 - $1)) ] && return 0
    fi
    sleep 0.05
  done
  fail "$3: want only lines $1-$2, as one page, on the screen"
}
term_resize 100 30
term_type "clear; $ruvel $dir/forty.txt; echo status=\$?"
term_keys Enter
expect_only_page 1 15 "before the resizes"
# A resize's SIGWINCH has come to ruvel when term_resize returns, before any key after it.
term_resize 100 8        # shorter than the page, at a wait
term_keys Enter          # a page drawn at 7 rows
term_wait "line 16" || fail "the page drawn in 8 rows"
term_resize 100 30       # and the window as tall as before
term_keys Space
expect_only_page 17 31 "shrunk, a key, regrown, then a page"
term_resize 40 30        # narrower, and wider again, with no key between
term_resize 100 30
term_keys Space
expect_only_page 27 40 "narrowed and widened at a wait, then the end wait"
term_keys q
pane_shows "^status=113$" || true
last=$(term_text | grep -n '^line 40$' | cut -d: -f1)
# The page's last row is the blank grid row under line 40; the shell's line comes right after.
[ "$(term_text | sed -n "$((last + 2))p")" = "status=113" ] || fail "after the resizes: the status line right below the page"

# A key of several bytes at the end wait (あ in UTF-8): nothing of it is left for the shell.
term_type "clear; $ruvel $dir/forty.txt; echo status=\$?; read -r -t 1 rest; echo \"left=[\$rest]\""
term_keys Enter
expect_only_page 1 15 "first pause"
term_keys Space Space
term_wait "line 40" || fail "the end wait"
term_type "あ"
term_keys Enter
pane_shows '^left=\[[^$]*\]$' || true
term_text | grep '^status=130$' >/dev/null || fail "あ at the end wait: want status 130 (0x82)"
term_text | grep '^left=\[\]$' >/dev/null || fail "あ at the end wait: bytes of it were left for the shell"
# Boxes solid as text: tmux draws the East Asian ambiguous characters (─ │ ① × …) one column wide,
# where the page gives them two, and says so when ruvel asks (a ─ written and the cursor's
# position read back). A horizontal line or leader (─ ━ …) is then drawn as two of itself, a box piece with a line
# to its right as itself and that line, anything else as itself and a space: the box's lines
# join, and its columns stay where the page has them.
{
  printf '\x84\xa1\x84\x9f\x84\x9f\x84\xa6\x84\x9f\x84\x9f\x84\xa2\r\n'  # ┌──┬──┐
  printf '\x84\xa0    \x84\xa0    \x84\xa0\r\n'                          # │    │    │
  printf '\x84\xa5\x84\x9f\x84\x9f\x84\xa9\x84\x9f\x84\x9f\x84\xa7\r\n'  # ├──┼──┤
  printf '\x84\xa4\x84\x9f\x84\x9f\x84\xa8\x84\x9f\x84\x9f\x84\xa3\r\n'  # └──┴──┘
  printf '\x84\xac\x84\xaa\x84\xaa\x84\xad\r\n'                          # ┏━━┓
  printf '\x87\x40\x81\x7e\x81\x63\r\n'                                  # ①×…
} > "$dir/box.txt"
box_want='┌─────┬─────┐
│     │     │
├─────┼─────┤
└─────┴─────┘
┏━━━━━┓
① × ……'
term_type "clear; $ruvel $dir/box.txt; echo status=\$?"
term_keys Enter
end=$((SECONDS + TERM_DEADLINE))
while :; do
  got=$(term_text | sed -n '2,7p')
  [ "$got" = "$box_want" ] && break
  [ "$SECONDS" -lt "$end" ] || fail "a box as text: want
$box_want"
  sleep 0.05
done
term_keys q
pane_shows "^status=113$" || fail "the box's run did not end"

echo "tmux text mode: all checks passed"
