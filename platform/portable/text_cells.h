// Reading the frame buffer back as text: each 8 x 16 cell is recognised from the pixels it holds,
// never from the file's bytes.
//
// - Two cells whose 64 bytes are exactly a double-byte glyph of the font service's 16 x 16
//   reader are that character, two columns wide.
// - A cell that is exactly a single-byte glyph of the 8 x 16 reader is that character
//   (half-width katakana U+FF61-U+FF9F; 0x5C and 0x7E as the font draws them).
// - A cell of zero bytes is a space.
// - Any other cell (an earlier screen's pixels, the missing-glyph box, the left half of a
//   character cut off at the right edge) is a braille character whose dots stand for its 4 x 4
//   blocks of pixels: a dot where any pixel of the block is not 0.
#pragma once

#include <cstdint>
#include <string>

#include "platform/picture.h"

struct text_cell {
    std::uint32_t codepoint;  // U+0020 for a blank cell; 0 for the right half of a wide character
    std::uint8_t columns;     // 1, 2 for a double-byte character, 0 for its right half
};

// Says how the single-byte reader draws 0x5C and 0x7E: as the yen sign and the overline of
// JIS X 0201 (the default), or as the backslash and the tilde of ASCII.
void set_single_byte_font_is_ascii(bool ascii);

// Says that the single-byte reader draws today's glyphs (embedded_fonts.h): the backslash and
// the tilde at 0x5C and 0x7E, the yen sign and the overline at 0xA0 and 0x7F.
void set_todays_single_byte_glyphs(bool todays);

// Recognises the 80 cells of grid row row (0-14) of vram. The first call learns the glyphs of
// the font service's readers. REQUIRES: vram points to 65,536 bytes; 0 <= row < 15.
void recognize_row(const std::uint8_t* vram, int row, text_cell (&cells)[grid_cols]);

// Appends codepoint to out as UTF-8. REQUIRES: codepoint <= 0x10FFFF, not a surrogate.
void append_utf8(std::uint32_t codepoint, std::string& out);

// Whether a terminal gives codepoint two columns (East Asian Wide or Fullwidth).
bool is_wide_codepoint(std::uint32_t codepoint);
