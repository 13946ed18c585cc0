// The text filter: UTF-8 and EUC-JP into CP932, line ends and TABs as the screen counts columns,
// and the survey behind the hint.
#include "platform/portable/text_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/portable/key_decoder.h"

namespace {

// in through a filter of options, fed in pieces of piece bytes, then finished.
std::string filtered(const text_options& options, const std::string& in,
                     std::size_t piece = 1 << 20) {
    // One filter lives through the whole input, so whatever it remembers between calls (half a
    // character, the column, a decision still open) is put to the test when piece is small.
    text_filter filter(options);
    std::string out;
    // A call can give out more than its own piece brings, since bytes held from earlier calls may
    // come out with it. So the room is a piece, one more byte and a survey window, each at the
    // largest growth a byte can have.
    std::vector<std::uint8_t> buf((piece + 1 + text_survey::window_bytes) * most_bytes_per_byte);
    // piece must be at least 1, or at would never advance. An empty input skips the loop and goes
    // straight to finish.
    for (std::size_t at = 0; at < in.size(); at += piece) {
        const std::size_t n = std::min(piece, in.size() - at);
        const std::size_t made =
            filter.convert(reinterpret_cast<const std::uint8_t*>(in.data() + at), n, buf.data());
        // Asked after the piece has been taken, so the answer is for the state the filter is in
        // now: a buffer of this size must still admit a piece as long as the one just fed.
        EXPECT_LE(n, filter.input_room(buf.size()));
        // Appended by length, not as a C string, so NUL bytes in the output survive.
        out.append(reinterpret_cast<const char*>(buf.data()), made);
    }
    out.append(reinterpret_cast<const char*>(buf.data()), filter.finish(buf.data()));
    return out;
}

// The values go by position: the encoding, then whether a lone LF gets a CR, then whether TABs
// become spaces. Each of these four turns on one thing, so a failing case points at one part of
// the filter.
text_options utf8() { return {text_encoding::utf8, false, false}; }
text_options euc() { return {text_encoding::euc_jp, false, false}; }
text_options lf() { return {text_encoding::shift_jis, true, false}; }
text_options tabs() { return {text_encoding::shift_jis, false, true}; }

const std::string geta = "\x81\xAC";  // 〓, the stand-in

TEST(text_filter, utf8_and_euc_jp_become_cp932_with_one_stand_in) {
    struct conversion {
        const char* name;
        text_options options;
        std::string in, out;
    };
    // The user-defined area has 188 codes to a lead byte: U+E0BB is number 187 and ends lead F0 at
    // F0 FC, U+E0BC starts F1 40, and U+E757, number 1879, is the last at F9 FC. For EUC-JP, two
    // rows of 94 share a lead: DE is row 62 and ends lead 9F, DF is row 63 and jumps to E0.
    // Literals are split before an A because a hex escape would otherwise swallow it as another
    // digit.
    const conversion cases[] = {
        {"ASCII and controls as they are", utf8(), "a\r\n\t\x1b\x7f", "a\r\n\t\x1b\x7f"},
        {"kana and kanji", utf8(), "あ漢", "\x82\xA0\x8A\xBF"},
        {"half-width katakana", utf8(), "ｱ", "\xB1"},
        {"NEC row 13 and IBM extensions as Windows gives them", utf8(), "①∵ⅰ￢",
         "\x87\x40\x81\xE6\xFA\x40\x81\xCA"},
        {"the JIS X 0208 forms of EUC-JP text", utf8(), "〜‖−¢£¬—",
         "\x81\x60\x81\x61\x81\x7C\x81\x91\x81\x92\x81\xCA\x81\x5C"},
        {"yen sign and overline where the font draws them", utf8(), "¥‾", "\\~"},
        {"a character CP932 lacks", utf8(), "a©b", "a" + geta + "b"},
        {"the private use area, CP932's user-defined area", utf8(), "\uE000\uE0BB\uE0BC\uE757",
         "\xF0\x40\xF0\xFC\xF1\x40\xF9\xFC"},
        {"past the user-defined area", utf8(), "\uE758", geta},
        {"outside the BMP", utf8(), "\xF0\x9F\x98\x80", geta},
        {"a byte order mark at the start is dropped", utf8(), "\xEF\xBB\xBFx", "x"},
        {"a byte order mark later is no CP932 character", utf8(), "x\xEF\xBB\xBF", "x" + geta},
        {"a stray continuation byte", utf8(), "a\x80z", "a" + geta + "z"},
        {"a sequence cut short, then ASCII", utf8(),
         "\xE3\x81"
         "A",
         geta + "A"},
        {"a sequence cut short by another lead", utf8(), "\xE3\xE3\x81\x82", geta + "\x82\xA0"},
        {"overlong", utf8(), "\xC0\xAF\xE0\x80\xAF", geta + geta + geta + geta + geta},
        {"surrogate", utf8(), "\xED\xA0\x80", geta + geta + geta},
        {"above U+10FFFF", utf8(), "\xF4\x90\x80\x80", geta + geta + geta + geta},
        {"cut off at the end", utf8(), "a\xE3\x81", "a" + geta},
        {"EUC-JP kana and kanji", euc(), "\xA4\xA2\xB4\xC1", "\x82\xA0\x8A\xBF"},
        {"EUC-JP rows 63 and on", euc(), "\xE0\xA1", "\xE0\x9F"},
        {"EUC-JP rows 62 and 63, each side of the lead bytes' gap", euc(), "\xDE\xA1\xDF\xA1",
         "\x9F\x9F\xE0\x40"},
        {"EUC-JP's user-defined rows, CP932's user-defined area", euc(), "\xF5\xA1\xF6\xFE",
         "\xF0\x40\xF0\xFC"},
        {"EUC-JP half-width katakana", euc(), "\x8E\xB1", "\xB1"},
        {"EUC-JP JIS X 0212", euc(), "\x8F\xB0\xA1x", geta + "x"},
        {"EUC-JP NEC row 13", euc(), "\xAD\xA1", "\x87\x40"},
        {"EUC-JP a code CP932 has no character for", euc(), "\xA9\xA1", geta},
        {"EUC-JP a bad second byte", euc(),
         "\xB4"
         "A",
         geta + "A"},
        {"EUC-JP a lone 0x80", euc(), "\x80", geta},
        {"EUC-JP cut off at the end", euc(), "\xB4", geta},
    };
    for (const conversion& c : cases) {
        EXPECT_EQ(filtered(c.options, c.in), c.out) << c.name;
        // Single bytes put a call boundary inside every multi-byte sequence, so the result mustn't
        // depend on how a reader happens to cut the file.
        EXPECT_EQ(filtered(c.options, c.in, 1), c.out) << c.name << ", a byte at a time";
    }
}

// A TAB becomes the spaces up to the next multiple of 8: after a, at column 1, that is 7; after あ,
// at column 2, it is 6; at column 8 it is a full 8. A lead byte claims the byte after it, so in 81
// 0A 0A only the second 0A is a line feed. With both settings on, the added CR counts too: the TAB
// after ab and LF starts from column 0 and gives 8 spaces, not 6.
TEST(text_filter, line_ends_and_tabs_follow_the_screen) {
    struct layout {
        const char* name;
        text_options options;
        std::string in, out;
    };
    const std::string wide = "\x82\xA0";  // あ, two columns
    const layout cases[] = {
        {"a lone LF gets its CR", lf(), "a\nb\n", "a\r\nb\r\n"},
        {"CR LF stays one line end", lf(), "a\r\nb", "a\r\nb"},
        {"a lone CR stays", lf(), "a\rb", "a\rb"},
        {"a trail byte 0x0A is no line feed", lf(), "\x81\n\n", "\x81\n\r\n"},
        {"LF without the setting", tabs(), "a\n", "a\n"},
        {"tab stops at multiples of 8", tabs(), "a\tb\tc", "a       b       c"},
        {"a tab at a stop moves a whole 8", tabs(), "12345678\tx", "12345678        x"},
        {"double-byte characters count 2", tabs(), wide + "\tx", wide + "      x"},
        {"a trail byte 0x09 is no TAB", tabs(), "\x81\t\t", "\x81\t      "},
        {"a CR goes back to column 0", tabs(), "abc\r\tx", "abc\r        x"},
        {"a lone LF keeps the column above the last row", tabs(), "abc\n\tx", "abc\n     x"},
        {"TAB alone in a file", tabs(), "\t", "        "},
        {"the other controls take no column", tabs(), "a\x1b\tb", "a\x1b       b"},
        {"lf and tabs together",
         {text_encoding::shift_jis, true, true},
         "ab\n\tc",
         "ab\r\n        c"},
        {"from UTF-8 too", {text_encoding::utf8, true, true}, "あ\tx\n", wide + "      x\r\n"},
    };
    for (const layout& c : cases) {
        EXPECT_EQ(filtered(c.options, c.in), c.out) << c.name;
        EXPECT_EQ(filtered(c.options, c.in, 1), c.out) << c.name << ", a byte at a time";
    }
}

TEST(text_filter, tabs_count_the_wrap_at_80_columns_and_the_scroll_on_the_last_row) {
    // 78 columns, then a double-byte character at 78-79 that wraps: the TAB is at column 0.
    const std::string row = std::string(78, 'x') + "\x82\xA0";
    EXPECT_EQ(filtered(tabs(), row + "\tz"), row + "        z");
    // 76 columns and a TAB: to 80, which wraps; the next TAB starts at column 0 again.
    EXPECT_EQ(filtered(tabs(), std::string(76, 'x') + "\t\tz"),
              std::string(76, 'x') + std::string(4, ' ') + std::string(8, ' ') + "z");
    // A lone LF on the last row scrolls, and the scroll puts the cursor at column 0.
    std::string fifteen;
    // Fourteen line ends take the cursor from the first row to the fifteenth. There the LF after
    // abc scrolls and the TAB gives 8 spaces from column 0, where a kept column 3 would give 5.
    for (int i = 0; i < 14; ++i) fifteen += "\r\n";
    EXPECT_EQ(filtered(tabs(), fifteen + "abc\n\tx"), fifteen + "abc\n        x");
    EXPECT_EQ(filtered(tabs(), "abc\n\tx"), "abc\n     x") << "above the last row: same column";
}

// One impossible byte anywhere rules UTF-8 out, and so does having no multi-byte sequence at all,
// since plain ASCII reads the same either way. A sequence cut short counts against it only when
// at_end says that the file really ends there; あ E3 81 is tried both ways.
TEST(text_survey, utf8_is_judged_strictly) {
    struct judged {
        const char* name;
        std::string in;
        bool at_end, utf8;
    };
    const judged cases[] = {
        {"kana", "あいう\n", true, true},
        {"ASCII only has no multi-byte sequence", "plain text\n", true, false},
        {"Shift JIS kana", "\x82\xA0\x82\xA2\r\n", true, false},
        {"Shift JIS kanji", "\x8A\xBF\x8E\x9A", true, false},
        {"Shift JIS half-width katakana", "\xB1\xB2", true, false},
        {"overlong", "\xC0\x80", true, false},
        {"surrogate", "\xED\xA0\x80", true, false},
        {"cut off at the end of the file", "あ\xE3\x81", true, false},
        {"cut off where reading stopped", "あ\xE3\x81", false, true},
        {"one bad byte late", "あいう\xFF", true, false},
    };
    for (const judged& c : cases) {
        // A survey adds up all it is given, so each case needs a fresh one.
        text_survey survey;
        survey.take(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size());
        EXPECT_EQ(survey.judge(c.at_end).kind == text_kind::utf8, c.utf8) << c.name;
    }
    text_survey ends;
    // Holds one CR LF, one lone LF and one TAB: the LF of the pair must not count as lone, nor one
    // kind of line end hide the other.
    const std::string mixed = "a\r\nb\nc\td";
    ends.take(reinterpret_cast<const std::uint8_t*>(mixed.data()), mixed.size());
    EXPECT_TRUE(ends.judge(false).cr_lf);
    EXPECT_TRUE(ends.judge(false).lone_lf);
    EXPECT_TRUE(ends.judge(false).tab);
}

}  // namespace

