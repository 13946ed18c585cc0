// The glyph readers of the fonts compiled into the binary: Shinonome 16 x 16 for JIS X 0208,
// reached from Shift JIS arithmetically, with the CP932 extension font for the rest of CP932;
// Shinonome 8 x 16 for the single-byte codes, JIS X 0201 or ISO 8859-1.
#include "platform/portable/embedded_fonts.h"

#include <cstring>

#include "platform/picture.h"
#include "platform/portable/font_tables.h"
#include "platform/portable/shift_jis.h"
#include "platform/services.h"

namespace {

// Where the glyph of a double-byte code lies: in JIS X 0208 from Shinonome, else among what
// CP932 adds to it from the extension font; null when neither font has it.
const unsigned char* find_double_byte_glyph(std::uint16_t cx) {
    const int slot = jis0208_slot(cx);
    if (slot >= 0 && has_glyph(shinonome_jis0208, static_cast<std::uint32_t>(slot))) {
        return glyph_rows(shinonome_jis0208, static_cast<std::uint32_t>(slot));
    }
    const long extra = sparse_slot(cp932_extension, cx);
    if (extra >= 0) return glyph_rows(cp932_extension, static_cast<std::uint32_t>(extra));
    return nullptr;
}

// The glyph of each double-byte code, found at its first read and kept: a page of text asks
// for the same few hundred codes again and again. no_glyph marks a code that neither font has.
// Untouched memory until a code is read, so start-up doesn't pay for it.
const unsigned char* double_byte_glyphs[65536];
const unsigned char no_glyph[1] = {0};

}  // namespace

std::uint16_t read_embedded_double_byte(std::uint16_t cx, std::uint8_t* dest) {
    const unsigned char* rows = double_byte_glyphs[cx];
    if (rows == nullptr) {
        rows = find_double_byte_glyph(cx);
        if (rows == nullptr) rows = no_glyph;
        double_byte_glyphs[cx] = rows;
    }
    if (rows == no_glyph) {
        fill_missing_glyph(cx, dest);
        return 1;
    }
    std::memcpy(dest, rows, wide_glyph_bytes);
    return 0;
}

namespace {
const packed_font* single_byte_font = &shinonome_jis0201;
bool todays_glyphs = false;

// Where today's glyphs take a single-byte code's glyph from, or null for the font's own.
const unsigned char* todays_glyph(std::uint16_t cx) {
    if (!todays_glyphs || single_byte_font != &shinonome_jis0201) return nullptr;
    switch (cx) {
        case 0x5C:
        case 0x7E: return glyph_rows(shinonome_iso8859, cx);
        case 0xA0: return glyph_rows(shinonome_jis0201, 0x5C);  // the yen sign
        case 0x7F: return glyph_rows(shinonome_jis0201, 0x7E);  // the overline
        default: return nullptr;
    }
}
}  // namespace

void use_todays_single_byte_glyphs(bool todays) { todays_glyphs = todays; }

void use_embedded_ascii_font(bool ascii) {
    single_byte_font = ascii ? &shinonome_iso8859 : &shinonome_jis0201;
}

std::uint16_t read_embedded_single_byte(std::uint16_t cx, std::uint8_t* dest) {
    if (const unsigned char* rows = todays_glyph(cx)) {
        std::memcpy(dest, rows, narrow_glyph_bytes);
        return 0;
    }
    // CH is 0 for every single-byte character; a code with CH set has no glyph here.
    if (cx > 0xFF || !has_glyph(*single_byte_font, cx)) {
        fill_missing_glyph(static_cast<std::uint16_t>(cx & 0xFF), dest);
        return 1;
    }
    std::memcpy(dest, glyph_rows(*single_byte_font, cx), narrow_glyph_bytes);
    return 0;
}
