// Asking the terminal what it can do (terminal_query.cpp).
#pragma once

// What one start-up round trip asks; the device attributes always end it.
struct terminal_questions {
    bool graphics = false;        // the cell size (CSI 16 t) and sixel in the device attributes
    bool graphics_limit = false;  // then, of a terminal that said sixel, its largest sixel image
    bool alt_key = false;         // whether Alt sends ESC (DECRQM of mode 1036)
    bool ambiguous_width = false;  // how wide it draws ─ (written where the cursor is, then erased)
};

struct terminal_answers {
    bool answered = false;  // the device attributes came back in time
    bool sixel = false;     // ... and list 4, sixel graphics
    int cell_height = 0;    // pixels a text row, from CSI 16 t; 0 if not told
    int cell_width = 0;     // pixels a text column, from CSI 16 t; 0 if not told
    int graphics_width = 0,
        graphics_height = 0;  // the largest sixel image (XTSMGRAPHICS); 0: not told
    // Mode 1036, Alt sends ESC, as DECRPM reports it: 1 set, 2 reset, 3 and 4 set and reset
    // for good, 0 unknown to the terminal or not told.
    int alt_sends_escape = 0;
    int ambiguous_width = 0;  // columns the terminal gives ─: 1 or 2; 0 if not told
    int cursor_row = 0;       // the cursor's row when asked, from the top, 1-based; 0 if not told
};

// The largest scale up to wanted at which the 640 x 240 picture fits a sixel image of at most
// width x height pixels; wanted when no limit was told (0), and 1 when not even that fits.
int sixel_scale_that_fits(int wanted, int width, int height);

// Asks the terminal on out_fd, whose answers come in through the key input, what asked says,
// and its device attributes, waiting for their answer at most timeout_ms; then, if
// asked.graphics_limit and it said sixel, for its largest sixel image, waiting as long again. A
// terminal that doesn't say sixel is never sent that query. Keys typed meanwhile stay in the key
// input, in order. REQUIRES: keys come from that same terminal.
terminal_answers query_terminal(int out_fd, int timeout_ms, const terminal_questions& asked);

// The cursor's row (1-based, from the top) as the terminal reports it (CSI 6 n, ended by the
// device attributes), waiting at most timeout_ms; 0 if it doesn't say. Keys typed meanwhile stay
// in the key input, in order. REQUIRES: keys come from that same terminal.
int query_cursor_row(int out_fd, int timeout_ms);
