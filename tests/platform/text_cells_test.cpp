// Reading the frame buffer back as terminal text, and the text shows built from it.
#include "platform/portable/text_cells.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "platform/display/text_show.h"
#include "platform/portable/code_tables.h"
#include "platform/portable/embedded_fonts.h"
#include "platform/services.h"
#include "tests/support/bdf_glyph.h"
#include "tests/support/frame_rules.h"

namespace {

using frame = std::array<std::uint8_t, 65536>;

// Paints glyph rows (1 or 2 bytes a row) at a cell by the layout rules.
void paint(frame& f, int col, int row, const std::vector<std::uint8_t>& glyph) {
    const int width = static_cast<int>(glyph.size()) / 16;
    for (int y = 0; y < 16; ++y) {
        const auto bytes = width == 1 ? rules::row_bytes(glyph[y])
                                      : rules::row_bytes(glyph[2 * y], 2, glyph[2 * y + 1]);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            f[static_cast<std::size_t>(rules::cell_offset(col, row) + y * 256) + i] = bytes[i];
        }
    }
}

std::vector<std::uint8_t> kanji(long jis) {
    return bdf_glyph(source_path("data/fonts/shnmk16.bdf"), jis);
}
std::vector<std::uint8_t> narrow(long code) {
    return bdf_glyph(source_path("data/fonts/shnm8x16r.bdf"), code);
}

std::vector<std::uint8_t> missing_box(std::uint16_t code) {
    std::uint8_t buf[32] = {};
    fill_missing_glyph(code, buf);
    return std::vector<std::uint8_t>(buf, buf + (code > 0xFF ? 32 : 16));
}

TEST(text_cells, recognises_each_cell_from_its_pixels) {
    frame f{};
    paint(f, 0, 3, kanji(0x3021));  // 亜
    paint(f, 2, 3, narrow('A'));
    paint(f, 3, 3, narrow(0x5C));   // the font's yen sign
    paint(f, 4, 3, narrow(0xB1));   // ｱ
    paint(f, 6, 3, narrow('.'));    // '.' and a blank: not the full-width '．'
    for (int y = 0; y < 16; ++y) {  // an earlier screen's pixels of value 1
        f[static_cast<std::size_t>(rules::cell_offset(8, 3) + y * 256)] = 0x55;
        f[static_cast<std::size_t>(rules::cell_offset(8, 3) + y * 256 + 1)] = 0x55;
    }
    paint(f, 9, 3, missing_box(0x41));
    paint(f, 10, 3, missing_box(0xF040));
    paint(f, 12, 3, kanji(0x2422));       // あ
    std::vector<std::uint8_t> left_half;  // 亜 cut off at the right edge: its left half
    const auto whole = kanji(0x3021);
    for (int y = 0; y < 16; ++y) left_half.push_back(whole[2 * y]);
    paint(f, 79, 3, left_half);

    text_cell cells[80];
    recognize_row(f.data(), 3, cells);
    struct want {
        int col;
        std::uint32_t codepoint;
        int columns;
    };
    for (const want& w : {want{0, 0x4E9C, 2}, want{1, 0, 0}, want{2, 'A', 1}, want{3, 0xA5, 1},
                          want{4, 0xFF71, 1}, want{5, ' ', 1}, want{6, '.', 1}, want{7, ' ', 1},
                          want{8, 0x28FF, 1}, want{12, 0x3042, 2}, want{14, ' ', 1}}) {
        EXPECT_EQ(cells[w.col].codepoint, w.codepoint) << "col " << w.col;
        EXPECT_EQ(cells[w.col].columns, w.columns) << "col " << w.col;
    }
    for (int col : {9, 10, 11, 79}) {
        EXPECT_GE(cells[col].codepoint, 0x2801u) << "braille, with dots, at col " << col;
        EXPECT_LE(cells[col].codepoint, 0x28FFu) << "col " << col;
    }
}

