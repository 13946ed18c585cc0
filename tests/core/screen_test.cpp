/*
 * Drives the text screen through its public functions and compares the fake 64 KB frame buffer and
 * the cursor fields with expectations worked out separately by the helpers in rules. The buffer is
 * filled with a marker byte before a call, so a stray store shows up as well as a missing one.
 * Cursor, geometry and glyph live in the global screen_state, which some tests set directly to
 * reach states that the functions don't produce.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/fake_platform.h"
#include "tests/support/frame_rules.h"

namespace {

// Each test starts from a buffer full of 0xA5 and an 8 x 16 cell, which makes a grid of 80 columns
// and 15 rows. 0xA5 is neither a cleared byte nor an expanded glyph byte, since those hold only
// pixel pairs 00 and 11.
class screen : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset(0xA5);
        init_screen(8, 16);
    }
    // The cast wraps the offset at 64 KB, so an index of 65536 reads byte 0, as a 16-bit
    // frame-buffer offset would.
    static std::uint8_t at(int offset) { return fake::vram[static_cast<std::uint16_t>(offset)]; }
    // Fills all 32 bytes, so the same call serves a single-byte glyph (the first 16) and a
    // double-byte one.
    static void put_glyph(std::uint8_t value) { std::memset(screen_state.glyph_buf, value, 32); }
};

TEST_F(screen, init_sets_the_grid_from_the_cell) {
    EXPECT_EQ(screen_state.text_rows, 15);
    EXPECT_EQ(screen_state.text_cols, 80);
    EXPECT_EQ(screen_state.cell_height, 16);
    EXPECT_EQ(screen_state.cell_width, 8);
    EXPECT_EQ(screen_state.cursor_offset, 0);
    EXPECT_EQ(at(0), 0xA5) << "init_screen writes nothing to the frame buffer";
}

// For 0x81 the left nibble is 8: bit 3 sets bits 1 and 0, giving 0x03. The right nibble is 1: bit
// 0 sets bits 7 and 6, giving 0xC0.
TEST(nibble_expand_table, follows_the_bit_rule) {
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(nibble_expand[i], rules::expand(i)) << i;
    // The worked rows: first and last pixel, left half, inner six.
    EXPECT_EQ(rules::row_bytes(0x81), (std::vector<std::uint8_t>{0x03, 0xC0}));
    EXPECT_EQ(rules::row_bytes(0xF0), (std::vector<std::uint8_t>{0xFF, 0x00}));
    EXPECT_EQ(rules::row_bytes(0x7E), (std::vector<std::uint8_t>{0xFC, 0x3F}));
}

TEST_F(screen, set_cursor_ignores_each_coordinate_past_its_limit) {
    struct move {
        std::int16_t col, row, want_col, want_row;
    };
    const move cases[] = {
        {80, 3, 7, 3}, {5, 15, 5, 7},    {80, 15, 7, 7},
        {0, 0, 0, 0},  {79, 14, 79, 14}, {32767, 14, 7, 14},
    };
    for (const move& m : cases) {
        screen_state.cursor_col = 7;
        screen_state.cursor_row = 7;
        // A value that no cell has as its offset, so the check below fails if set_cursor returns
        // early when it ignores both coordinates, as for (80, 15).
        screen_state.cursor_offset = 0xBEEF;
        set_cursor(m.col, m.row);
        EXPECT_EQ(screen_state.cursor_col, m.want_col) << m.col << "," << m.row;
        EXPECT_EQ(screen_state.cursor_row, m.want_row) << m.col << "," << m.row;
        EXPECT_EQ(screen_state.cursor_offset, rules::cell_offset(m.want_col, m.want_row))
            << "the offset follows the resulting pair";
    }
    // The loop left the cursor at column 7, row 14. This call ignores column 80 but takes row 3,
    // and the next one names the same cell outright: 3 * 16 * 256 + 7 * 2 = 12302.
    set_cursor(80, 3);
    set_cursor(7, 3);
    EXPECT_EQ(screen_state.cursor_offset, 12302);
}

TEST_F(screen, paints_single_and_double_byte_glyphs_at_the_last_columns) {
    struct paint {
        std::int16_t col;
        std::uint16_t code;
        int bytes;  // frame bytes a scan line gets
        std::int16_t next_col, next_row;
    };
    const paint cases[] = {
        {78, 0x41, 2, 79, 3},
        {79, 0x41, 2, 0, 4},
        {78, 0x889F, 4, 0, 4},
        {79, 0x889F, 4, 0, 4},  // the right half lands in bytes 160-161, outside the picture
    };
    for (const paint& p : cases) {
        fake::vram.fill(0xA5);
        set_cursor(p.col, 3);
        // The 32 bytes are all different (0x81 up to 0x90, 0x7E down to 0x6F), so swapped halves,
        // a repeated row or a wrong stride can't pass unnoticed.
        for (int r = 0; r < 16; ++r) {
            screen_state.glyph_buf[2 * r] = static_cast<std::uint8_t>(0x81 + r);
            screen_state.glyph_buf[2 * r + 1] = static_cast<std::uint8_t>(0x7E - r);
        }
        paint_glyph(p.code);
        const int base = rules::cell_offset(p.col, 3);
        for (int r = 0; r < 16; ++r) {
            // A single-byte glyph is one byte a row (glyph_buf[r]); a double-byte one two.
            const auto want = p.bytes == 2 ? rules::row_bytes(screen_state.glyph_buf[r])
                                           : rules::row_bytes(screen_state.glyph_buf[2 * r], 2,
                                                              screen_state.glyph_buf[2 * r + 1]);
            for (int i = 0; i < p.bytes; ++i) {
                EXPECT_EQ(at(base + r * 256 + i), want[i]) << "col " << p.col << " row " << r;
            }
            EXPECT_EQ(at(base + r * 256 + p.bytes), 0xA5) << "nothing past the glyph";
            EXPECT_EQ(at(base + r * 256 - 1), 0xA5) << "nothing before the glyph";
        }
        EXPECT_EQ(at(base + 16 * 256), 0xA5) << "nothing below the cell";
        // A double-byte glyph at column 79 would advance to 81, yet the cursor goes to column 0 of
        // the next row and not to column 1. Painting on row 3 keeps the wrap from scrolling the
        // pixels away before they are compared.
        EXPECT_EQ(screen_state.cursor_col, p.next_col);
        EXPECT_EQ(screen_state.cursor_row, p.next_row);
        EXPECT_EQ(screen_state.cursor_offset, rules::cell_offset(p.next_col, p.next_row));
    }
}

TEST_F(screen, clear_row_tail_zeroes_from_the_cursor_to_the_right_edge) {
    // Every column: each length of a clear, 2 to 160 bytes, whatever pieces it is made of.
    for (std::int16_t col = 0; col < 80; ++col) {
        fake::vram.fill(0xA5);
        set_cursor(col, 5);
        clear_row_tail();
        for (int line = 0; line < 256; ++line) {
            for (int byte = 0; byte < 256; ++byte) {
                const bool cleared = line >= 80 && line < 96 && byte >= col * 2 && byte < 160;
                ASSERT_EQ(at(line * 256 + byte), cleared ? 0 : 0xA5)
                    << "col " << col << " line " << line << " byte " << byte;
            }
        }
        EXPECT_EQ(screen_state.cursor_col, col) << "the cursor doesn't move";
    }
}

TEST_F(screen, scroll_up_moves_the_picture_only) {
    // The byte at scan line y, byte b becomes 7b + y modulo 256. Without the i >> 8 term every
    // scan line would be alike, because 256 * 7 vanishes in a byte, and a scroll by the wrong
    // distance would go unseen.
    for (int i = 0; i < 65536; ++i) fake::vram[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    const fake::frame before = fake::vram;
    set_cursor(33, 9);
    scroll_up();
    for (int line = 0; line < 256; ++line) {
        for (int byte = 0; byte < 256; ++byte) {
            std::uint8_t want = before[line * 256 + byte];
            if (line < 240 && byte < 160) {
                want = line < 224 ? before[(line + 16) * 256 + byte] : 0;
            }
            ASSERT_EQ(at(line * 256 + byte), want) << "line " << line << " byte " << byte;
        }
    }
    EXPECT_EQ(screen_state.cursor_col, 0);
    EXPECT_EQ(screen_state.cursor_row, 14);
    EXPECT_EQ(screen_state.cursor_offset, 14 * 16 * 256);
}

// The glyph is painted before the cursor advances, so the scroll that the advance causes carries
// the new character along.
TEST_F(screen, a_wrap_on_the_last_row_scrolls_once) {
    set_cursor(79, 14);
    put_glyph(0xFF);
    paint_glyph('A');
    EXPECT_EQ(screen_state.cursor_col, 0);
    EXPECT_EQ(screen_state.cursor_row, 14);
    EXPECT_EQ(screen_state.cursor_offset, 14 * 16 * 256);
    // The character moved up with the grid to row 13; the last row is blank.
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(at(rules::cell_offset(79, 13) + r * 256), 0xFF);
        EXPECT_EQ(at(rules::cell_offset(79, 13) + r * 256 + 1), 0xFF);
    }
    for (int line = 224; line < 240; ++line) {
        for (int byte = 0; byte < 160; ++byte) ASSERT_EQ(at(line * 256 + byte), 0);
    }
    for (int offset = 240 * 256; offset < 65536; ++offset) ASSERT_EQ(at(offset), 0xA5);
}

// The glyph covers bytes 158-161 of its scan lines. The scroll moves and clears only bytes 0-159,
// so the left half leaves the last row while the right half stays behind.
TEST_F(screen, a_double_byte_wrap_at_column_79_of_the_last_row_keeps_its_right_half_outside) {
    set_cursor(79, 14);
    put_glyph(0xFF);
    paint_glyph(0x889F);
    EXPECT_EQ(screen_state.cursor_row, 14);
    for (int line = 224; line < 240; ++line) {
        EXPECT_EQ(at(line * 256 + 158), 0) << "the last row was scrolled away and cleared";
        EXPECT_EQ(at(line * 256 + 160), 0xFF) << "bytes 160-161 are never moved or cleared";
        EXPECT_EQ(at(line * 256 + 161), 0xFF);
    }
}

// The painter's and the row clear's stores are wider than a byte where a cell's rows stay below
// 0xFFFF; where they run past it they continue at 0x0000 as byte stores do. The program's own
// cursor never gets there, so the offset is set by hand: the rows of these cells and row tails
// end 1-4 bytes short of 0xFFFF, at it, and 1-3 bytes past it.
TEST_F(screen, stores_and_clears_that_run_past_0xffff_continue_at_0x0000) {
    struct near_end {
        std::uint16_t offset;
        std::uint16_t code;  // 0 for a row clear from column 0 (160 bytes)
    };
    // With offset 0xF0FF and a double-byte code, the sixteenth row starts at 0xF0FF + 15 * 256 =
    // 0xFFFF and its other three bytes go to 0x0000-0x0002. With 0xFFC0 the first cleared row
    // already splits, into 64 bytes up to 0xFFFF and 96 from 0x0000.
    const near_end cases[] = {
        {0xF0FC, 0x41},   {0xF0FE, 0x41},   {0xF0FF, 0x41},   {0xF0FA, 0x889F},
        {0xF0FC, 0x889F}, {0xF0FD, 0x889F}, {0xF0FF, 0x889F}, {0xFFFF, 0x889F},
        {0xF03F, 0},      {0xF040, 0},      {0xF041, 0},      {0xFFC0, 0},
    };
    for (const near_end& c : cases) {
        fake::vram.fill(0xA5);
        for (int r = 0; r < 16; ++r) {
            screen_state.glyph_buf[2 * r] = static_cast<std::uint8_t>(0x81 + r);
            screen_state.glyph_buf[2 * r + 1] = static_cast<std::uint8_t>(0x7E - r);
        }
        // Column 0 makes a row clear 160 bytes long, and it leaves room for a paint to advance
        // without wrapping, so no scroll disturbs the result.
        screen_state.cursor_col = 0;
        screen_state.cursor_row = 3;
        screen_state.cursor_offset = c.offset;
        std::vector<std::uint8_t> want(65536, 0xA5);
        for (int r = 0; r < 16; ++r) {
            std::vector<std::uint8_t> bytes;
            if (c.code == 0) {
                bytes.assign(160, 0);
            } else if (c.code < 0x100) {
                bytes = rules::row_bytes(screen_state.glyph_buf[r]);
            } else {
                bytes = rules::row_bytes(screen_state.glyph_buf[2 * r], 2,
                                         screen_state.glyph_buf[2 * r + 1]);
            }
            // The expected buffer is built a byte at a time with the offset masked to 16 bits,
            // which makes it independent of how wide the tested stores are.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                want[(c.offset + r * 256 + i) & 0xFFFF] = bytes[i];
        }
        if (c.code == 0) {
            clear_row_tail();
        } else {
            paint_glyph(c.code);
        }
        for (int i = 0; i < 65536; ++i) {
            ASSERT_EQ(at(i), want[static_cast<std::size_t>(i)])
                << "offset " << c.offset << " code " << c.code << " byte " << i;
        }
    }
}

// A cell of fewer than 16 rows paints and clears only its own rows.
TEST_F(screen, a_shorter_cell_paints_and_clears_only_its_rows) {
    init_screen(8, 8);
    set_cursor(5, 2);
    put_glyph(0x81);
    paint_glyph(0x889F);
    const int base = 2 * 8 * 256 + 5 * 2;
    for (int r = 0; r < 8; ++r) {
        // Both bytes of a glyph row are 0x81, so the outermost pixels are set: the first frame
        // byte expands nibble 8 and the fourth expands nibble 1.
        EXPECT_EQ(at(base + r * 256), rules::expand(0x8)) << r;
        EXPECT_EQ(at(base + r * 256 + 3), rules::expand(0x1)) << r;
    }
    EXPECT_EQ(at(base + 8 * 256), 0xA5) << "nothing below the cell";
    set_cursor(0, 2);
    clear_row_tail();
    // This byte held the painted glyph's left edge, so a zero here shows that the clear reaches
    // the eighth and last scan line of the cell.
    EXPECT_EQ(at(base + 7 * 256), 0);
    EXPECT_EQ(at(base + 8 * 256), 0xA5) << "the clear stays in the row";
}

}  // namespace
