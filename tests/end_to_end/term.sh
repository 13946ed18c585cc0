# shellcheck shell=bash
# A program in a real terminal, for the end-to-end tests and the screenshots: a headless tmux
# session of a fixed size on a private socket, or a terminal for X on an X server of its own
# (Xvfb on a free display): `xterm -ti vt340`, mlterm and konsole, which draw sixel, kitty, which
# draws kitty graphics, stterm (st), zutty and rxvt-unicode (urxvt), which draw text only, and
# foot, a Wayland terminal that draws sixel, in cage on X. Source this file, then:
#   term_start tmux|xterm|mlterm|kitty|konsole|stterm|zutty|urxvt|foot COLSxROWS CMD...
#                          start CMD in a fresh terminal (one at a time); for xterm, a size of
#                          `default` starts it as a user does, with no geometry and no font
#                          (80 x 24 cells of 6 x 13 pixels: 484 pixels wide)
#   term_keys KEY...       keys by tmux's names: Enter Space Escape C-c q ...
#   term_type TEXT         TEXT typed as it stands
#   term_text              the screen's text, one line a row (tmux)
#   term_wait TEXT [SECS]  wait until a row of the screen holds TEXT (tmux; default a minute)
#   term_until SECS CMD... run CMD every 0.05 s until it succeeds, for at most SECS by the clock
# Every wait is for an event, with a deadline long enough for a loaded machine (a minute): a
# test may be slow when the machine is, and fails only when the program is wrong.
#   term_resize COLS ROWS  a new size (tmux: returns once the pane's terminal has it; for X,
#                          the window resized to that many cells)
#   term_shot FILE.png     a screenshot of the terminal's window (X)
#   term_stop              end the terminal and everything it started (call it on exit)
#   term_work MODE         a work folder in $work, removed at exit with term_stop (foot as root:
#                          open to nobody, with $ruvel copied there)
# Where no X server can start, term_start says why and exits with 77, which ctest reports as a
# skip. Everything the terminal uses lives in "$TERM_DIR", removed by term_stop.
# Facts about the terminals that this works around:
# - tmux: a session of a fixed size needs window-size manual, set after the session exists (in
#   a config file it stops tmux 3.3a's server); capture-pane drops trailing blanks.
# - xterm ignores the synthetic events of `xdotool key --window`: the window is focused and
#   plain keys are sent. A plain xterm, without -ti vt340, drops sixel images without a word.
# - kitty needs OpenGL: under Xvfb it runs on Mesa's software renderer (LIBGL_ALWAYS_SOFTWARE=1),
#   with no config of the user's (--config NONE). It sets WINDOWID, as xterm and mlterm do.
#   TERM_KITTY_ARGS adds options of its own (-o name=value ...).
# - Without a window manager, `xdotool windowsize --usehints` resizes a window in cells.
# - konsole reads its settings from a folder of the harness's own (XDG_CONFIG_HOME and
#   XDG_DATA_HOME): a profile of the font and size, no scroll bar, and a window with no menu
#   bar, tab bar or tool bars, so that the window is the terminal's cells and a margin. Without
#   a D-Bus session it says so on stderr and runs. It sets WINDOWID and KONSOLE_VERSION.
# - zutty finds its font by file name under /usr/share/fonts and draws with OpenGL (Mesa's
#   software renderer, as kitty). stterm's and zutty's keys come through xdotool as xterm's do.
# - foot runs in cage, a Wayland compositor of one window, on cage's X11 backend: cage's output
#   is a window of the X server, its screenshots are foot's pixels, its keys go to foot, and a
#   resize of it is foot's resize (foot fills the output). cage refuses to run as root, so for
#   root it runs as nobody, and TERM_DIR is open to it; the command must be one nobody can run.
#   Its window starts at cage's own size: the cell size comes from foot's first pty size, and
#   the window is then made the cells asked for.
# - rxvt-unicode: no scroll bar (+sb), a font through Xft; on a shrink it keeps the top rows and
#   moves the cursor to the last row. It sets WINDOWID.

