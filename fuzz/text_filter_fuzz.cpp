// libFuzzer target: any bytes through the text filter, with any options, in pieces of any size.
//
// The input is an options byte (bits 0-2 the encoding: Shift JIS, UTF-8, EUC-JP, UTF-16 by its
// mark, UTF-16LE, UTF-16BE, automatic; bit 3 LF line ends; bit 4 TABs; bit 5 today's glyphs), a
// byte that seeds the pieces' sizes, then the file. The filter's promises
// (text_filter.h), checked for every input; a violation prints what and traps:
// - no call is given more than input_room allows for the room it has;
// - the output is the same however the input is cut into pieces;
// - converted from today's encodings, the output is CP932 text: every byte pairs as the viewer
//   pairs it, and every pair and every byte from 0x80 is a CP932 character (the user-defined
//   area included; 0xA0 too with today's glyphs, the yen sign's place);
// - with LF line ends, every line feed that is no trail byte follows a carriage return;
// - with TABs, no TAB is left but as a trail byte.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/picture.h"
#include "platform/portable/code_tables.h"
#include "platform/portable/text_filter.h"

namespace {

void violated(const char* what) {
    std::fprintf(stderr, "violated: %s\n", what);
    __builtin_trap();
}

std::string filtered(const text_options& options, const std::uint8_t* in, std::size_t n,
                     unsigned seed) {
    text_filter filter(options);
    std::string out;
    std::vector<std::uint8_t> buf((n + 1 + text_survey::window_bytes) * most_bytes_per_byte);
    std::size_t at = 0;
    while (at < n) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = seed == 0 ? n - at : 1 + (seed >> 16) % (n - at);
        if (piece > filter.input_room(buf.size())) violated("more than input_room allows");
        const std::size_t made = filter.convert(in + at, piece, buf.data());
        out.append(reinterpret_cast<const char*>(buf.data()), made);
        at += piece;
    }
    const std::size_t last = filter.finish(buf.data());
    return out.append(reinterpret_cast<const char*>(buf.data()), last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t bits = data[0];
    text_options options;
    constexpr text_encoding encodings[] = {text_encoding::shift_jis, text_encoding::utf8,
                                           text_encoding::euc_jp,    text_encoding::utf16,
                                           text_encoding::utf16le,   text_encoding::utf16be,
                                           text_encoding::automatic, text_encoding::shift_jis};
    options.encoding = encodings[bits & 7];
    options.lf_line_ends = (bits & 8) != 0;
    options.expand_tabs = (bits & 16) != 0;
    options.todays_glyphs = (bits & 32) != 0;
    const std::uint8_t* file = data + 2;
    const std::size_t n = size - 2;
    const std::string whole = filtered(options, file, n, 0);
    if (filtered(options, file, n, data[1] + 1u) != whole) violated("pieces change the output");
    if (n > 0 && filtered(options, file, n, 1u) != filtered(options, file, n, 7u))
        violated("pieces change the output");
    text_filter judged(options);  // what automatic decides, on the whole file
    std::vector<std::uint8_t> room((n + 1 + text_survey::window_bytes) * most_bytes_per_byte);
    judged.convert(file, n, room.data());
    judged.finish(room.data());
    const text_options reading = judged.options();
    const bool converted = converts(reading.encoding);
    const auto is_character = [&reading](std::uint16_t code) {
        const bool user_defined = code >= 0xF040 && code <= 0xF9FC && (code & 0xFF) >= 0x40 &&
                                  (code & 0xFF) <= 0xFC && (code & 0xFF) != 0x7F;
        return unicode_of(code) != 0 || user_defined ||
               (reading.todays_glyphs && code == todays_yen_code);
    };
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(whole[i]);
        if (is_lead_byte(b)) {
            if (i + 1 == whole.size()) {
                if (converted) violated("a lead byte without its trail");
                break;
            }
            const auto code =
                static_cast<std::uint16_t>(b << 8 | static_cast<std::uint8_t>(whole[i + 1]));
            if (converted && !is_character(code)) violated("a pair that is no CP932 character");
            ++i;
            continue;
        }
        if (converted && b >= 0x80 && !is_character(b)) violated("a byte that is no character");
        if (reading.lf_line_ends && b == 0x0A && (i == 0 || whole[i - 1] != 0x0D))
            violated("a lone line feed");
        if (reading.expand_tabs && b == 0x09) violated("a TAB left");
    }
    return 0;
}
