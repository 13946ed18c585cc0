/*
 * Runs the viewer on small temporary files against a fake platform and checks what a user would
 * see and what comes back. File bytes and key bytes go in, the viewer draws into the fake's video
 * memory, and the fake keeps a frame for each key read; the helpers turn those frames back into
 * 80-character rows that compare directly with expected strings. The fake and screen_state are
 * global, so every run starts from fake::reset. The fixture's tests call view_file on a grid they
 * set up themselves, while the entry_point tests go through ruvel_main and also check its printed
 * text.
 */
#include "viewer/viewer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "screen/screen.h"
#include "tests/support/fake_platform.h"
#include "tests/support/frame_rules.h"

namespace {

// The frame buffer starts filled with pixels of value 1, which the viewer never writes; a cell
// that still holds them reads as '#'. A blank cell reads as ' '. A painted cell reads as the
// byte its stand-in glyph names (a double-byte character as its lead byte, then its trail).
constexpr std::uint8_t old_screen = 0x55;

// Looks only at the two bytes of the cell's top scan line, so the lower 15 rows of a glyph are not
// checked here.
char cell_char(const fake::frame& f, int col, int row) {
    const std::uint16_t at = rules::cell_offset(col, row);
    // Both bytes must hold the fill: this test comes first because the fill is not a blank and
    // would otherwise be decoded as a glyph row.
    if (f[at] == old_screen && f[at + 1] == old_screen) return '#';
    const int g = rules::glyph_row_of(f[at], f[at + 1]);
    // The cast keeps bytes from 0x80 up equal to the same bytes in a std::string, whatever the
    // sign of char.
    return g <= 0 ? ' ' : static_cast<char>(g);
}

std::string row_text(const fake::frame& f, int row) {
    std::string text;
    for (int col = 0; col < 80; ++col) text += cell_char(f, col, row);
    return text;
}

// REQUIRES: text of at most 80 bytes. A longer one would wrap the unsigned difference to a huge
// count and make the string constructor throw.
std::string padded(const std::string& text, char rest) {
    return text + std::string(80 - text.size(), rest);
}

// The process id separates test processes running at once, and the serial number separates files
// within one process. The caller removes the file.
std::string temp_file(const std::string& bytes) {
    static int serial = 0;
    const auto path =
        std::filesystem::temp_directory_path() /
        ("ruvel_viewer_test_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before the viewer opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

std::string line_name(int n) {
    const char digits[] = {'L', static_cast<char>('0' + n / 10 % 10),
                           static_cast<char>('0' + n % 10)};
    return std::string(digits, 3);
}

// Each line ends in CR LF, the last one only if last_line_ends; a count of 0 gives an empty file.
std::string numbered_lines(int count, bool last_line_ends = true) {
    std::string text;
    for (int n = 1; n <= count; ++n) {
        text += line_name(n);
        if (n < count || last_line_ends) text += "\r\n";
    }
    return text;
}

// What a key read finds on the screen: lines first..last of the file on rows 0 up, then the
// remaining rows blank, or holding the old screen.
struct screen_at_read {
    // A last below first means that no file line is shown: {1, 0, '#'} is a screen untouched on
    // all 15 rows.
    int first, last;
    char rest;
};

// The reads include the final wait at the end of the file, so a run without a pause still has one.
// The result is the key that ended that wait, or 0 after Ctrl-C.
struct paging_case {
    const char* name;
    int lines;
    std::string keys;
    std::vector<screen_at_read> reads;
    int result;
};

class viewer : public ::testing::Test {
  protected:
    // A cell of 8 x 16 gives 640 / 8 = 80 columns and 240 / 16 = 15 rows, the sizes written out in
    // the helpers and loops below. init_screen doesn't draw, so the fill survives it.
    void SetUp() override {
        fake::reset(old_screen);
        init_screen(8, 16);
    }
    // The keys are queued before the call, since view_file returns only once its key reads are
    // answered. They come as a std::string so that a zero byte can be among them.
    std::int16_t view(const std::string& bytes, const std::string& keys = "") {
        fake::push_keys(keys);
        const std::string path = temp_file(bytes);
        const std::int16_t result = view_file(path.c_str());
        std::filesystem::remove(path);
        return result;
    }
};

TEST_F(viewer, pages_by_the_keys_at_each_pause) {
    const std::vector<paging_case> cases = {
        {"14 lines: no pause, the last row keeps the old screen", 14, "x", {{1, 14, '#'}}, 'x'},
        {"15 lines, Ctrl-C: the page stays", 15, "\x03", {{1, 15, ' '}}, 0},
        {"15 lines, Enter: one scroll, then the end", 15, "\ry", {{1, 15, ' '}, {2, 15, ' '}}, 'y'},
        {"15 lines, any key: one scroll, then the end",
         15,
         " y",
         {{1, 15, ' '}, {2, 15, ' '}},
         'y'},
        {"40 lines: key, Enter, key",
         40,
         " \r q",
         {{1, 15, ' '}, {16, 30, ' '}, {17, 31, ' '}, {27, 40, ' '}},
         'q'},
        {"40 lines: key, then Enter at every pause",
         40,
         " \r\r\r\r\r\r\r\r\r\r\rz",
         {{1, 15, ' '},
          {16, 30, ' '},
          {17, 31, ' '},
          {18, 32, ' '},
          {19, 33, ' '},
          {20, 34, ' '},
          {21, 35, ' '},
          {22, 36, ' '},
          {23, 37, ' '},
          {24, 38, ' '},
          {25, 39, ' '},
          {26, 40, ' '},
          {27, 40, ' '}},
         'z'},
        {"key bytes 0x83 and 0x8D are ordinary keys",
         40,
         "\x83\x8Dz",
         {{1, 15, ' '}, {16, 30, ' '}, {27, 40, ' '}},
         'z'},
        {"an extended key's scan code answers the next pause",
         30,
         std::string("\0\3", 2),
         {{1, 15, ' '}, {16, 30, ' '}},
         0},
        {"an extended key's scan code ends the end wait",
         20,
         std::string("\0H", 2),
         {{1, 15, ' '}, {7, 20, ' '}},
         'H'},
        {"keys that run out read as Ctrl-C", 40, "", {{1, 15, ' '}}, 0},
        {"empty file: one key ends it", 0, "k", {{1, 0, '#'}}, 'k'},
    };
    for (const paging_case& c : cases) {
        // gtest calls SetUp once per test, not per case: without this call a case would start with
        // the frames and cursor of the one before.
        SetUp();
        const int result = view(numbered_lines(c.lines), c.keys);
        EXPECT_EQ(result, c.result) << c.name;
        // Fatal, because the loop below indexes the frames by the expected reads.
        ASSERT_EQ(fake::frames_at_key_reads.size(), c.reads.size()) << c.name;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            const screen_at_read& want = c.reads[i];
            for (int row = 0; row < 15; ++row) {
                const int line = want.first + row;
                const std::string expected =
                    line <= want.last ? padded(line_name(line), ' ') : padded("", want.rest);
                EXPECT_EQ(row_text(fake::frames_at_key_reads[i], row), expected)
                    << c.name << ", key read " << i + 1 << ", row " << row;
            }
        }
    }
}

// With no line feed on row 14 there is no pause, and the single read is the wait at the end. No
// carriage return follows L15 either, so its tail is not blanked, unlike that of L14.
TEST_F(viewer, fifteen_lines_without_a_final_line_end_leave_the_rest_of_row_14) {
    EXPECT_EQ(view(numbered_lines(15, false), "e"), 'e');
    ASSERT_EQ(fake::frames_at_key_reads.size(), 1u);
    EXPECT_EQ(row_text(fake::frames_at_key_reads[0], 14), padded("L15", '#'));
    EXPECT_EQ(row_text(fake::frames_at_key_reads[0], 13), padded("L14", ' '));
}

TEST_F(viewer, carriage_returns_line_feeds_and_ignored_bytes) {
    struct layout {
        const char* name;
        std::string bytes;
        std::vector<std::string> rows;  // rows 0 up; every later row keeps the old screen
    };
    const std::string line80(80, 'W');
    // A carriage return blanks from the cursor to the right edge before going to column 0: in
    // "ABDEFG\rXY" it clears from column 6, and XY then replaces only AB. After 80 characters the
    // cursor has already wrapped to row 1, so CR blanks that row and LF moves on to row 2. The two
    // control-byte cases complement each other: 0x09, 0x0C, 0x1A and 0x1B are in the first, the
    // rest in the second.
    const std::vector<layout> cases = {
        {"line feeds keep the column",
         "AB\nDE\nFG",
         {padded("AB", '#'), padded("##DE", '#'), padded("####FG", '#')}},
        {"a lone carriage return blanks the tail",
         "ABDEFG\rXY\nZ",
         {padded("XYDEFG", ' '), padded("##Z", '#')}},
        {"CR LF starts the next line at column 0",
         "ABDEFG\rXY\r\nZ",
         {padded("XY", ' '), padded("Z", '#')}},
        {"control bytes take no cell; 0x7F does",
         std::string("A\tB\f\x1a\0\x1b"
                     "C\x7f",
                     10),
         {padded("ABC\x7f", '#')}},
        {"every control byte but CR and LF takes no cell, 0x01 to 0x1F; the space does",
         "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19"
         "\x1c\x1d\x1e\x1f A",
         {padded(" A", '#')}},
        {"a line of exactly 80 leaves a blank row",
         line80 + "\r\nZ",
         {line80, padded("", ' '), padded("Z", '#')}},
    };
    for (const layout& c : cases) {
        SetUp();
        view(c.bytes, "k");
        ASSERT_EQ(fake::frames_at_key_reads.size(), 1u) << c.name;
        const fake::frame& f = fake::frames_at_key_reads[0];
        for (int row = 0; row < 15; ++row) {
            const std::string want =
                row < static_cast<int>(c.rows.size()) ? c.rows[row] : padded("", '#');
            EXPECT_EQ(row_text(f, row), want) << c.name << ", row " << row;
        }
    }
}

// A double-byte cell of the stand-in font shows its lead byte and then its trail byte, as two
// single-byte cells would: the pairs are told by the codes fetched, the cells by the row.
TEST_F(viewer, a_lead_byte_pairs_with_the_next_byte_whatever_it_is) {
    struct pairing {
        const char* name;
        std::string bytes;
        std::vector<std::uint16_t> codes;  // fetched, in order
    };
    const std::vector<pairing> cases = {
        {"a lead byte takes a line feed as its trail", "\x88\nB", {0x880A, 'B'}},
        {"a lead byte takes a carriage return as its trail", "AB\x88\rC", {'A', 'B', 0x880D, 'C'}},
        {"a lead byte pairs with another lead byte", "\x88\x88\x9f\x40", {0x8888, 0x9F40}},
        {"0x80 and 0xFD-0xFF are lead bytes too; 0x7F, 0xA0 and 0xDF are not",
         "\x80"
         "A\xfd"
         "B\xff\xff\x7f\xa0\xdf",
         {0x8041, 0xFD42, 0xFFFF, 0x7F, 0xA0, 0xDF}},
    };
    for (const pairing& c : cases) {
        SetUp();
        view(c.bytes, "k");
        ASSERT_EQ(fake::frames_at_key_reads.size(), 1u) << c.name;
        const fake::frame& f = fake::frames_at_key_reads[0];
        // Every byte fills one cell at its own position, even a line feed or carriage return taken
        // as a trail, so the file's bytes are themselves the expected row.
        EXPECT_EQ(row_text(f, 0), padded(c.bytes, '#')) << c.name;
        for (int row = 1; row < 15; ++row) EXPECT_EQ(row_text(f, row), padded("", '#')) << c.name;
        std::vector<std::uint16_t> fetched;
        for (const fake::reader_call& call : fake::reader_calls) fetched.push_back(call.cx);
        EXPECT_EQ(fetched, c.codes) << c.name;
    }
}

// The lead byte is the high half of the code: 0x88 followed by a line feed, 0x0A, is fetched once
// as 0x880A.
TEST_F(viewer, every_character_is_one_fetch_with_its_whole_code) {
    view("A\x88\n\x82\xa0Z", "k");
    ASSERT_EQ(fake::reader_calls.size(), 4u);
    EXPECT_EQ(fake::reader_calls[0].cx, 'A');
    EXPECT_EQ(fake::reader_calls[1].cx, 0x880A);
    EXPECT_EQ(fake::reader_calls[2].cx, 0x82A0);
    EXPECT_EQ(fake::reader_calls[3].cx, 'Z');
}

// Only the A is fetched and moves the cursor; the lone 0x88 neither takes a cell nor changes the
// result.
TEST_F(viewer, a_lead_byte_at_the_end_is_dropped) {
    EXPECT_EQ(view("A\x88", "k"), 'k');
    EXPECT_EQ(fake::reader_calls.size(), 1u);
    EXPECT_EQ(screen_state.cursor_col, 1);
    EXPECT_EQ(screen_state.cursor_row, 0);
}

TEST_F(viewer, a_short_file_leaves_the_screen_below_it) {
    view("", "k");
    EXPECT_EQ(screen_state.cursor_col, 0);
    EXPECT_EQ(screen_state.cursor_row, 0);
    // Covers the whole of video memory, including the bytes outside the picture.
    for (std::size_t i = 0; i < fake::vram.size(); ++i) ASSERT_EQ(fake::vram[i], old_screen);
}

// The two queries are those of init_screen, one for each glyph reader: they are made even when no
// file is named.
TEST(entry_point, usage_line_after_binding_the_readers) {
    fake::reset();
    char name[] = "ruvel";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStdout();
    const int result = ruvel_main(1, argv);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ruvel <file name>\n");
    EXPECT_EQ(result, 10);
    EXPECT_EQ(fake::queries.size(), 2u);
    EXPECT_TRUE(fake::frames_at_key_reads.empty());
}

TEST(entry_point, open_failure_message_and_its_length) {
    struct failure {
        std::string name;
        std::string message;
        int result;
    };
    const std::string dir = "/nonexistent-ruvel-dir/";
    const std::string long_name = dir + std::string(243 - dir.size(), 'n');
    // The result is the number of characters printed: the name plus 13, for the leading space, the
    // 11 characters of " can't open" and the line end. A control byte in the name prints as one
    // '?', so the length stays the same: 23 + 8 + 13 = 44 for the second case.
    const std::vector<failure> cases = {
        {dir + "a.txt", " " + dir + "a.txt can't open\n", static_cast<int>(dir.size() + 5 + 13)},
        {dir + "esc\x1b[2J\n", " " + dir + "esc?[2J? can't open\n",
         static_cast<int>(dir.size() + 8 + 13)},
        // 243 + 13 = 256, whose low 8 bits would report success.
        {long_name, " " + long_name + " can't open\n", -1},
    };
    for (const failure& c : cases) {
        fake::reset(old_screen);
        std::string arg0 = "ruvel", arg1 = c.name, arg2 = "ignored";
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
        testing::internal::CaptureStdout();
        const int result = ruvel_main(3, argv);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_TRUE(fake::frames_at_key_reads.empty()) << "no key is read";
        EXPECT_EQ(fake::vram[0], old_screen) << "nothing is drawn";
    }
}

TEST(entry_point, views_only_the_first_file) {
    fake::reset(old_screen);
    const std::string first = temp_file("ONE"), second = temp_file("TWO");
    std::string arg0 = "ruvel";
    char* argv[] = {arg0.data(), const_cast<char*>(first.c_str()),
                    const_cast<char*>(second.c_str()), nullptr};
    fake::push_keys("!");
    EXPECT_EQ(ruvel_main(3, argv), '!');
    // Reads video memory as it stands after the return, which shows that the page is left on the
    // screen at exit.
    EXPECT_EQ(row_text(fake::vram, 0), padded("ONE", '#'));
    std::filesystem::remove(first);
    std::filesystem::remove(second);
}

}  // namespace
