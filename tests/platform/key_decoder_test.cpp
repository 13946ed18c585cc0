// Keys as a terminal sends them, decoded into the key bytes a PC's console delivers.
#include "platform/portable/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/key_sequences.h"

namespace {

// Every key in input, decoded in turn as the console does once all of it has arrived: the
// bytes for the viewer, in order.
std::string decode_all(const std::string& input) {
    std::string out;
    std::size_t at = 0;
    while (at < input.size()) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(input.data() + at);
        const int length = static_cast<int>(input.size() - at);
        // With false, decode_key may answer used 0, meaning the bytes so far could still grow into
        // a longer key. Nothing more will come here, so the second call passes true to make it
        // settle. For "\x1b[12" the first call asks to wait, the second gives ESC alone, and the
        // later rounds take "[12" as plain characters.
        decoded_key key = decode_key(in, length, false);
        if (key.used == 0) key = decode_key(in, length, true);
        // A used of 0 would keep this loop on the same byte forever, and one above length would
        // claim bytes that were not given. The text returned matches no expected value, so the
        // comparison fails and shows it.
        if (key.used <= 0 || key.used > length) return "bad used";
        // The count is needed because key bytes may hold 0: Up is 0, 0x48. A count of 0 adds
        // nothing while used still moves on, which is how a terminal's answer vanishes from the
        // output.
        out.append(reinterpret_cast<const char*>(key.bytes), static_cast<std::size_t>(key.count));
        at += static_cast<std::size_t>(key.used);
    }
    return out;
}

