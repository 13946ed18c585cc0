// UTF-8's first bytes, the one reading of them that the key decoder and the text filter share.
#pragma once

#include <cstdint>

// The first byte b of a UTF-8 sequence: how many bytes follow it (needed), the range the next
// one must lie in (no overlong forms, no surrogates, nothing above U+10FFFF; every later one is
// 0x80-0xBF), and the bits of the value it carries. False for a byte that starts none, ASCII
// included.
inline bool utf8_lead(std::uint8_t b, int& needed, std::uint8_t& low, std::uint8_t& high,
                      std::uint32_t& value) {
    low = 0x80;
    high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        value = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        needed = 2;
        value = b & 0x0Fu;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        needed = 3;
        value = b & 0x07u;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    return true;
}
