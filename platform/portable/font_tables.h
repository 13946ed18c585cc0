// Glyph tables packed from the committed BDF fonts at build time (tools/fontpack.cpp).
//
// A table holds `slots` glyphs of `height` rows, `row_bytes` bytes a row, top row first, bit 7
// of each byte the leftmost pixel. Slot s is the glyph at glyphs + s * height * row_bytes; bit
// s % 8 of present[s / 8] says whether the font has it. Where `codes` is not null the table is
// sparse: codes[s] is the character code of slot s, in ascending order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/portable/code_tables.h"

struct packed_font {
    const unsigned char* glyphs;   // slots glyphs, one after the other
    const unsigned char* present;  // one bit a slot: the font has this glyph
    const std::uint16_t* codes;    // sparse tables: the code of each slot, ascending; else null
    std::uint32_t slots;           // number of slots
    std::uint8_t row_bytes;        // bytes a glyph row: 1 or 2
    std::uint8_t height;           // glyph rows
};

inline bool has_glyph(const packed_font& font, std::uint32_t slot) {
    return slot < font.slots && (font.present[slot / 8] >> (slot % 8) & 1) != 0;
}

inline const unsigned char* glyph_rows(const packed_font& font, std::uint32_t slot) {
    return font.glyphs + static_cast<std::size_t>(slot) * font.height * font.row_bytes;
}

// Shinonome 16-dot gothic, JIS X 0208: slot (row - 1) * 94 + (cell - 1), 16 x 16.
extern const packed_font shinonome_jis0208;
// Shinonome 8 x 16, JIS X 0201 (0x5C is the yen sign): slot = byte.
extern const packed_font shinonome_jis0201;
// Shinonome 8 x 16, ISO 8859-1 (0x5C is the backslash, 0x7E the tilde): slot = byte.
extern const packed_font shinonome_iso8859;
// The CP932 characters outside JIS X 0208 (NEC row 13, the NEC-selected and the IBM
// extensions), 16 x 16, sparse by Shift JIS code: data/fonts/cp932ext16.bdf.
extern const packed_font cp932_extension;

// The slot of code in a sparse table, or -1.
inline long sparse_slot(const packed_font& font, std::uint16_t code) {
    return find_sorted(font.codes, font.slots, code);
}
