// UTF-8: the one reading of its first bytes that the key decoder and the text filter share,
// and the text filter's decoder.
#pragma once

#include <cstdint>

#include "platform/portable/decoding.h"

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

// UTF-8 into Unicode values, strictly: a sequence that ends short is one invalid sequence, and
// the byte that ended it starts afresh.
class utf8_decoder {
  public:
    decoded take(std::uint8_t byte) {
        decoded out;
        if (needed_ > 0) {
            if (byte >= low_ && byte <= high_) {
                low_ = 0x80;
                high_ = 0xBF;
                value_ = value_ << 6 | (byte & 0x3Fu);
                if (--needed_ == 0) out.add(value_);
                return out;
            }
            needed_ = 0;
            out.add(invalid_sequence);
        }
        if (byte < 0x80) {
            out.add(byte);
        } else if (!utf8_lead(byte, needed_, low_, high_, value_)) {
            out.add(invalid_sequence);
        }
        return out;
    }
    bool pending() const { return needed_ > 0; }

  private:
    std::uint32_t value_ = 0;
    int needed_ = 0;
    std::uint8_t low_ = 0x80, high_ = 0xBF;
};
