// The text screen: the frame buffer's layout, the 80 x 15 grid over it, and its cursor.
//
// The frame buffer is the 65,536 bytes of video memory. Scan line y starts at offset y * 256;
// the picture is scan lines 0-239, bytes 0-159 of each: 640 x 240 pixels at 2 bits a pixel,
// the leftmost pixel of a byte in its two lowest bits. Glyph pixels are written as 3, the
// background as 0. The cell at column c, row r has its top-left byte at r * 16 * 256 + c * 2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/services.h"

// The program's one global record. All zero at start.
struct screen_record {
    far_address dbcs_reader;      // glyph reader for double-byte characters, 16 x 16; 0:0 none
    far_address sbcs_reader;      // glyph reader for single-byte characters, 8 x 16; 0:0 none
    std::uint8_t glyph_buf[32];   // the glyph fetched last, top row first, bit 7 leftmost
    std::int16_t cursor_col;      // cursor column, 0 <= cursor_col < text_cols
    std::int16_t cursor_row;      // cursor row, 0 <= cursor_row < text_rows
    std::uint16_t cursor_offset;  // frame-buffer offset of the cursor cell's top-left byte
    std::int16_t text_rows;       // rows of the grid: 240 / cell_height
    std::int16_t text_cols;       // columns of the grid: 640 / cell_width
    std::int16_t cell_height;     // cell height in scan lines
    std::int16_t cell_width;      // width of a single-byte cell in pixels
};

// The record's layout is the machine's: fields in this order, at these offsets, no padding.
static_assert(offsetof(far_address, offset) == 0 && offsetof(far_address, segment) == 2);
static_assert(offsetof(screen_record, dbcs_reader) == 0);
static_assert(offsetof(screen_record, sbcs_reader) == 4);
static_assert(offsetof(screen_record, glyph_buf) == 8);
static_assert(offsetof(screen_record, cursor_col) == 40);
static_assert(offsetof(screen_record, cursor_row) == 42);
static_assert(offsetof(screen_record, cursor_offset) == 44);
static_assert(offsetof(screen_record, text_rows) == 46);
static_assert(offsetof(screen_record, text_cols) == 48);
static_assert(offsetof(screen_record, cell_height) == 50);
static_assert(offsetof(screen_record, cell_width) == 52);
static_assert(sizeof(screen_record) == 54);

extern screen_record screen_state;

// Frame-buffer bytes for the 16 four-pixel pieces of a glyph row (bit 3 of the index is the
// leftmost pixel): bit i of the index sets bits 7 - 2i and 6 - 2i of the byte.
extern const std::uint8_t nibble_expand[16];

// Sets the grid geometry for a cell of w x h pixels, then binds the double-byte glyph reader
// (2w x h) and after it the single-byte one (w x h). Doesn't touch the cursor or the frame
// buffer. REQUIRES: 0 < w, 0 < h <= 16.
void init_screen(std::int16_t w, std::int16_t h);

// Moves the cursor to column c, row r; a coordinate at or beyond its limit is ignored, one
// coordinate at a time. The offset is recomputed in every case. REQUIRES: c, r >= 0.
void set_cursor(std::int16_t c, std::int16_t r);

// Moves the cursor n cells right (n is 1 or 2). Past the right edge it goes to column 0 of the
// next row, and on the last row the grid scrolls instead.
void advance_cursor(std::int16_t n);

// Zeroes the cursor row from the cursor cell to the right edge, on all its scan lines.
void clear_row_tail();

// Moves the grid up one row and leaves the cursor at column 0 of the cleared last row. Only
// the picture bytes move: bytes 160-255 of a scan line and scan lines 240-255 stay as they are.
void scroll_up();

// Paints glyph_buf at the cursor cell, one cell wide for a code up to 0xFF and two for any
// other, then advances the cursor by as many cells.
void paint_glyph(std::uint16_t code);
