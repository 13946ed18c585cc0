// The glyph readers of the fonts compiled into the binary: Shinonome 16 x 16 for JIS X 0208,
// reached from Shift JIS arithmetically, with the CP932 extension font for the rest of CP932;
// Shinonome 8 x 16 for the single-byte codes, JIS X 0201 or ISO 8859-1.
#include "platform/glyphs/embedded_fonts.h"

#include <cstring>

#include "platform/glyphs/font_tables.h"
#include "platform/glyphs/shift_jis.h"
#include "platform/picture.h"
#include "platform/services.h"

std::uint16_t read_embedded_double_byte(std::uint16_t cx, std::uint8_t* dest) {
    // JIS X 0208 from Shinonome; what CP932 adds to it from the extension font.
    const int slot = jis0208_slot(cx);
    if (slot >= 0 && has_glyph(shinonome_jis0208, static_cast<std::uint32_t>(slot))) {
        std::memcpy(dest, glyph_rows(shinonome_jis0208, static_cast<std::uint32_t>(slot)),
                    wide_glyph_bytes);
        return 0;
    }
    const long extra = sparse_slot(cp932_extension, cx);
    if (extra >= 0) {
        std::memcpy(dest, glyph_rows(cp932_extension, static_cast<std::uint32_t>(extra)),
                    wide_glyph_bytes);
        return 0;
    }
    fill_missing_glyph(cx, dest);
    return 1;
}

namespace {
const packed_font* single_byte_font = &shinonome_jis0201;
}

void use_embedded_ascii_font(bool ascii) {
    single_byte_font = ascii ? &shinonome_iso8859 : &shinonome_jis0201;
}

std::uint16_t read_embedded_single_byte(std::uint16_t cx, std::uint8_t* dest) {
    // CH is 0 for every single-byte character; a code with CH set has no glyph here.
    if (cx > 0xFF || !has_glyph(*single_byte_font, cx)) {
        fill_missing_glyph(static_cast<std::uint16_t>(cx & 0xFF), dest);
        return 1;
    }
    std::memcpy(dest, glyph_rows(*single_byte_font, cx), narrow_glyph_bytes);
    return 0;
}
