// The picture in the frame buffer, as everything that shows it reads it.
//
// 640 x 240 pixels, 2 bits each: scan line y starts at offset y * 256 and holds 160 bytes, four
// pixels a byte with the leftmost pixel in the two lowest bits. The rest of the 65,536 bytes is
// never looked at. The text grid is 80 x 15 cells of 8 x 16 pixels. Each pixel value 0-3 is
// drawn in its palette colour.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int picture_width = 640;      // pixels
inline constexpr int picture_height = 240;     // scan lines
inline constexpr int picture_row_bytes = 160;  // bytes of a scan line that hold pixels
inline constexpr int scan_line_bytes = 256;    // offset from one scan line to the next
inline constexpr int picture_bytes = picture_height * scan_line_bytes;  // from offset 0
inline constexpr int grid_cols = 80, grid_rows = 15;
inline constexpr int cell_width = 8, cell_height = 16;

struct rgb_color {
    std::uint8_t r, g, b;
};

// The colours of frame-buffer values 0..3.
using color_palette = std::array<rgb_color, 4>;

// 0 dark to 3 light, evenly between.
inline constexpr color_palette default_palette = {
    {{0x00, 0x00, 0x00}, {0x55, 0x55, 0x55}, {0xAA, 0xAA, 0xAA}, {0xFF, 0xFF, 0xFF}}};