TERM_SKIP=77
TERM_DEADLINE=${TERM_DEADLINE:-60}

term_until() {  # SECS CMD...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}

# A test's work folder in $work, removed with the terminal at exit. For foot as root, which runs
# as nobody, the folder is open to it and $ruvel becomes a copy in it that nobody can run.
term_work() {  # mode
  work=$(mktemp -d)
  trap 'term_stop; rm -rf "$work"' EXIT
  if [ "$1" = foot ] && [ "$(id -u)" = 0 ]; then
    chmod 777 "$work"
    cp "$ruvel" "$work/ruvel"
    ruvel=$work/ruvel
  fi
}

term_start() {  # mode COLSxROWS CMD...
  _term_mode=$1
  local size=$2
  shift 2
  _term_cols=${size%x*} _term_rows=${size#*x}
  TERM_DIR=$(mktemp -d "${TMPDIR:-/tmp}/term.XXXXXX")
  # UTF-8 out of the program inside, as a user's terminal would take it.
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  case $_term_mode in
    tmux) _term_need tmux && _term_tmux_start "$@" ;;
    xterm | mlterm | kitty | konsole | stterm | zutty | urxvt)
      _term_need Xvfb "$_term_mode" xdotool import && _term_x_start "$@" ;;
    foot) _term_need Xvfb cage foot xdotool import && _term_x_start "$@" ;;
    *) echo "term_start: no terminal named '$_term_mode' (tmux, xterm, mlterm, kitty, konsole, stterm, zutty, urxvt or foot)" >&2; return 2 ;;
  esac
}

# A missing tool is a failure, not a skip: tools/install-deps.sh test installs them all.
_term_need() {
  local c
  for c; do
    command -v "$c" >/dev/null || { echo "$c is not installed (tools/install-deps.sh test installs it)" >&2; return 1; }
  done
}

_term_tmux() { tmux -S "$TERM_DIR/tmux.sock" "$@"; }

