// The missing-glyph box (services.h): what a character without a glyph looks like.
#include <array>
#include <cstring>

#include "platform/picture.h"
#include "platform/services.h"

namespace {

// The boxes, single-byte then double-byte: a dotted outline one pixel in from the cell's edges,
// plainly a box and unlike any character of the fonts (their own boxes are solid). Made once,
// at compile time: a file of codes without glyphs asks for one at every code.
using glyph_rows = std::array<std::uint8_t, wide_glyph_bytes>;
constexpr std::array<glyph_rows, 2> make_missing_boxes() {
    std::array<glyph_rows, 2> boxes{};
    for (int kind = 0; kind < 2; ++kind) {
        const int width = kind == 0 ? cell_width : wide_cell_width, row_bytes = width / 8;
        for (int y = 1; y <= cell_height - 2; ++y) {
            for (int x = 1; x <= width - 2; ++x) {
                const bool edge = y == 1 || y == cell_height - 2 || x == 1 || x == width - 2;
                if (edge && (x + y) % 2 == 0) {
                    auto& byte = boxes[kind][static_cast<std::size_t>(y * row_bytes + x / 8)];
                    byte = static_cast<std::uint8_t>(byte | 0x80 >> (x % 8));
                }
            }
        }
    }
    return boxes;
}
constexpr std::array<glyph_rows, 2> missing_boxes = make_missing_boxes();

}  // namespace

void fill_missing_glyph(std::uint16_t code, std::uint8_t* dest) {
    std::memcpy(dest, missing_boxes[code <= 0xFF ? 0 : 1].data(), wide_glyph_bytes);
}