// With today's glyphs (text converted from today's encodings), the ASCII font's backslash and
// tilde read as themselves, and the machine's yen sign and overline, which the reader then
// draws at 0xA0 and 0x7F, as the yen sign and the overline.
TEST(text_cells, todays_glyphs_read_as_the_backslash_tilde_yen_sign_and_overline) {
    const auto ascii = [](long code) {
        return bdf_glyph(source_path("data/fonts/shnm8x16a.bdf"), code);
    };
    frame f{};
    paint(f, 0, 0, ascii(0x5C));
    paint(f, 1, 0, ascii(0x7E));
    paint(f, 2, 0, narrow(0x5C));
    paint(f, 3, 0, narrow(0x7E));
    use_todays_single_byte_glyphs(true);
    set_todays_single_byte_glyphs(true);
    text_cell cells[80];
    recognize_row(f.data(), 0, cells);
    use_todays_single_byte_glyphs(false);
    set_todays_single_byte_glyphs(false);
    const std::uint32_t want[] = {'\\', '~', 0xA5, 0x203E};
    for (int col = 0; col < 4; ++col) EXPECT_EQ(cells[col].codepoint, want[col]) << "col " << col;
    recognize_row(f.data(), 0, cells);
    EXPECT_EQ(cells[2].codepoint, 0xA5u) << "the machine's glyphs again";
    EXPECT_NE(cells[0].codepoint, static_cast<std::uint32_t>('\\'));
}

// Characters whose glyphs are the same pixels can't be told apart in the picture. Every such
// tie of the embedded double-byte font, found here from the font itself, is listed in
// doc/display.md
// ("| 815C ―, 849F ─ | ─ |": the lowest code of each character, then the one shown), and the
// cell shows what doc/display.md says.
TEST(text_cells, look_alike_characters_show_as_doc_display_lists) {
    std::map<std::set<int>, std::string> listed;
    std::ifstream readme(source_path("doc/display.md"));
    const std::regex row(R"(^ *\| ([0-9A-F]{4} [^|]*) \| (\S+) \|$)"), code(R"(([0-9A-F]{4}) )");
    for (std::string line; std::getline(readme, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        std::set<int> codes;
        const std::string characters = m[1];
        for (std::sregex_iterator it(characters.begin(), characters.end(), code), end; it != end;
             ++it) {
            codes.insert(std::stoi((*it)[1], nullptr, 16));
        }
        listed[codes] = m[2];
    }
    // The font's shapes, each with the lowest code of every character drawn that way.
    std::map<std::string, std::map<std::uint32_t, int>> shapes;
    for (std::uint32_t i = 0; i < cp932_unicode.count; ++i) {
        const std::uint16_t c = cp932_unicode.keys[i];
        std::uint8_t glyph[32] = {};
        if (c <= 0xFF || read_embedded_double_byte(c, glyph) != 0) continue;
        shapes[std::string(glyph, glyph + 32)].emplace(cp932_unicode.values[i], c);
    }
    int ties = 0;
    for (const auto& [pixels, characters] : shapes) {
        if (characters.size() < 2) continue;
        ++ties;
        std::set<int> codes;
        for (const auto& [unicode, c] : characters) codes.insert(c);
        const auto entry = listed.find(codes);
        ASSERT_NE(entry, listed.end())
            << "a tie doc/display.md doesn't list, code " << std::hex << *codes.begin();
        frame f{};
        paint(f, 0, 0, std::vector<std::uint8_t>(pixels.begin(), pixels.end()));
        text_cell cells[80];
        recognize_row(f.data(), 0, cells);
        std::string shown;
        append_utf8(cells[0].codepoint, shown);
        EXPECT_EQ(shown, entry->second) << "code " << std::hex << *codes.begin();
    }
    EXPECT_EQ(ties, static_cast<int>(listed.size())) << "doc/display.md lists ties the font hasn't";
}

TEST(text_cells, braille_dots_stand_for_four_by_four_blocks) {
    struct block {
        int x, y;  // pixel set in the cell
        std::uint32_t codepoint;
    };
    for (const block& b :
         {block{0, 0, 0x2801}, block{3, 3, 0x2801}, block{4, 0, 0x2808}, block{0, 4, 0x2802},
          block{0, 8, 0x2804}, block{0, 15, 0x2840}, block{7, 12, 0x2880}}) {
        frame f{};
        f[static_cast<std::size_t>(rules::cell_offset(5, 2) + b.y * 256 + b.x / 4)] =
            static_cast<std::uint8_t>(1 << (2 * (b.x % 4)));
        text_cell cells[80];
        recognize_row(f.data(), 2, cells);
        EXPECT_EQ(cells[5].codepoint, b.codepoint) << b.x << "," << b.y;
    }
}

TEST(text_frames, rewrite_only_the_rows_that_changed) {
    frame f{};
    paint(f, 0, 0, narrow('A'));
    paint(f, 0, 7, narrow('B'));
    std::vector<std::string> shown;
    std::string first;
    append_text_show(f.data(), 15, 100, shown, first);
    EXPECT_NE(first.find('A'), std::string::npos);
    EXPECT_NE(first.find('B'), std::string::npos);
    std::string again;
    append_text_show(f.data(), 15, 100, shown, again);
    EXPECT_EQ(again, "") << "nothing changed, nothing written";
    paint(f, 1, 7, narrow('C'));
    std::string changed;
    append_text_show(f.data(), 15, 100, shown, changed);
    // From the line below the area up to row 7, the row, and back down.
    EXPECT_EQ(changed, "\x1b[8A\rBC\x1b[K\x1b[8B\r");
}

TEST(text_frames, a_narrow_or_short_terminal_clips_and_never_wraps) {
    frame f{};
    for (int col = 0; col < 80; ++col) paint(f, col, 14, narrow('W'));
    for (int col = 0; col < 80; col += 2) paint(f, col, 13, kanji(0x3021));
    paint(f, 0, 4, narrow('X'));
    std::vector<std::string> shown;
    std::string out;
    append_text_show(f.data(), 10, 41, shown, out);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'W'), 41) << "row 14 clipped at 41 columns";
    std::string row13;
    append_text_row(f.data(), 13, 41, row13);
    std::string twenty_kanji;
    for (int i = 0; i < 20; ++i) twenty_kanji += "\xe4\xba\x9c";
    EXPECT_EQ(row13, twenty_kanji + " ") << "the 21st kanji doesn't fit in column 41";
    EXPECT_EQ(out.find('X'), std::string::npos) << "10 rows show grid rows 5-14";
    const std::size_t ws = out.find(std::string(41, 'W'));
    ASSERT_NE(ws, std::string::npos);
    EXPECT_NE(out.compare(ws + 41, 3, "\x1b[K"), 0) << "no erase after the last column";
}

