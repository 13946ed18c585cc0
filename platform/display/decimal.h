// Numbers in escape sequences, for the encoders, which write into space they have reserved.
#pragma once

#include <cstdint>

// Writes n in decimal at p and returns the end; at most 10 characters.
inline char* put_decimal(char* p, std::uint32_t n) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0) *p++ = digits[--count];
    return p;
}
