// The glyph readers of the fonts compiled into the binary: Shinonome 16 x 16 for JIS X 0208,
// reached from Shift JIS arithmetically, and Shinonome 8 x 16 for JIS X 0201.
#include <cstring>

#include "platform/font_tables.h"
#include "platform/host.h"
#include "platform/shift_jis.h"

std::uint16_t read_embedded_double_byte(std::uint16_t cx, std::uint8_t* dest) {
    const int slot = jis0208_slot(cx);
    if (slot < 0 || !has_glyph(shinonome_jis0208, static_cast<std::uint32_t>(slot))) {
        fill_missing_glyph(cx, dest);
        return 1;
    }
    std::memcpy(dest, glyph_rows(shinonome_jis0208, static_cast<std::uint32_t>(slot)), 32);
    return 0;
}

std::uint16_t read_embedded_single_byte(std::uint16_t cx, std::uint8_t* dest) {
    // CH is 0 for every single-byte character; a code with CH set has no glyph here.
    if (cx > 0xFF || !has_glyph(shinonome_jis0201, cx)) {
        fill_missing_glyph(static_cast<std::uint16_t>(cx & 0xFF), dest);
        return 1;
    }
    std::memcpy(dest, glyph_rows(shinonome_jis0201, cx), 16);
    return 0;
}
