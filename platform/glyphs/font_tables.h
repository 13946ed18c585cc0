// Glyph tables packed from the committed BDF fonts at build time (tools/fontpack.cpp).
//
// A table holds `slots` glyphs of `height` rows, `row_bytes` bytes a row, top row first, bit 7
// of each byte the leftmost pixel. Slot s is the glyph at glyphs + s * height * row_bytes; bit
// s % 8 of present[s / 8] says whether the font has it. Where `codes` is not null the table is
// sparse: codes[s] is the character code of slot s, in ascending order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

// Where key is among count keys in ascending order, or -1.
template <typename Key>
long find_sorted(const Key* keys, std::uint32_t count, Key key) {
    const Key* end = keys + count;
    const Key* at = std::lower_bound(keys, end, key);
    return at != end && *at == key ? at - keys : -1;
}

// The slot of code in a sparse table, or -1.
inline long sparse_slot(const packed_font& font, std::uint16_t code) {
    return find_sorted(font.codes, font.slots, code);
}

// A table of keys in ascending order and the value of each.
template <typename Key, typename Value>
struct sorted_table {
    const Key* keys;
    const Value* values;
    std::uint32_t count;
};

// The value of key in table, or 0 if it has none.
template <typename Key, typename Value>
Value value_of(const sorted_table<Key, Value>& table, Key key) {
    const long at = find_sorted(table.keys, table.count, key);
    return at >= 0 ? table.values[at] : 0;
}

// Character codes and their Unicode values, in ascending order of code.
using code_to_unicode = sorted_table<std::uint16_t, std::uint32_t>;

// Every CP932 character outside the user-defined area: single-byte codes (0x20-0x7E,
// 0xA1-0xDF) and double-byte ones, from data/cp932_to_unicode.txt. 0x5C and 0x7E are listed
// as the backslash and the tilde, whatever a font draws there.
extern const code_to_unicode cp932_unicode;

// The Unicode value of a CP932 code, or 0 if it has none.
inline std::uint32_t unicode_of(std::uint16_t code) { return value_of(cp932_unicode, code); }

// Unicode characters and their JIS X 0213 codes, plane << 15 | row byte << 8 | cell byte, in
// ascending order of character.
using unicode_to_jis = sorted_table<std::uint32_t, std::uint16_t>;

// The CP932 characters that JIS X 0213 has, from data/unicode_to_jisx0213.txt.
extern const unicode_to_jis jisx0213_of_unicode;

// The JIS X 0213 code of a Unicode character, or 0.
inline std::uint16_t jis_of(std::uint32_t unicode) {
    return value_of(jisx0213_of_unicode, unicode);
}
