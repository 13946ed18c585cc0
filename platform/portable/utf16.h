// UTF-16 into Unicode values: the text filter's decoder, in either byte order.
#pragma once

#include <cstdint>

#include "platform/portable/decoding.h"

enum class byte_order { little_endian, big_endian, from_mark };

// A surrogate pair is one character; a surrogate without its other half is an invalid
// sequence, and a unit after a lone high surrogate starts afresh. from_mark: the order of a byte
// order mark at the start (FE FF big-endian), else little-endian. The mark itself is U+FEFF,
// which the text filter drops at the start.
class utf16_decoder {
  public:
    explicit utf16_decoder(byte_order order) : order_(order) {}

    decoded take(std::uint8_t byte) {
        decoded out;
        if (!have_byte_) {
            first_byte_ = byte;
            have_byte_ = true;
            return out;
        }
        have_byte_ = false;
        if (order_ == byte_order::from_mark) {
            order_ = first_byte_ == 0xFE && byte == 0xFF ? byte_order::big_endian
                                                         : byte_order::little_endian;
        }
        const std::uint32_t unit = order_ == byte_order::big_endian
                                       ? static_cast<std::uint32_t>(first_byte_ << 8 | byte)
                                       : static_cast<std::uint32_t>(byte << 8 | first_byte_);
        if (high_ != 0) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out.add(0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
                high_ = 0;
                return out;
            }
            high_ = 0;
            out.add(invalid_sequence);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high_ = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.add(invalid_sequence);
        } else {
            out.add(unit);
        }
        return out;
    }
    bool pending() const { return have_byte_ || high_ != 0; }

  private:
    byte_order order_;
    bool have_byte_ = false;
    std::uint8_t first_byte_ = 0;
    std::uint32_t high_ = 0;  // a high surrogate waiting for its low one
};
