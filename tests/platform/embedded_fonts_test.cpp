// The embedded fonts, reached the way the core reaches them: through the font service.
#include "platform/portable/embedded_fonts.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/portable/font_service.h"
#include "platform/portable/font_tables.h"
#include "platform/portable/shift_jis.h"
#include "tests/support/bdf_glyph.h"

namespace {

// Puts a request to the font service through registers, AX = 0x5000 with the caller's BX and DX,
// and takes the glyph reader's address from BX and ES afterwards. The high byte of the returned AX
// is the status: 0 means served, and any other value gives the address 0:0, so callers can test
// the result with is_null. When ah is given it receives the status, served or not.
far_address query(std::uint16_t bx, std::uint16_t dx, std::uint16_t* ah = nullptr) {
    service_registers regs{};
    regs.ax = 0x5000;
    regs.bx = bx;
    regs.dx = dx;
    font_service_interrupt(regs);
    if (ah != nullptr) *ah = static_cast<std::uint16_t>(regs.ax >> 8);
    return (regs.ax >> 8) == 0 ? far_address{regs.bx, regs.es} : far_address{0, 0};
}

// Calls the reader at that address and keeps the first bytes of what it wrote: 32 for a 16x16
// glyph (two bytes a row), 16 for an 8x16 one. The buffer holds 32, so bytes must not be more. It
// is filled with 0xEE first, so that a row the reader skipped shows up as a mismatch and doesn't
// pass for a blank one.
std::vector<std::uint8_t> fetch(far_address reader, std::uint16_t code, std::size_t bytes) {
    std::uint8_t buf[32];
    std::memset(buf, 0xEE, sizeof buf);
    far_call_reader(reader, code, buf);
    return std::vector<std::uint8_t>(buf, buf + bytes);
}

// The expected box, taken straight from fill_missing_glyph and not through the service. The zeroed
// buffer gives each byte a defined value, so 32 bytes can be compared even for a single-width
// code.
std::vector<std::uint8_t> missing_box(std::uint16_t code, std::size_t bytes) {
    std::uint8_t buf[32] = {};
    fill_missing_glyph(code, buf);
    return std::vector<std::uint8_t>(buf, buf + bytes);
}

// Slots count cells from 0 across rows of 94. 0x889F is row 16, cell 1, so its slot is 15 * 94 + 0
// = 1410; a row of 0 in the table stands for the answer -1.
TEST(shift_jis, maps_double_byte_codes_to_jis_rows_and_cells) {
    struct code_case {
        std::uint16_t sjis;
        int row, cell;  // 0: outside JIS X 0208
    };
    // The codes sit on both sides of each break in the encoding: second byte 0x7F is skipped
    // between cells 63 and 64, 0x819E ends one row and 0x819F starts the next, and the first byte
    // jumps from 0x9F to 0xE0 between rows 62 and 63.
    const code_case cases[] = {
        {0x8140, 1, 1},   {0x817E, 1, 63}, {0x8180, 1, 64},  {0x819E, 1, 94}, {0x819F, 2, 1},
        {0x81FC, 2, 94},  {0x889F, 16, 1}, {0x9FFC, 62, 94}, {0xE040, 63, 1}, {0xEAA4, 84, 6},
        {0xEFFC, 94, 94}, {0x817F, 0, 0},  {0x813F, 0, 0},   {0x81FD, 0, 0},  {0x8040, 0, 0},
        {0xA040, 0, 0},   {0xF040, 0, 0},  {0xF9FC, 0, 0},   {0xFFFF, 0, 0},  {0x0041, 0, 0},
    };
    for (const code_case& c : cases) {
        EXPECT_EQ(jis0208_slot(c.sjis), c.row == 0 ? -1 : (c.row - 1) * 94 + (c.cell - 1))
            << std::hex << c.sjis;
    }
}

TEST(font_service, serves_16x16_double_byte_and_8x16_single_byte_only) {
    struct request {
        std::uint16_t bx, dx;
        bool served;
    };
    // The refused requests mix the two served ones, 0x0100 with 0x1010 and 0x0000 with 0x0810, or
    // alter one part of them, so a service that looked at only BX or only DX would fail here.
    const request cases[] = {
        {0x0100, 0x1010, true},  {0x0000, 0x0810, true},  {0x0100, 0x0810, false},
        {0x0000, 0x1010, false}, {0x0100, 0x1818, false}, {0x0200, 0x1010, false},
        {0x0101, 0x1010, false}, {0x0000, 0x0000, false},
    };
    for (const request& r : cases) {
        std::uint16_t ah = 0;
        const far_address reader = query(r.bx, r.dx, &ah);
        EXPECT_EQ(ah == 0, r.served) << std::hex << r.bx << " " << r.dx;
        // query gives 0:0 for every refusal, so what this adds is that a served request comes with
        // an address that isn't null.
        EXPECT_EQ(!is_null(reader), r.served);
    }
    // BX and DX are those of a served request, which leaves AX as the only possible ground for
    // refusal.
    service_registers wrong{};
    wrong.ax = 0x5001;
    wrong.bx = 0x0100;
    wrong.dx = 0x1010;
    font_service_interrupt(wrong);
    EXPECT_NE(wrong.ax >> 8, 0) << "only AX = 0x5000 is the query";
}

TEST(embedded_fonts, glyphs_are_the_committed_bdf_bitmaps) {
    const far_address dbcs = query(0x0100, 0x1010), sbcs = query(0x0000, 0x0810);
    struct glyph_case {
        std::uint16_t code;
        long jis;  // ENCODING in the BDF
    };
    // 亜 (first kanji), 熙 (last), あ, ア, 〓, the full-width space.
    for (const glyph_case& g :
         {glyph_case{0x889F, 0x3021}, glyph_case{0xEAA4, 0x7426}, glyph_case{0x82A0, 0x2422},
          glyph_case{0x8341, 0x2522}, glyph_case{0x81AC, 0x222E}, glyph_case{0x8140, 0x2121}}) {
        // The reader is asked by Shift JIS code and the BDF by JIS code, so the conversion is
        // tested too: 0x889F is row 16, cell 1, and adding 0x20 to each gives 0x3021.
        EXPECT_EQ(fetch(dbcs, g.code, 32), bdf_glyph(source_path("data/fonts/shnmk16.bdf"), g.jis))
            << std::hex << g.code;
    }
    // A, the yen sign at 0x5C, the overline at 0x7E, half-width katakana.
    for (std::uint16_t code :
         std::initializer_list<std::uint16_t>{0x41, 0x5C, 0x7E, 0x20, 0xA1, 0xB1, 0xDF}) {
        EXPECT_EQ(fetch(sbcs, code, 16), bdf_glyph(source_path("data/fonts/shnm8x16r.bdf"), code))
            << std::hex << code;
    }
}

TEST(embedded_fonts, codes_without_a_glyph_are_an_outlined_box_of_their_width) {
    const far_address dbcs = query(0x0100, 0x1010), sbcs = query(0x0000, 0x0810);
    // The user-defined area, pairs outside Shift JIS, JIS cells the font lacks.
    for (std::uint16_t code : std::initializer_list<std::uint16_t>{
             0xF040, 0xF9FC, 0x8040, 0x817F, 0xFFFF, 0x880A, 0x8540, 0x81AD}) {
        EXPECT_EQ(fetch(dbcs, code, 32), missing_box(code, 32)) << std::hex << code;
    }
    for (std::uint16_t code : std::initializer_list<std::uint16_t>{0x7F, 0xA0}) {
        EXPECT_EQ(fetch(sbcs, code, 16), missing_box(code, 16)) << std::hex << code;
    }
    // One box a width: one cell wide up to 0xFF, two from 0x100 on.
    EXPECT_EQ(missing_box(0xFF, 32), missing_box(0x00, 32));
    EXPECT_EQ(missing_box(0x100, 32), missing_box(0xFFFF, 32));
    EXPECT_NE(missing_box(0xFF, 32), missing_box(0x100, 32));
    // Visible, in both halves of a double-width box, and unlike any glyph of the fonts.
    const auto wide = missing_box(0x8000, 32), narrow = missing_box(0x41, 16);
    // Counts the set pixels. A double-width row is two bytes, left half first, so row r is wide[2
    // * r] and wide[2 * r + 1]; a single-width row is one byte.
    int left = 0, right = 0, single = 0;
    for (int r = 0; r < 16; ++r) {
        left += __builtin_popcount(wide[2 * r]);
        right += __builtin_popcount(wide[2 * r + 1]);
        single += __builtin_popcount(narrow[r]);
    }
    EXPECT_GE(left, 10);
    EXPECT_GE(right, 10);
    EXPECT_GE(single, 10);
    // A real glyph equal to the box couldn't be told from a character the font lacks. Slots
    // without a glyph are passed over, as they have no rows to compare.
    for (std::uint32_t slot = 0; slot < shinonome_jis0208.slots; ++slot) {
        if (!has_glyph(shinonome_jis0208, slot)) continue;
        ASSERT_NE(std::memcmp(glyph_rows(shinonome_jis0208, slot), wide.data(), 32), 0) << slot;
    }
    for (std::uint32_t slot = 0; slot < shinonome_jis0201.slots; ++slot) {
        if (!has_glyph(shinonome_jis0201, slot)) continue;
        ASSERT_NE(std::memcmp(glyph_rows(shinonome_jis0201, slot), narrow.data(), 16), 0) << slot;
    }
}

// The address didn't come from query. The buffer is left unset, so the call itself has to write
// all 32 bytes of the box for the code it was given.
TEST(font_service, a_call_to_an_address_it_never_gave_out_calls_nothing) {
    std::uint8_t buf[32];
    far_call_reader(far_address{0x1234, 0x5678}, 0x889F, buf);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 32), missing_box(0x889F, 32));
}

}  // namespace
