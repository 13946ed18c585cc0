// Asking the terminal what it can do (terminal_query.cpp).
#pragma once

struct terminal_answers {
    bool answered = false;  // the device attributes came back in time
    bool sixel = false;     // ... and list 4, sixel graphics
    int cell_height = 0;    // pixels a text row, from CSI 16 t; 0 if not told
    int graphics_width = 0,
        graphics_height = 0;  // the largest sixel image (XTSMGRAPHICS); 0: not told
};

// The largest scale up to wanted at which the 640 x 240 picture fits a sixel image of at most
// width x height pixels; wanted when no limit was told (0), and 1 when not even that fits.
int sixel_scale_that_fits(int wanted, int width, int height);

// Asks the terminal on out_fd, whose answers come in through the key input, for its device
// attributes and cell size, waiting for the answer at most timeout_ms; then, if graphics_limit
// and it said sixel, for its largest sixel image, waiting as long again. A terminal that doesn't
// say sixel is never sent that query. Keys typed meanwhile stay in the key input, in order.
// REQUIRES: keys come from that same terminal.
terminal_answers query_terminal(int out_fd, int timeout_ms, bool graphics_limit);