namespace {

// Names only the encoding and leaves the rest at their defaults. The cases below show that line
// ends and TABs then follow what the text is judged to be: Shift JIS with CR LF keeps its TAB,
// while the same text with lone LFs gets spaces and CRs.
text_options automatic() { return {text_encoding::automatic}; }

TEST(text_filter, automatic_reads_the_start_of_a_file_as_the_hint_would) {
    struct decision {
        const char* name;
        std::string in, out;
    };
    // Inputs that contain NUL bytes are given with their length, because a std::string made from a
    // bare literal would end at the first NUL.
    const decision cases[] = {
        {"the machine's own file, as it is", "\x82\xA0\tb\r\nc\r\n", "\x82\xA0\tb\r\nc\r\n"},
        {"Shift JIS with LF", "\x82\xA0\tb\nc\n", "\x82\xA0      b\r\nc\r\n"},
        {"UTF-8", "あ\tb\n", "\x82\xA0      b\r\n"},
        {"EUC-JP", "\xA4\xA2\tb\n", "\x82\xA0      b\r\n"},
        {"UTF-16LE with its mark", std::string("\xFF\xFE\x42\x30\x0A\x00", 6), "\x82\xA0\r\n"},
        {"UTF-16BE without one", std::string("\x30\x42\x00\x0A", 4), "\x82\xA0\r\n"},
        {"a binary, as it is",
         std::string("\x7F"
                     "ELF\0\0\n\x90",
                     8),
         std::string("\x7F"
                     "ELF\0\0\n\x90",
                     8)},
        {"an empty file", "", ""},
    };
    for (const decision& c : cases) {
        EXPECT_EQ(filtered(automatic(), c.in), c.out) << c.name;
        // The first byte alone can't settle the encoding: 82 may begin Shift JIS, and A4 is both
        // an EUC-JP lead and a half-width katakana. The filter has to hold back the start until it
        // can decide, and finish must decide for a file this short.
        EXPECT_EQ(filtered(automatic(), c.in, 1), c.out) << c.name << ", a byte at a time";
    }
}

}  // namespace

