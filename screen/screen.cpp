#include "screen/screen.h"

#include "font/font.h"
#include "platform/picture.h"

screen_record screen_state;

const std::uint8_t nibble_expand[16] = {
    0x00, 0xC0, 0x30, 0xF0, 0x0C, 0xCC, 0x3C, 0xFC, 0x03, 0xC3, 0x33, 0xF3, 0x0F, 0xCF, 0x3F, 0xFF,
};

namespace {

// Sums and products of coordinates are 16-bit values, as on the original machine.
std::int16_t add16(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(a) + static_cast<std::uint16_t>(b));
}

// The offset wraps modulo 65,536; computed unsigned so that no intermediate overflows.
void update_cursor_offset() {
    const auto row =
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(screen_state.cursor_row));
    const auto col =
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(screen_state.cursor_col));
    const auto height =
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(screen_state.cell_height));
    screen_state.cursor_offset =
        static_cast<std::uint16_t>(row * scan_line_bytes * height + col * 2u);
}

}  // namespace

void init_screen(std::int16_t w, std::int16_t h) {
    screen_state.text_rows = static_cast<std::int16_t>(picture_height / h);
    screen_state.text_cols = static_cast<std::int16_t>(picture_width / w);
    screen_state.cell_width = w;
    screen_state.cell_height = h;
    // Double-byte first, then single-byte; both stored as they come back, unexamined.
    screen_state.dbcs_reader = query_font_reader(
        0, static_cast<std::int16_t>(2 * screen_state.cell_width), screen_state.cell_height);
    screen_state.sbcs_reader =
        query_font_reader(1, screen_state.cell_width, screen_state.cell_height);
}

void set_cursor(std::int16_t c, std::int16_t r) {
    if (c < screen_state.text_cols) screen_state.cursor_col = c;
    if (r < screen_state.text_rows) screen_state.cursor_row = r;
    update_cursor_offset();
}

void advance_cursor(std::int16_t n) {
    if (add16(screen_state.cursor_col, n) < screen_state.text_cols) {
        screen_state.cursor_col = add16(screen_state.cursor_col, n);
    } else {
        // The wrap comes as soon as a character fills the last column. On the last row it
        // scrolls at once, without a pause: only line feeds pause.
        screen_state.cursor_col = 0;
        if (screen_state.cursor_row < add16(screen_state.text_rows, -1)) {
            screen_state.cursor_row = add16(screen_state.cursor_row, 1);
        } else {
            scroll_up();
        }
    }
    update_cursor_offset();
}

void clear_row_tail() {
    const auto cols_left =
        add16(screen_state.text_cols, static_cast<std::int16_t>(-screen_state.cursor_col));
    const auto pixels = static_cast<std::int16_t>(cols_left * screen_state.cell_width);
    const auto count = static_cast<std::int16_t>(pixels / 4);
    if (count <= 0) return;
    for (std::int16_t i = 0; i < screen_state.cell_height; ++i) {
        vram_zero(static_cast<std::uint16_t>(screen_state.cursor_offset + i * scan_line_bytes),
                  static_cast<std::uint16_t>(count));
    }
}

void scroll_up() {
    // Ascending order reads every scan line before it is overwritten.
    const std::int16_t last =
        static_cast<std::int16_t>(picture_height - 1 - screen_state.cell_height);
    for (std::int16_t k = 0; k <= last; ++k) {
        vram_copy_run(static_cast<std::uint16_t>((k + screen_state.cell_height) * scan_line_bytes),
                      static_cast<std::uint16_t>(k * scan_line_bytes));
    }
    set_cursor(0, add16(screen_state.text_rows, -1));
    clear_row_tail();
}

void paint_glyph(std::uint16_t code) {
    std::uint16_t p = screen_state.cursor_offset;
    const std::uint8_t* g = screen_state.glyph_buf;
    const std::int16_t rows = screen_state.cell_height;
    // A double-byte character at the last column is painted whole: its right half goes to
    // bytes 160-161, outside the picture, and the cursor then wraps.
    if (code < 0x100) {
        for (std::int16_t r = 0; r < rows; ++r) {
            vram_store(p, nibble_expand[g[r] >> 4]);
            vram_store(static_cast<std::uint16_t>(p + 1), nibble_expand[g[r] & 0x0F]);
            p = static_cast<std::uint16_t>(p + scan_line_bytes);
        }
        advance_cursor(1);
    } else {
        for (std::int16_t r = 0; r < rows; ++r) {
            const std::uint8_t g0 = g[2 * r];
            const std::uint8_t g1 = g[2 * r + 1];
            vram_store(p, nibble_expand[g0 >> 4]);
            vram_store(static_cast<std::uint16_t>(p + 1), nibble_expand[g0 & 0x0F]);
            vram_store(static_cast<std::uint16_t>(p + 2), nibble_expand[g1 >> 4]);
            vram_store(static_cast<std::uint16_t>(p + 3), nibble_expand[g1 & 0x0F]);
            p = static_cast<std::uint16_t>(p + scan_line_bytes);
        }
        advance_cursor(2);
    }
}
