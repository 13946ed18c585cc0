// The glyph readers of the fonts compiled into the binary (embedded_fonts.cpp).
#pragma once

#include <cstdint>

// The readers of the fonts compiled into the binary: 0 when the font has the glyph, 1 when
// dest got the missing-glyph box instead.
std::uint16_t read_embedded_double_byte(std::uint16_t cx, std::uint8_t* dest);
std::uint16_t read_embedded_single_byte(std::uint16_t cx, std::uint8_t* dest);

// Makes the embedded single-byte reader draw Shinonome's ISO 8859-1 font (a backslash at 0x5C,
// a tilde at 0x7E) instead of its JIS X 0201 one (a yen sign, an overline).
void use_embedded_ascii_font(bool ascii);

// Makes the embedded single-byte reader draw today's glyphs, for text converted from today's
// encodings (text_filter.h): 0x5C and 0x7E as the ISO 8859-1 font's backslash and tilde, and
// the JIS X 0201 font's yen sign and overline at 0xA0 and 0x7F, codes CP932 leaves empty.
void use_todays_single_byte_glyphs(bool todays);