namespace {

text_options utf16(text_encoding e) { return {e, false, false}; }

TEST(text_filter, utf16_in_either_order_with_its_pairs_and_stand_ins) {
    struct conversion {
        const char* name;
        text_encoding encoding;
        std::string in, out;
    };
    const std::string a = std::string("\x42\x30", 2);  // あ, little-endian
    const conversion cases[] = {
        {"little-endian without a mark", text_encoding::utf16, a + std::string("a\0\n\0", 4),
         "\x82\xA0"
         "a\n"},
        {"a mark little-endian, dropped", text_encoding::utf16, "\xFF\xFE" + a, "\x82\xA0"},
        {"a mark big-endian, dropped", text_encoding::utf16, "\xFE\xFF\x30\x42", "\x82\xA0"},
        {"big-endian as named", text_encoding::utf16be, std::string("\x30\x42\0a", 4),
         "\x82\xA0"
         "a"},
        {"little-endian as named, its mark dropped", text_encoding::utf16le, "\xFF\xFE" + a,
         "\x82\xA0"},
        {"a mark later is no character", text_encoding::utf16le, a + "\xFF\xFE", "\x82\xA0" + geta},
        {"a surrogate pair is one character", text_encoding::utf16le, "\x3D\xD8\x00\xDE", geta},
        {"a lone high surrogate, then a character", text_encoding::utf16le, "\x3D\xD8" + a,
         geta + "\x82\xA0"},
        {"a lone low surrogate", text_encoding::utf16le, std::string("\x00\xDE", 2) + a,
         geta + "\x82\xA0"},
        {"a high surrogate at the end", text_encoding::utf16le, a + "\x3D\xD8", "\x82\xA0" + geta},
        {"an odd byte at the end", text_encoding::utf16le, a + "x", "\x82\xA0" + geta},
        {"the private use area", text_encoding::utf16be, std::string("\xE0\x00", 2), "\xF0\x40"},
    };
    for (const conversion& c : cases) {
        EXPECT_EQ(filtered(utf16(c.encoding), c.in), c.out) << c.name;
        EXPECT_EQ(filtered(utf16(c.encoding), c.in, 1), c.out) << c.name << ", a byte at a time";
    }
}

// With this setting the yen sign goes to A0 and the overline to 7F, leaving 5C and 7E to the
// backslash and the tilde. As 7F now draws an overline, a DEL in the text has to go, or it would
// show as one: the expected text holds a single 7F.
TEST(text_filter, todays_glyphs_move_the_yen_sign_and_the_overline_off_the_backslash) {
    text_options todays = utf8();
    todays.todays_glyphs = true;
    EXPECT_EQ(filtered(todays, "\\~¥‾\x7F."), "\\~\xA0\x7F.") << "DEL dropped";
    EXPECT_EQ(filtered(utf8(), "\\~¥‾"), "\\~\\~") << "without them, the machine's codes";
    todays.encoding = text_encoding::euc_jp;
    EXPECT_EQ(filtered(todays, "\\~"), "\\~");
}

// A character typed and the same character in a file give one code: the key decoder's bytes
// are the filter's for every character of the Basic Multilingual Plane (those 〜 ‖ − ¢ £ ¬ —
// included, which once differed).
TEST(text_filter, every_character_gives_the_key_decoders_code) {
    // Counts mismatches so that the loop stops at the sixth, instead of reporting tens of
    // thousands when a whole table is off.
    int differ = 0;
    for (std::uint32_t c = 0x80; c < 0x10000; ++c) {
        // Surrogates are no characters and have no valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string utf8_bytes;
        // Two bytes carry 11 bits and three carry 16. Shifts bind tighter than & and |, so U+3042
        // becomes E0|3, 80|01, 80|02, that is E3 81 82.
        if (c < 0x800) {
            utf8_bytes = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            utf8_bytes = {static_cast<char>(0xE0 | c >> 12),
                          static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
        }
        const auto* in = reinterpret_cast<const std::uint8_t*>(utf8_bytes.data());
        const decoded_key key = decode_key(in, static_cast<int>(utf8_bytes.size()), true);
        std::string typed(reinterpret_cast<const char*>(key.bytes), key.count);
        if (typed == std::string(1, key_without_shift_jis)) typed = geta;
        // Pieces of 4 bytes hold the longest sequence made here, 3 bytes, so each character goes
        // through in one call.
        const std::string in_file = filtered(utf8(), utf8_bytes, 4);
        if (c == 0xFEFF) continue;  // a mark at the start of a file, no character
        differ += typed != in_file;
        EXPECT_EQ(typed, in_file) << std::hex << "U+" << c;
        if (differ > 5) break;
    }
    // The loop shows only that the two agree, not that they are right, so one code is also pinned
    // to its known bytes.
    const std::string wave = "〜";
    const decoded_key key = decode_key(reinterpret_cast<const std::uint8_t*>(wave.data()), 3, true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.bytes), key.count), "\x81\x60");
}

