// The missing-glyph box (services.h): what a character without a glyph looks like.
#include <cstring>

#include "platform/services.h"

void fill_missing_glyph(std::uint16_t code, std::uint8_t* dest) {
    // A dotted outline one pixel in from the cell's edges: plainly a box, and unlike any
    // character of the fonts (their own boxes are solid).
    const int width = code <= 0xFF ? 8 : 16, row_bytes = width / 8;
    std::memset(dest, 0, 32);
    for (int y = 1; y <= 14; ++y) {
        for (int x = 1; x <= width - 2; ++x) {
            const bool edge = y == 1 || y == 14 || x == 1 || x == width - 2;
            if (edge && (x + y) % 2 == 0) {
                dest[y * row_bytes + x / 8] =
                    static_cast<std::uint8_t>(dest[y * row_bytes + x / 8] | 0x80 >> (x % 8));
            }
        }
    }
}
