// Showing the frame buffer in a terminal: the text cells or the graphics, in an area below the
// line the cursor was on when the first page was shown, redrawn in place from then on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/settings.h"

// How pages are shown; decided at the first show, when there is a page.
enum class shown_as { nothing, sixel, kitty, text };

// Takes the display settings and the terminal on out_fd. Writes nothing: the terminal is
// touched only once there is a page to show.
void start_display(const settings& config, int out_fd);

// Shows the frame buffer now, if pages are shown. The first show picks the way (asking the
// terminal when it must, for at most about 150 ms) and makes room for the page. Writes one
// frame in one write, only if the picture changed since the last show.
void show_page();

// For slow drawing: shows the page when drawing has gone on for 50 ms since the last key read
// and the last show is 100 ms old. Cheap to call often.
void show_page_while_drawing();

// Drawing starts again: a key was just read.
void note_key_read();

// Milliseconds on a clock that only goes forward.
long long monotonic_ms();

// --- terminal_query.cpp --------------------------------------------------------------------
struct terminal_answers {
    bool answered = false;  // the device attributes came back in time
    bool sixel = false;     // ... and list 4, sixel graphics
    int cell_height = 0;    // pixels a text row, from CSI 16 t; 0 if not told
};

// Asks the terminal on out_fd, whose answers come in through the key input, for its device
// attributes and cell size, and waits for the answer at most timeout_ms. Keys typed meanwhile
// stay in the key input, in order. REQUIRES: keys come from that same terminal.
terminal_answers query_terminal(int out_fd, int timeout_ms);

// --- terminal_frames.cpp -------------------------------------------------------------------
// The terminal's size as a frame is built for it.
struct terminal_geometry {
    int cols = 80, rows = 24;  // text cells
    int cell_height = 16;      // pixels a text row
};

// Rows of the terminal that the page takes in each way.
int page_rows(shown_as kind, const terminal_geometry& size, int scale);

// Appends the escape sequences and text that redraw the text cells of vram in an area of
// area_rows terminal rows whose last row is just above the cursor, and leave the cursor there
// again: only the grid rows whose text differs from shown (one string a row, empty for never
// shown) are rewritten, and shown is brought up to date. Rows past the terminal's width are
// clipped, never wrapped; when area_rows < 15 the area shows the bottom rows of the grid.
void append_text_frame(const std::uint8_t* vram, int area_rows, int cols,
                       std::vector<std::string>& shown, std::string& out);

// Appends one row of recognised text cells as the terminal should get it, at most cols columns
// and without its trailing blanks. Returns the columns it fills.
int append_text_row(const std::uint8_t* vram, int row, int cols, std::string& out);