// shift_jis is also the answer when nothing else fits: an empty input, a stray control, a byte
// outside Shift JIS. A mark alone doesn't make UTF-16, as a NUL or a lone surrogate overrules it,
// and without a mark a line feed is needed as evidence. shift_jis_lf needs lone LFs and no CR LF.
// A4 A2 could be two half-width katakana but is taken as EUC-JP; A9 A1, which CP932 can't show, is
// not.
TEST(text_survey, each_encoding_is_judged_from_what_its_text_can_hold) {
    struct judged {
        const char* name;
        std::string in;
        text_kind kind;
    };
    const std::string le_text = std::string("\x42\x30\x0A\x00", 4);
    const judged cases[] = {
        {"UTF-8", "あ\n", text_kind::utf8},
        {"EUC-JP", "\xA4\xA2\n", text_kind::euc_jp},
        {"EUC-JP with a code CP932 lacks", "\xA9\xA1\r\n", text_kind::shift_jis},
        {"Shift JIS with LF", "\x82\xA0\n", text_kind::shift_jis_lf},
        {"Shift JIS with CR LF", "\x82\xA0\r\n", text_kind::shift_jis},
        {"Shift JIS with both", "\x82\xA0\r\na\n", text_kind::shift_jis},
        {"Shift JIS with a byte no Shift JIS has", "\x82\xA0\n\xFD", text_kind::shift_jis},
        {"a control no text holds", "\x82\xA0\n\x01", text_kind::shift_jis},
        {"UTF-16LE with its mark", "\xFF\xFE" + le_text, text_kind::utf16_marked_le},
        {"UTF-16BE with its mark", std::string("\xFE\xFF\x30\x42\x00\x0A", 6),
         text_kind::utf16_marked_be},
        {"UTF-16LE without", le_text, text_kind::utf16le},
        {"UTF-16BE without", std::string("\x30\x42\x00\x0A", 4), text_kind::utf16be},
        {"UTF-16 with a NUL", "\xFF\xFE" + std::string("\0\0", 2), text_kind::shift_jis},
        {"UTF-16 with a lone surrogate", std::string("\xFF\xFE\x00\xDC", 4) + le_text,
         text_kind::shift_jis},
        {"UTF-16 without a mark or a line feed", std::string("\x42\x30", 2), text_kind::shift_jis},
        {"nothing", "", text_kind::shift_jis},
    };
    for (const judged& c : cases) {
        text_survey survey;
        survey.take(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size());
        // Compared as int so that a failure prints the kinds as plain numbers.
        EXPECT_EQ(static_cast<int>(survey.judge(true).kind), static_cast<int>(c.kind)) << c.name;
        text_survey bytewise;
        // b is a copy that lives for one turn of the loop, so take has to use the byte before it
        // returns and can't keep the pointer.
        for (char b : c.in) bytewise.take(reinterpret_cast<const std::uint8_t*>(&b), 1);
        EXPECT_EQ(static_cast<int>(bytewise.judge(true).kind), static_cast<int>(c.kind))
            << c.name << ", a byte at a time";
    }
}

}  // namespace
