// The cell's rule for a BDF font's boxes, written from the rule rather than from the code under
// test (glyphs/font_bounds.cpp), for the tests and the fuzz target that hold the BDF box scan
// to it.
//
// FONT_ASCENT and FONT_DESCENT are at least 0 and add up to at most 16; each glyph's box, its
// top row at FONT_ASCENT - (y + height) and its left column at x, lies inside the cell of 8 or
// 16 x 16 pixels (a box of no pixels included).
#pragma once

#include <vector>

// A glyph's BBX: width, height, and the x and y offsets of its lower-left corner.
struct bdf_box {
    long long w, h, x, y;
};

// Whether a font of that ascent and descent, with these glyph boxes, fits a cell `width` (8 or
// 16) pixels wide.
inline bool bdf_boxes_fit_cell(long long ascent, long long descent,
                               const std::vector<bdf_box>& boxes, int width) {
    if (ascent < 0 || descent < 0 || ascent + descent > 16) return false;
    for (const bdf_box& b : boxes) {
        const long long top = ascent - (b.y + b.h);
        if (b.w < 0 || b.h < 0 || b.x < 0 || top < 0 || b.x + b.w > width || top + b.h > 16) {
            return false;
        }
    }
    return true;
}
