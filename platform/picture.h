// The picture in the frame buffer and its cells: the facts that the core, every platform and
// the tools share, each written here once.
//
// 640 x 240 pixels, 2 bits each: scan line y starts at offset y * 256 and holds 160 bytes, four
// pixels a byte with the leftmost pixel in the two lowest bits. The rest of the 65,536 bytes is
// never looked at. The text grid is 80 x 15 cells of 8 x 16 pixels; a double-byte character
// fills two, 16 x 16. Each pixel value 0-3 is drawn in its palette colour.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int picture_width = 640;      // pixels
inline constexpr int picture_height = 240;     // scan lines
inline constexpr int picture_row_bytes = 160;  // bytes of a scan line that hold pixels
inline constexpr int scan_line_bytes = 256;    // offset from one scan line to the next
inline constexpr int picture_bytes = picture_height * scan_line_bytes;  // from offset 0
inline constexpr int grid_cols = 80, grid_rows = 15;
// The bytes that begin a double-byte character and take the next byte, whatever it is, as its
// trail byte: 0x80-0x9F and 0xE0-0xFF, wider than Shift JIS proper (0x81-0x9F, 0xE0-0xFC).
inline constexpr bool is_lead_byte(int byte) {
    return (byte >= 0x80 && byte <= 0x9F) || byte >= 0xE0;
}
inline constexpr int cell_width = 8, cell_height = 16;
inline constexpr int wide_cell_width = 16;  // a double-byte character's two cells
// The bytes of a glyph, a row of cell_width / 8 or wide_cell_width / 8 bytes for each of its
// cell_height rows: 16 for a single-byte glyph, 32 for a double-byte one.
inline constexpr int narrow_glyph_bytes = cell_width / 8 * cell_height;
inline constexpr int wide_glyph_bytes = wide_cell_width / 8 * cell_height;

// The largest scale a picture is shown or written at: each pixel a 4 x 4 block.
inline constexpr int largest_scale = 4;

struct rgb_color {
    std::uint8_t r, g, b;
};

// The colours of frame-buffer values 0..3.
using color_palette = std::array<rgb_color, 4>;

// 0 dark to 3 light, evenly between.
inline constexpr color_palette default_palette = {
    {{0x00, 0x00, 0x00}, {0x55, 0x55, 0x55}, {0xAA, 0xAA, 0xAA}, {0xFF, 0xFF, 0xFF}}};

// Where a glyph's bitmap lies in its cell: its top-left pixel and its size.
struct glyph_box {
    int left, top;      // pixels from the cell's left edge and top row
    int width, height;  // pixels
};

// Whether the whole box lies inside a cell `width` pixels wide (cell_width or wide_cell_width)
// and cell_height rows high.
inline constexpr bool fits_cell(const glyph_box& box, int width) {
    return box.width >= 0 && box.height >= 0 && box.left >= 0 && box.top >= 0 &&
           box.left + box.width <= width && box.top + box.height <= cell_height;
}
