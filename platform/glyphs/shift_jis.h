// Shift JIS arithmetic shared by the font readers.
#pragma once

#include <cstdint>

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
