// What a decoder of today's encodings (utf8.h, utf16.h, euc_jp.h) makes of one more byte: no
// character yet, or one or two Unicode values. Each decoder is fed a byte at a time, holds only
// the few bytes of a character that a read cut in two, and gives invalid_sequence for every
// sequence it can't read, once.
#pragma once

#include <cstdint>

// The value given for an invalid sequence: the text filter shows its stand-in there.
inline constexpr std::uint32_t invalid_sequence = 0xFFFFFFFF;

struct decoded {
    int count = 0;  // 0: the byte is part of a character not yet complete
    std::uint32_t values[2] = {0, 0};

    void add(std::uint32_t value) { values[count++] = value; }
};