TEST(text_frames, characters_of_uncertain_width_are_placed_by_column) {
    frame f{};
    paint(f, 0, 0, kanji(0x2641));  // α, ambiguous width: one column or two, by terminal
    paint(f, 2, 0, narrow('A'));
    std::string out;
    append_text_row(f.data(), 0, 80, out);
    EXPECT_EQ(out, "  \x1b[1G\xce\xb1\x1b[3GA");
}

// A terminal that said it draws the ambiguous characters one column wide: each two-column one is
// followed by what keeps lines joined, and the next cell comes right after, with no move. Where
// it draws them two wide, or didn't say, each is placed by column as above.
TEST(text_frames, a_terminal_that_draws_ambiguous_characters_narrow_gets_them_filled) {
    struct fill_case {
        long jis;
        const char* narrow;  // the cell as a terminal of one column gets it, then 'A'
        const char* wide;    // and as one of two columns, or of a width not told
    };
    const fill_case cases[] = {
        {0x2821, "\u2500\u2500A", "  \x1b[1G\u2500\x1b[3GA"},  // ─ twice
        {0x282C, "\u2501\u2501A", "  \x1b[1G\u2501\x1b[3GA"},  // ━ twice
        {0x2823, "\u250c\u2500A", "  \x1b[1G\u250c\x1b[3GA"},  // ┌ and the light line
        {0x282E, "\u250f\u2501A", "  \x1b[1G\u250f\x1b[3GA"},  // ┏ and the heavy line
        {0x2838, "\u252f\u2501A", "  \x1b[1G\u252f\x1b[3GA"},  // ┯: heavy across
        {0x2837, "\u2520\u2500A", "  \x1b[1G\u2520\x1b[3GA"},  // ┠: light to the right
        {0x2822, "\u2502 A", "  \x1b[1G\u2502\x1b[3GA"},       // │ and a space
        {0x2824, "\u2510 A", "  \x1b[1G\u2510\x1b[3GA"},       // ┐: nothing to its right
        {0x217B, "\u25cb A", "  \x1b[1G\u25cb\x1b[3GA"},       // ○
        {0x215F, "\u00d7 A", "  \x1b[1G\u00d7\x1b[3GA"},       // ×
        {0x2144, "\u2026\u2026A", "  \x1b[1G\u2026\x1b[3GA"},  // …, a leader: twice
    };
    for (const fill_case& c : cases) {
        frame f{};
        paint(f, 0, 0, kanji(c.jis));
        paint(f, 2, 0, narrow('A'));
        for (const int width : {1, 2, 0}) {
            set_ambiguous_width(width);
            std::string out;
            append_text_row(f.data(), 0, 80, out);
            EXPECT_EQ(out, width == 1 ? c.narrow : c.wide)
                << std::hex << c.jis << " at width " << width;
        }
    }
    set_ambiguous_width(0);
}

}  // namespace