_term_tmux_start() {
  [ $# -gt 0 ] || set -- bash --norc --noprofile
  _term_tmux -f /dev/null new-session -d -x "$_term_cols" -y "$_term_rows" "$@"
  _term_tmux set-option -g status off >/dev/null
  _term_tmux set-option -g window-size manual >/dev/null
  _term_server=$(_term_tmux display-message -p '#{pid}')
}

# An X server on a free display (it writes the number it took), then the terminal on it,
# running the command after writing its window's id: the window exists once the id is there.
_term_x_start() {
  [ $# -gt 0 ] || set -- bash --norc --noprofile
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$TERM_DIR/display" 2>"$TERM_DIR/xvfb.log" &
  _term_xvfb=$!
  term_until "$TERM_DEADLINE" _term_has_line_or_ended "$TERM_DIR/display" "$_term_xvfb" || true
  if ! grep -q . "$TERM_DIR/display"; then
    echo "no X server could start, so $_term_mode can't run here: $(tail -n1 "$TERM_DIR/xvfb.log" 2>/dev/null)"
    exit "$TERM_SKIP"
  fi
  DISPLAY=":$(head -n1 "$TERM_DIR/display")"
  export DISPLAY
  printf '%s\n' "$@" >"$TERM_DIR/cmd"
  # shellcheck disable=SC2016  # expanded by the shell inside the terminal
  local inner=(sh -c 'stty size >"$0/size"; echo "$WINDOWID" >"$0/wid"; exec "$@"' "$TERM_DIR" "$@")
  # shellcheck disable=SC2016
  # foot: the command starts only once the window has the size asked for (_term_cage_size).
  [ "$_term_mode" != foot ] ||
    inner=(sh -c 'tty >"$0/pty"; echo cage >"$0/wid"; while [ ! -e "$0/sized" ]; do sleep 0.1; done; exec "$@"' "$TERM_DIR" "$@")
  case $_term_mode in
    xterm)
      if [ "$size" = default ]; then
        xterm -ti vt340 ${TERM_XTERM_ARGS:-} -e "${inner[@]}" 2>"$TERM_DIR/xterm.log" &
      else
        xterm -ti vt340 -geometry "${_term_cols}x${_term_rows}+0+0" -fa "${TERM_FONT:-DejaVu Sans Mono}" \
        -fs "${TERM_FONT_SIZE:-11}" ${TERM_XTERM_ARGS:-} -e "${inner[@]}" 2>"$TERM_DIR/xterm.log" &
      fi ;;
    mlterm)
      mlterm --geometry "${_term_cols}x${_term_rows}+0+0" -w "${TERM_FONT_SIZE:-15}" --sb=false ${TERM_MLTERM_ARGS:-} -e "${inner[@]}" 2>"$TERM_DIR/xterm.log" & ;;
    kitty)
      LIBGL_ALWAYS_SOFTWARE=1 kitty --config NONE -o "font_family=${TERM_FONT:-DejaVu Sans Mono}" \
        -o "font_size=${TERM_FONT_SIZE:-11}" -o "initial_window_width=${_term_cols}c" \
        -o "initial_window_height=${_term_rows}c" -o remember_window_size=no \
        -o window_padding_width=0 -o enable_audio_bell=no -o confirm_os_window_close=0 ${TERM_KITTY_ARGS:-} \
        "${inner[@]}" 2>"$TERM_DIR/xterm.log" & ;;
    konsole)
      _term_konsole_settings
      XDG_CONFIG_HOME="$TERM_DIR/config" XDG_DATA_HOME="$TERM_DIR/data" XDG_CACHE_HOME="$TERM_DIR/cache" \
        XDG_RUNTIME_DIR="$TERM_DIR/run" konsole --separate --nofork --hide-menubar --hide-tabbar \
        -e "${inner[@]}" 2>"$TERM_DIR/xterm.log" & ;;
    stterm)
      stterm -g "${_term_cols}x${_term_rows}+0+0" -f "${TERM_FONT:-DejaVu Sans Mono}:size=${TERM_FONT_SIZE:-11}" \
        -e "${inner[@]}" 2>"$TERM_DIR/xterm.log" & ;;
    urxvt)
      urxvt -geometry "${_term_cols}x${_term_rows}+0+0" -fn "xft:${TERM_FONT:-DejaVu Sans Mono}:size=${TERM_FONT_SIZE:-11}" \
        +sb -e "${inner[@]}" 2>"$TERM_DIR/xterm.log" & ;;
    zutty)
      LIBGL_ALWAYS_SOFTWARE=1 zutty -font "${TERM_ZUTTY_FONT:-DejaVuSansMono}" -fontsize "${TERM_FONT_SIZE:-15}" \
        -geometry "${_term_cols}x${_term_rows}" -quiet -e "${inner[@]}" 2>"$TERM_DIR/xterm.log" & ;;
    foot)
      mkdir -p "$TERM_DIR/run"
      chmod 700 "$TERM_DIR/run"
      local as=()
      if [ "$(id -u)" = 0 ]; then
        chmod 777 "$TERM_DIR"
        chown 65534:65534 "$TERM_DIR/run"
        as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
      fi
      HOME="$TERM_DIR" XDG_CONFIG_HOME="$TERM_DIR" XDG_RUNTIME_DIR="$TERM_DIR/run" WLR_BACKENDS=x11 \
        WLR_RENDERER=pixman "${as[@]}" cage -d -- foot -o "font=${TERM_FONT:-DejaVu Sans Mono}:size=${TERM_FONT_SIZE:-11}" \
        "${inner[@]}" 2>"$TERM_DIR/xterm.log" & ;;
  esac
  _term_xterm=$!
  term_until "$TERM_DEADLINE" _term_has_line_or_ended "$TERM_DIR/wid" "$_term_xterm" || true
  grep -q . "$TERM_DIR/wid" 2>/dev/null || { echo "$_term_mode did not start: $(cat "$TERM_DIR/xterm.log")" >&2; return 1; }
  _term_window=$(cat "$TERM_DIR/wid")
  if [ "$size" = default ]; then  # the cells the terminal chose
    read -r _term_rows _term_cols <"$TERM_DIR/size"
  fi
  [ "$_term_mode" != foot ] || _term_cage_size || return 1
  local geometry
  geometry=$(xdotool getwindowgeometry "$_term_window" | sed -n 's/.*Geometry: //p')
  _term_cell_w=$((${geometry%x*} / _term_cols)) _term_cell_h=$((${geometry#*x} / _term_rows))
  _term_border_w=$((${geometry%x*} - _term_cols * _term_cell_w))
  _term_border_h=$((${geometry#*x} - _term_rows * _term_cell_h))
  # No window manager gives it the focus; keys go to the focused window.
  term_until "$TERM_DEADLINE" xdotool windowfocus --sync "$_term_window" 2>/dev/null && return 0
  echo "$_term_mode's window could not be focused" >&2
  return 1
}

# cage's window, made as many of foot's cells as asked for. foot starts at a size of its own and
# then takes cage's, so the cell size is what the last size foot took tells, and the window is
# resized by it until foot has the cells asked for (a cell's width less a pixel to spare, as
# foot leaves the rest of the window blank at the right and the bottom).
_term_cage_size() {
  # The one window on the X server, cage's output: a child of the root window, without a name.
  _term_window=$(xdotool search --maxdepth 1 --name '' | grep -vx "$(xdotool search --maxdepth 0 --name '')" | sed -n 1p)
  [ -n "$_term_window" ] || { echo "cage's window is not there: $(cat "$TERM_DIR/xterm.log")" >&2; return 1; }
  local pty geometry size w h i deadline=$((SECONDS + 60))
  pty=$(cat "$TERM_DIR/pty")
  geometry=$(xdotool getwindowgeometry "$_term_window" | sed -n 's/.*Geometry: //p')
  w=${geometry%x*} h=${geometry#*x}
  while size=$(stty -F "$pty" size) && [ "$size" != "$_term_rows $_term_cols" ]; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "foot did not become $_term_cols x $_term_rows: $size" >&2; return 1; }
    w=$((_term_cols * (w / ${size#* }) + w / ${size#* } - 1)) h=$((_term_rows * (h / ${size% *}) + h / ${size% *} - 1))
    xdotool windowsize "$_term_window" "$w" "$h"
    for i in $(seq 50); do  # until foot takes a new size
      [ "$(stty -F "$pty" size)" != "$size" ] && break
      sleep 0.1
    done
  done
  touch "$TERM_DIR/sized"
}

# konsole's profile (font, size, no scroll bar, no "Size: 90 x 30" hint over the window after a
# resize, which a shot would take for the page's stale pixels) and its window without bars. State is the
# window's layout as konsole saves it (Qt's saveState), with both tool bars hidden.
_term_konsole_settings() {
  mkdir -p "$TERM_DIR/config" "$TERM_DIR/data/konsole" "$TERM_DIR/cache" "$TERM_DIR/run"
  chmod 700 "$TERM_DIR/run"
  cat >"$TERM_DIR/data/konsole/term.profile" <<EOF
[General]
Name=term
Parent=FALLBACK/
TerminalColumns=$_term_cols
TerminalRows=$_term_rows
ShowTerminalSizeHint=false

[Appearance]
Font=${TERM_FONT:-DejaVu Sans Mono},${TERM_FONT_SIZE:-11},-1,5,50,0,0,0,0,0

[Scrolling]
ScrollBarPosition=2
HighlightScrolledLines=false
EOF
  cat >"$TERM_DIR/config/konsolerc" <<'EOF'
[Desktop Entry]
DefaultProfile=term.profile

[MainWindow]
MenuBar=Disabled
ToolBarsMovable=Disabled
State=AAAA/wAAAAD9AAAAAQAAAAAAAAAAAAAAAPwCAAAAAvsAAAAiAFEAdQBpAGMAawBDAG8AbQBtAGEAbgBkAHMARABvAGMAawAAAAAA/////wAAATcA////+wAAABwAUwBTAEgATQBhAG4AYQBnAGUAcgBEAG8AYwBrAAAAAAD/////AAAA5gD///8AAAM1AAACHgAAAAQAAAAEAAAACAAAAAj8AAAAAQAAAAIAAAACAAAAFgBtAGEAaQBuAFQAbwBvAGwAQgBhAHIAAAAAAP////8AAAAAAAAAAAAAABwAcwBlAHMAcwBpAG8AbgBUAG8AbwBsAGIAYQByAAAAAKD/////AAAAAAAAAAA=

[TabBar]
TabBarVisibility=AlwaysHideTabBar
EOF
}

# Whether FILE has a line, or process PID has ended (and so never will write one).
_term_has_line_or_ended() { grep -q . "$1" 2>/dev/null || ! kill -0 "$2" 2>/dev/null; }

# tmux's key names, also for xterm: xdotool calls Enter Return, Space space and C-c ctrl+c.
term_keys() {
  local k
  if [ "$_term_mode" = tmux ]; then _term_tmux send-keys "$@"; return; fi
  for k in "$@"; do
    case $k in
      Enter) k=Return ;;
      Space) k=space ;;
      C-?) k=ctrl+${k#C-} ;;
    esac
    xdotool key "$k"
  done
}

term_type() {
  if [ "$_term_mode" = tmux ]; then _term_tmux send-keys -l "$1"; else xdotool type "$1"; fi
}

term_text() { _term_tmux capture-pane -p -S 0 -E $((_term_rows - 1)); }

term_wait() {  # TEXT [SECS]
  term_until "${2:-$TERM_DEADLINE}" _term_shows "$1"
}
# grep reads to the end (no -q): under pipefail, a writer that grep -q has left gets SIGPIPE,
# and a match would count as none.
_term_shows() { term_text | grep -F -- "$1" >/dev/null; }

term_resize() {
  _term_rows=$2
  if [ "$_term_mode" = tmux ]; then
    # tmux resizes the pane's terminal later in its own loop: once that terminal has the new
    # size, the program in it has had its SIGWINCH, before any key sent after this.
    _term_tmux resize-window -x "$1" -y "$2"
    term_until "$TERM_DEADLINE" _term_pane_size_is "$1" "$2"
    return
  fi
  if [ "$_term_mode" = xterm ]; then
    xdotool windowsize --usehints "$_term_window" "$1" "$2"
  else  # no size hints: cells as measured at the start, and the same border
    xdotool windowsize "$_term_window" $(($1 * _term_cell_w + _term_border_w)) \
      $(($2 * _term_cell_h + _term_border_h))
  fi
}

_term_pane_size_is() {
  [ "$(stty -F "$(_term_tmux display-message -p '#{pane_tty}')" size 2>/dev/null)" = "$2 $1" ]
}

term_shot() { import -window "$_term_window" "$1"; }

_term_gone() { ! kill -0 "$1" 2>/dev/null; }

# Ends the terminal and waits until it has gone, so that a next one starts clean.
term_stop() {
  [ -n "${TERM_DIR:-}" ] || return 0
  local pids="" p
  if [ "$_term_mode" = tmux ]; then
    _term_tmux kill-server 2>/dev/null || true
    pids=${_term_server:-}
  else
    kill ${_term_xterm:-} ${_term_xvfb:-} 2>/dev/null || true
    pids="${_term_xterm:-} ${_term_xvfb:-}"
  fi
  for p in $pids; do
    term_until "$TERM_DEADLINE" _term_gone "$p" || true
  done
  rm -rf "$TERM_DIR"
  TERM_DIR=""
}
