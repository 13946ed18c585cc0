/*
 * Checks glyph handling in two steps against a fake platform: init_screen asks for a double-byte
 * and a single-byte reader and keeps the answers in screen_state, then fetch_glyph calls the one
 * that the code selects. The fake records queries and reader calls in shared lists, so each case
 * begins with fake::reset. Answers have to be set before init_screen, because that is when the
 * readers are bound.
 */
#include "font/font.h"

#include <gtest/gtest.h>

#include "screen/screen.h"
#include "tests/support/fake_platform.h"

namespace {

bool same(far_address a, far_address b) { return a.offset == b.offset && a.segment == b.segment; }

// DX carries the glyph size, width in the high byte and height in the low one: an 8 x 16 cell
// gives 0x1010 for the double-byte glyph and 0x0810 for the single-byte one.
TEST(font_binding, asks_for_double_byte_then_single_byte_with_bp_zero) {
    fake::reset();
    init_screen(8, 16);
    ASSERT_EQ(fake::queries.size(), 2u);
    EXPECT_EQ(fake::queries[0].ax, 0x5000);
    EXPECT_EQ(fake::queries[0].bx, 0x0100);
    EXPECT_EQ(fake::queries[0].dx, 0x1010);
    EXPECT_EQ(fake::queries[0].bp, 0);
    EXPECT_EQ(fake::queries[1].ax, 0x5000);
    EXPECT_EQ(fake::queries[1].bx, 0x0000);
    EXPECT_EQ(fake::queries[1].dx, 0x0810);
    EXPECT_EQ(fake::queries[1].bp, 0);
    EXPECT_TRUE(same(screen_state.dbcs_reader, fake::double_byte_reader));
    EXPECT_TRUE(same(screen_state.sbcs_reader, fake::single_byte_reader));
}

// Only the high byte of AX counts: 0x00FF with carry set still binds, while 0x0100 with carry
// clear leaves 0:0.
TEST(font_binding, ah_decides_and_the_carry_flag_does_not) {
    struct answer {
        std::uint16_t ax;
        bool carry;
        bool bound;
    };
    const answer cases[] = {
        {0x0000, false, true},  {0x0000, true, true},   {0x00FF, true, true},
        {0x8600, false, false}, {0x0100, false, false}, {0xFF00, true, false},
    };
    for (const answer& a : cases) {
        fake::reset();
        fake::double_byte_answer = {a.ax, fake::double_byte_reader, a.carry};
        fake::single_byte_answer = {a.ax, fake::single_byte_reader, a.carry};
        init_screen(8, 16);
        const far_address none{0, 0};
        EXPECT_TRUE(same(screen_state.dbcs_reader, a.bound ? fake::double_byte_reader : none))
            << std::hex << a.ax << " carry " << a.carry;
        EXPECT_TRUE(same(screen_state.sbcs_reader, a.bound ? fake::single_byte_reader : none))
            << std::hex << a.ax << " carry " << a.carry;
    }
}

TEST(glyph_fetch, a_refused_kind_is_never_called_and_shows_the_missing_glyph) {
    fake::reset();
    fake::double_byte_answer.ax = 0x8600;
    init_screen(8, 16);
    EXPECT_TRUE(is_null(screen_state.dbcs_reader));
    EXPECT_EQ(fetch_glyph(0x889F), 0);
    EXPECT_TRUE(fake::reader_calls.empty());
    EXPECT_EQ(fake::missing_glyph_fills, 1);
    // This is the last of the buffer's 32 bytes, so a fill that stopped after 16 would fail here.
    EXPECT_EQ(screen_state.glyph_buf[31], fake::missing_glyph_byte);
    // The other kind still has its reader.
    fetch_glyph('A');
    ASSERT_EQ(fake::reader_calls.size(), 1u);
    EXPECT_TRUE(same(fake::reader_calls[0].reader, fake::single_byte_reader));
}

TEST(glyph_fetch, passes_cx_whole_and_returns_the_readers_word) {
    struct fetch {
        std::uint16_t code;
        std::uint16_t result;
        far_address reader;
    };
    // 0x00FF and 0x0100 lie on either side of the switch from the single-byte reader to the
    // double-byte one.
    const fetch cases[] = {
        {0x0041, 0x0000, fake::single_byte_reader}, {0x00FF, 0xFFFF, fake::single_byte_reader},
        {0x0100, 0x1234, fake::double_byte_reader}, {0x880A, 0x0001, fake::double_byte_reader},
        {0xFFFF, 0x8000, fake::double_byte_reader},
    };
    for (const fetch& f : cases) {
        fake::reset();
        init_screen(8, 16);
        fake::reader_result = f.result;
        EXPECT_EQ(fetch_glyph(f.code), f.result);
        ASSERT_EQ(fake::reader_calls.size(), 1u);
        EXPECT_EQ(fake::reader_calls[0].cx, f.code);
        EXPECT_TRUE(same(fake::reader_calls[0].reader, f.reader)) << std::hex << f.code;
        EXPECT_EQ(fake::reader_calls[0].es_si, screen_state.glyph_buf);
    }
}

}  // namespace
