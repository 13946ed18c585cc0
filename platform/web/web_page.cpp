// What the page asks of the platform besides running the viewer: the picture in the palette's
// colours, each row as the text cells recognise it, the palette setting checked as RUVEL_PALETTE
// is, and a key of the browser as the PC's bytes.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/picture.h"
#include "platform/portable/key_decoder.h"
#include "platform/portable/pc_keys.h"
#include "platform/portable/settings.h"
#include "platform/portable/text_cells.h"
#include "platform/services.h"

namespace {

color_palette palette = default_palette;

std::uint32_t rgba(const rgb_color& c) {
    // ImageData is bytes R, G, B, A: little-endian, so A is the top byte of the word.
    return 0xFF000000u | static_cast<std::uint32_t>(c.b) << 16 |
           static_cast<std::uint32_t>(c.g) << 8 | c.r;
}

struct named_key {
    const char* name;  // KeyboardEvent.key
    std::uint8_t scan;
};

// The browser's names of the PC's extended keys.
constexpr named_key extended_keys[] = {
    {"ArrowUp", pc_key::up},     {"ArrowDown", pc_key::down},
    {"ArrowLeft", pc_key::left}, {"ArrowRight", pc_key::right},
    {"Home", pc_key::home},      {"End", pc_key::end},
    {"PageUp", pc_key::page_up}, {"PageDown", pc_key::page_down},
    {"Insert", pc_key::insert},  {"Delete", pc_key::del},
    {"F1", pc_key::f1},          {"F2", pc_key::f2},
    {"F3", pc_key::f3},          {"F4", pc_key::f4},
    {"F5", pc_key::f5},          {"F6", pc_key::f6},
    {"F7", pc_key::f7},          {"F8", pc_key::f8},
    {"F9", pc_key::f9},          {"F10", pc_key::f10},
    {"F11", pc_key::f11},        {"F12", pc_key::f12},
};

}  // namespace

extern "C" {

// Checks text as RUVEL_PALETTE is checked and, when it is good, draws with it from now on.
// Returns null, or the line that says what is wrong. An empty text is the default palette.
EMSCRIPTEN_KEEPALIVE const char* web_set_palette(const char* text) {
    static std::string error;
    error.clear();
    settings chosen;
    const auto values = [text](const char* name) {
        return std::strcmp(name, "RUVEL_PALETTE") == 0 ? text : nullptr;
    };
    if (!read_settings(values, chosen, error)) return error.c_str();
    palette = chosen.palette;
    return nullptr;
}

// The picture's facts for the page: width and height in pixels, the grid's columns and rows, a
// cell's width and height, and the largest scale.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* web_picture() {
    static constexpr std::uint32_t facts[] = {picture_width, picture_height, grid_cols,
                                              grid_rows,     cell_width,     cell_height,
                                              largest_scale};
    return facts;
}

// The colours the picture is drawn in, values 0 to 3, each as 0xRRGGBB.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* web_palette() {
    static std::uint32_t colours[4];
    for (std::size_t i = 0; i < palette.size(); ++i) {
        colours[i] = static_cast<std::uint32_t>(palette[i].r) << 16 |
                     static_cast<std::uint32_t>(palette[i].g) << 8 | palette[i].b;
    }
    return colours;
}

// The 640 x 240 picture as RGBA, in the palette's colours: scan line y is bytes 0-159 at
// y * 256, four pixels a byte, the leftmost in the two lowest bits.
EMSCRIPTEN_KEEPALIVE std::uint32_t* web_paint() {
    static std::uint32_t pixels[picture_width * picture_height];
    const std::uint32_t colour[4] = {rgba(palette[0]), rgba(palette[1]), rgba(palette[2]),
                                     rgba(palette[3])};
    for (int y = 0; y < picture_height; ++y) {
        const std::uint8_t* line = video_memory + y * scan_line_bytes;
        std::uint32_t* out = pixels + y * picture_width;
        for (int x = 0; x < picture_row_bytes; ++x) {
            const std::uint8_t b = line[x];
            out[4 * x] = colour[b & 3];
            out[4 * x + 1] = colour[b >> 2 & 3];
            out[4 * x + 2] = colour[b >> 4 & 3];
            out[4 * x + 3] = colour[b >> 6];
        }
    }
    return pixels;
}

// Grid row row (0-14) as the text cells recognise it: 80 pairs of code point and columns (2 for
// a double-byte character, then 0 for its right half).
EMSCRIPTEN_KEEPALIVE std::uint32_t* web_text_row(int row) {
    static std::uint32_t out[2 * grid_cols];
    text_cell cells[grid_cols];
    recognize_row(video_memory, row, cells);
    for (int col = 0; col < grid_cols; ++col) {
        out[2 * col] = cells[col].codepoint;
        out[2 * col + 1] = cells[col].columns;
    }
    return out;
}

// The bytes that the key named key (KeyboardEvent.key) sends, into out (room for 2): Enter 13,
// Ctrl with a letter its control byte (Ctrl-C 3), the extended keys 0 and their scan code, and a
// character what the terminal's console gives for it (key_decoder.h): its Shift JIS bytes, or
// '?' when Shift JIS lacks it. Returns how many; 0 for a key that sends nothing (Shift alone,
// a dead key).
EMSCRIPTEN_KEEPALIVE int web_key_bytes(const char* key, bool ctrl, std::uint8_t* out) {
    for (const named_key& k : extended_keys) {
        if (std::strcmp(key, k.name) == 0) {
            out[0] = 0;
            out[1] = k.scan;
            return 2;
        }
    }
    if (std::strcmp(key, "Enter") == 0) return out[0] = 13, 1;
    if (std::strcmp(key, "Escape") == 0) return out[0] = 0x1B, 1;
    if (std::strcmp(key, "Backspace") == 0) return out[0] = 8, 1;
    if (std::strcmp(key, "Tab") == 0) return out[0] = 9, 1;
    const int length = static_cast<int>(std::strlen(key));
    if (length == 0) return 0;
    const char c = key[0];
    if (length == 1 && ctrl && ((c >= 'a' && c <= 'z') || (c >= '@' && c <= '_'))) {
        return out[0] = static_cast<std::uint8_t>(c & 0x1F), 1;
    }
    // One character, as the terminal's console decodes it; any other name sends nothing.
    if (key[0] == 0x1B) return 0;
    const decoded_key k = decode_key(reinterpret_cast<const std::uint8_t*>(key), length, true);
    if (k.used != length) return 0;
    out[0] = k.bytes[0];
    out[1] = k.bytes[1];
    return k.count;
}

}  // extern "C"