// Built byte by byte because a string made from a plain literal would end at its first 0, and the
// extended keys start with one.
std::string x(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

TEST(key_decoder, terminal_keys_become_pc_key_bytes) {
    struct key_case {
        const char* name;
        std::string input, keys;
    };
    // Some literals are split after an escape because \x takes every hex digit that follows:
    // "\x1b1" would be one number, not ESC and '1'. The question marks differ by input: a
    // character with no Shift JIS form or one cut short gives one, while stray bytes and the
    // surrogate give one for each byte.
    const key_case cases[] = {
        {"ASCII", "a ", "a "},
        {"Enter, Ctrl-C, Ctrl-Z, DEL", "\r\x03\x1a\x7f", "\r\x03\x1a\x7f"},
        {"a lone ESC", "\x1b", "\x1b"},
        {"Up, Down (CSI)", "\x1b[A\x1b[B", x({0, 0x48, 0, 0x50})},
        {"Right, Left (SS3)", "\x1bOC\x1bOD", x({0, 0x4D, 0, 0x4B})},
        {"Home, End", "\x1b[H\x1b[F\x1b[1~\x1b[4~", x({0, 0x47, 0, 0x4F, 0, 0x47, 0, 0x4F})},
        {"PgUp, PgDn, Insert, Delete", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~",
         x({0, 0x49, 0, 0x51, 0, 0x52, 0, 0x53})},
        {"F1 F5 F10 F11 F12", "\x1bOP\x1b[15~\x1b[21~\x1b[23~\x1b[24~",
         x({0, 0x3B, 0, 0x3F, 0, 0x44, 0, 0x85, 0, 0x86})},
        {"Linux console F1, F5", "\x1b[[A\x1b[[E", x({0, 0x3B, 0, 0x3F})},
        {"Ctrl+Up: the modifier is dropped", "\x1b[1;5A", x({0, 0x48})},
        {"an unknown sequence is one ESC", "\x1b[99~z", "\x1bz"},
        {"Alt+x, Alt+X, Alt+q, Alt+m", "\x1bx\x1bX\x1bq\x1bm",
         x({0, 0x2D, 0, 0x2D, 0, 0x10, 0, 0x32})},
        {"Alt+1, Alt+0, Alt+=",
         "\x1b"
         "1\x1b"
         "0\x1b=",
         x({0, 0x78, 0, 0x81, 0, 0x83})},
        {"Alt+[ and Alt+O, nothing after", "\x1b[", x({0, 0x1A})},
        {"ESC then Enter: two keys", "\x1b\r", "\x1b\r"},
        {"a cut-off sequence: ESC, then its bytes", "\x1b[12", "\x1b[12"},
        {"あ", "\xe3\x81\x82", "\x82\xa0"},
        {"漢字", "\xe6\xbc\xa2\xe5\xad\x97", "\x8a\xbf\x8e\x9a"},
        {"half-width katakana ｱ", "\xef\xbd\xb1", "\xb1"},
        {"¥ and ‾ where the font draws them", "\xc2\xa5\xe2\x80\xbe", "\x5c\x7e"},
        {"①, NEC row 13", "\xe2\x91\xa0", "\x87\x40"},
        {"¬ ∵: JIS X 0208, not NEC or IBM", "\xef\xbf\xa2\xe2\x88\xb5", "\x81\xca\x81\xe6"},
        {"Ⅰ: NEC row 13, not IBM", "\xe2\x85\xa0", "\x87\x54"},
        {"ⅰ 纊: IBM, not NEC-selected", "\xe2\x85\xb0\xe7\xba\x8a", "\xfa\x40\xfa\x5c"},
        {"é, 😀: no Shift JIS form", "\xc3\xa9\xf0\x9f\x98\x80", "??"},
        {"bytes that start no character", "\x80\xff\xc0\xaf", "????"},
        {"a character cut short, then a key",
         "\xe3\x81"
         "a",
         "?a"},
        {"a surrogate in UTF-8", "\xed\xa0\x80", "???"},
        {"answers are no keys", "\x1b[?62;4c\x1b[6;16;8t\x1b[?2;0;640;480S\x1b[>1;2c", ""},
        {"an answer whose end never came", "\x1b[?62;4", ""},
        {"an answer cut short, then a key", "\x1b[?62;\x01q", "\x01q"},
    };
    for (const key_case& c : cases) EXPECT_EQ(decode_all(c.input), c.keys) << c.name;
}

// The table written out by hand, which the key stream fuzz target holds the decoder to as well:
// each sequence alone and whole is its key, 0 and the scan code, and nothing is left over.
TEST(key_decoder, every_key_sequence_of_the_table_is_its_scan_code) {
    for (const sequence_key& k : sequence_keys) {
        // The exact two-byte result also shows that no byte of the sequence was left to decode as
        // a further key. The message skips the first byte, so no raw ESC reaches the log.
        EXPECT_EQ(decode_all(k.sent), x({0, k.scan})) << "the key sent as ESC" << (k.sent + 1);
        const auto* in = reinterpret_cast<const std::uint8_t*>(k.sent);
        const int length = static_cast<int>(std::string(k.sent).size());
        // decode_all would hide a needless wait by asking again with true, so this single call
        // with false checks that the whole sequence is taken at once.
        const decoded_key whole = decode_key(in, length, false);
        EXPECT_EQ(whole.used, length) << "a whole sequence needs no wait: ESC" << (k.sent + 1);
    }
}

TEST(key_decoder, a_key_begun_waits_for_the_rest_and_an_answer_longer) {
    struct wait_case {
        std::string input;
        bool waits;
        // Read only where waits is true.
        bool long_wait;  // an answer's pieces may be far apart
    };
    // The lead byte 0xE3 promises three bytes, so one or two of them wait and all three do not. A
    // '?' after "\x1b[" is what turns the short wait into the long one.
    const wait_case cases[] = {
        {"\x1b", true, false},    {"\x1b[", true, false},         {"\x1b[1;5", true, false},
        {"\x1bO", true, false},   {"\xe3", true, false},          {"\xe3\x81", true, false},
        {"\x1b[?", true, true},   {"\x1b[?62;4", true, true},     {"a", false, false},
        {"\x1b[A", false, false}, {"\xe3\x81\x82", false, false}, {"\x1b[?62;4c", false, false},
    };
    for (const wait_case& c : cases) {
        const decoded_key key = decode_key(reinterpret_cast<const std::uint8_t*>(c.input.data()),
                                           static_cast<int>(c.input.size()), false);
        EXPECT_EQ(key.used == 0, c.waits) << testing::PrintToString(c.input);
        if (c.waits) {
            // Comparing the two truth values checks both directions: an answer must wait 200 ms or
            // more, and an ordinary key must wait less, or a lone ESC would feel slow.
            EXPECT_EQ(key.wait_ms >= 200, c.long_wait) << testing::PrintToString(c.input);
            EXPECT_GT(key.wait_ms, 0);
        }
    }
}

}  // namespace
