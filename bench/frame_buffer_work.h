// The frame-buffer work that paging a file comes to, with nothing else: each glyph's stores,
// each carriage return's row clear, and each scroll's 224 line copies and cleared row. The
// file's bytes are decoded as the viewer decodes them, but no glyph is fetched: every glyph is
// painted from the glyph_buf set once. viewer_bench replays it in process; frame_buffer_alone
// does it as a whole process, for bench/headless.sh to set against ruvel paging the same file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/screen.h"

enum class screen_op : std::uint8_t { paint, carriage_return, line_feed };

// Calls visit(op, code) for each screen operation of the file's bytes, in order.
template <class Visit>
void for_each_screen_op(const std::uint8_t* bytes, std::size_t size, Visit visit) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = bytes[i];
        if (c == '\r') {
            visit(screen_op::carriage_return, std::uint16_t{0});
        } else if (c == '\n') {
            visit(screen_op::line_feed, std::uint16_t{0});
        } else if (c >= 0x20) {
            std::uint16_t code = c;
            if ((c >= 0x80 && c <= 0x9F) || c >= 0xE0) {
                if (i + 1 == size) break;  // a lead byte at the end is dropped
                code = static_cast<std::uint16_t>(c << 8 | bytes[++i]);
            }
            visit(screen_op::paint, code);
        }
    }
}

// Does one screen operation on the frame buffer; returns whether it scrolled (a wrap on the
// last row included).
inline bool do_screen_op(screen_op op, std::uint16_t code) {
    const bool on_last_row = screen_state.cursor_row == screen_state.text_rows - 1;
    switch (op) {
        case screen_op::paint: {
            const std::int16_t width = code > 0xFF ? 2 : 1;
            const bool wraps =
                on_last_row && screen_state.cursor_col + width >= screen_state.text_cols;
            paint_glyph(code);
            return wraps;
        }
        case screen_op::carriage_return:
            clear_row_tail();
            set_cursor(0, screen_state.cursor_row);
            return false;
        case screen_op::line_feed:
            if (on_last_row) {
                scroll_up();
                return true;
            }
            set_cursor(screen_state.cursor_col,
                       static_cast<std::int16_t>(screen_state.cursor_row + 1));
            return false;
    }
    return false;
}
