// Shift JIS and JIS X 0208's rows and cells, both ways: for the font readers, which find a
// glyph by its JIS slot, and for the text filter, which gives EUC-JP's JIS codes in Shift JIS.
#pragma once

#include <cstdint>

// The Shift JIS code of JIS row and cell (1-94 each). Rows 95-114 (lead bytes 0xF0-0xF9) are
// CP932's user-defined area.
inline std::uint16_t shift_jis_of_jis(int row, int cell) {
    const int lead = (row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0);
    const int trail = row % 2 == 1 ? cell + 0x3F + (cell >= 64 ? 1 : 0) : cell + 0x9E;
    return static_cast<std::uint16_t>(lead << 8 | trail);
}

// The JIS X 0208 slot, (row - 1) * 94 + (cell - 1), of a double-byte Shift JIS code, or -1
// when the code lies outside JIS X 0208's lead and trail ranges (the user-defined area
// 0xF040-0xF9FC included).
inline int jis0208_slot(std::uint16_t code) {
    const int lead = code >> 8, trail = code & 0xFF;
    int row_pair;
    if (lead >= 0x81 && lead <= 0x9F) {
        row_pair = lead - 0x81;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        row_pair = lead - 0xC1;
    } else {
        return -1;
    }
    if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return -1;
    // Trail bytes 0x40-0x9E are the odd row of the pair, 0x9F-0xFC the even one.
    int row = row_pair * 2 + 1, cell;
    if (trail >= 0x9F) {
        ++row;
        cell = trail - 0x9E;
    } else {
        cell = trail - (trail > 0x7F ? 0x40 : 0x3F);
    }
    return (row - 1) * 94 + (cell - 1);
}
