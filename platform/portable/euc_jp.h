// EUC-JP into Unicode values, through CP932's table: the text filter's decoder.
#pragma once

#include <cstdint>

#include "platform/portable/code_tables.h"
#include "platform/portable/decoding.h"
#include "platform/portable/shift_jis.h"

// ASCII as itself; two bytes 0xA1-0xFE a JIS X 0208 row and cell (rows 85-94, the user-defined
// ones, the private use area from U+E000 as glibc's EUC-JP-MS converter has them, which is where
// CP932's user-defined area lies too); 0x8E and a byte 0xA1-0xDF a half-width katakana; 0x8F
// and two bytes a JIS X 0212 character, which CP932 lacks. A code CP932 has no character for is
// an invalid sequence, and so is a sequence that ends short (the byte that ended it starts
// afresh).
class euc_jp_decoder {
  public:
    decoded take(std::uint8_t byte) {
        decoded out;
        if (needed_ > 0) {
            if (byte >= 0xA1 && byte <= high_) {
                if (--needed_ > 0) return out;  // the second byte of JIS X 0212
                out.add(character(byte));
                return out;
            }
            needed_ = 0;
            out.add(invalid_sequence);
        }
        if (byte < 0x80) {
            out.add(byte);
            return out;
        }
        first_ = byte;
        if (byte == kana) {
            needed_ = 1;
            high_ = 0xDF;
        } else if (byte == jis0212 || (byte >= 0xA1 && byte <= 0xFE)) {
            needed_ = byte == jis0212 ? 2 : 1;
            high_ = 0xFE;
        } else {
            out.add(invalid_sequence);
        }
        return out;
    }
    bool pending() const { return needed_ > 0; }

    // The Unicode value of JIS X 0208 row and cell, as EUC-JP gives it, or 0.
    static std::uint32_t unicode_of_jis(int row, int cell) {
        if (row >= first_user_row) {
            return user_defined_first + static_cast<std::uint32_t>((row - first_user_row) * 94) +
                   static_cast<std::uint32_t>(cell - 1);
        }
        return unicode_of(shift_jis_of_jis(row, cell));
    }

  private:
    static constexpr std::uint8_t kana = 0x8E;     // a half-width katakana follows
    static constexpr std::uint8_t jis0212 = 0x8F;  // a JIS X 0212 character (two bytes) follows
    static constexpr int first_user_row = 85;

    std::uint32_t character(std::uint8_t last) const {
        std::uint32_t value = 0;
        if (first_ == kana) {
            value = unicode_of(last);
        } else if (first_ != jis0212) {
            value = unicode_of_jis(first_ - 0xA0, last - 0xA0);
        }
        return value != 0 ? value : invalid_sequence;
    }

    std::uint8_t first_ = 0;
    int needed_ = 0;
    std::uint8_t high_ = 0xFE;
};
