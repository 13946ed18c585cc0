// Expected frame-buffer bytes, worked out from the layout rules rather than from the code under
// test: a glyph row's 4-pixel pieces become bytes whose pixel j (bits 2j, 2j+1) is 3 where the
// piece's pixel j (bit 3 - j) is set; the cell at column c, row r starts at r * 16 * 256 + c * 2.
#pragma once

#include <cstdint>
#include <vector>

namespace rules {

constexpr std::uint8_t expand(unsigned piece) {
    std::uint8_t byte = 0;
    for (int j = 0; j < 4; ++j) {
        if (piece >> (3 - j) & 1) byte = static_cast<std::uint8_t>(byte | 3 << (2 * j));
    }
    return byte;
}

inline std::uint16_t cell_offset(int col, int row) {
    return static_cast<std::uint16_t>(row * 16 * 256 + col * 2);
}

// The frame bytes of one scan line of a glyph: 2 for a single-byte row, 4 for a double-byte one.
inline std::vector<std::uint8_t> row_bytes(std::uint8_t left, int width_bytes = 1,
                                           std::uint8_t right = 0) {
    std::vector<std::uint8_t> out{expand(left >> 4), expand(left & 15)};
    if (width_bytes == 2) {
        out.push_back(expand(right >> 4));
        out.push_back(expand(right & 15));
    }
    return out;
}

// Reads the glyph row that a frame byte pair shows back, or -1 if the pair holds pixels other
// than 0 and 3 (not painted by the viewer).
inline int glyph_row_of(std::uint8_t a, std::uint8_t b) {
    for (int g = 0; g < 256; ++g) {
        if (expand(g >> 4) == a && expand(g & 15) == b) return g;
    }
    return -1;
}

}  // namespace rules
