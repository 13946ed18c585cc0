// Placing a bitmap font's glyph in its cell, the same for the fonts packed at build time
// (tools/fontpack.cpp) and the user's fonts (user_fonts.cpp).
//
// A cell is cell_height rows of cell_width or wide_cell_width pixels (picture.h), top row first,
// a byte a row for each 8 pixels, bit 7 of each byte the leftmost pixel. A glyph's bitmap stands on
// the font's baseline, `ascent` rows below the top of the cell.
#pragma once

#include <cstdint>

#include "platform/picture.h"

// The box of a bitmap width x height whose left edge is left pixels right of the origin and
// whose top row is above_baseline rows above the baseline.
inline glyph_box place_glyph(int ascent, int left, int above_baseline, int width, int height) {
    return {left, ascent - above_baseline, width, height};
}

// Sets pixel (x, y) of the box in a cell `width` pixels wide. REQUIRES: fits_cell(box, width),
// 0 <= x < box.width, 0 <= y < box.height.
inline void set_glyph_pixel(std::uint8_t* cell, int width, const glyph_box& box, int x, int y) {
    const int px = box.left + x;
    cell[(box.top + y) * (width / 8) + px / 8] |= static_cast<std::uint8_t>(0x80 >> (px % 8));
}
