// Terminal graphics: the 640 x 240 picture of the frame buffer as a sixel image or as kitty
// graphics commands, ready to be written to a terminal.
//
// Both encoders read the picture only: bytes 0-159 of scan lines 0-239, scan line y at offset
// y * 256, four 2-bit pixels a byte with the leftmost pixel in the two lowest bits. The rest of
// the 65,536 bytes is never looked at. Each pixel value 0-3 is drawn in its palette colour.
// They are pure: the output depends on the arguments alone, and nothing but `out` is allocated.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct rgb_color {
    std::uint8_t r, g, b;
};

// The colour of frame-buffer values 0..3.
using page_palette = std::array<rgb_color, 4>;

// Appends one complete sixel image (DCS ... ST) of the picture, each pixel drawn as a
// scale x scale block: 640 * scale x 240 * scale pixels, every one of them painted, so that the
// image drawn over an older one replaces it completely. The four colour registers 0-3 hold the
// palette in percent, rounded to the nearest. The cursor is left where the terminal's sixel mode
// leaves it. REQUIRES: vram points to 65,536 readable bytes; 1 <= scale <= 4.
void encode_sixel(const std::uint8_t* vram, const page_palette& palette, int scale,
                  std::string& out);

// Appends the kitty graphics commands that transmit the picture, scaled by scale on both axes
// (640 * scale x 240 * scale pixels), as image image_id with placement id 1 and show it at the
// cursor without moving the cursor (C=1), replacing any earlier image and placement with those
// ids in place. Responses are suppressed (q=2). The payload is a PNG with a 2-bit palette,
// base64 in chunks of at most 4096 bytes, m=1 on every chunk but the last. zlib works in some
// 180 KB of stack (on the heap only if a zlib version should need more; std::bad_alloc if even
// that fails). REQUIRES: vram points to 65,536 readable bytes; 1 <= scale <= 4; image_id != 0.
void encode_kitty(const std::uint8_t* vram, const page_palette& palette, int scale,
                  std::uint32_t image_id, std::string& out);

// Writes n in decimal at p and returns the end; at most 10 characters. For the encoders, which
// write into space they have reserved.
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
