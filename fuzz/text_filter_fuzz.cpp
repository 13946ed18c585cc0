// libFuzzer target: any bytes through the text filter, with any options, in pieces of any size.
//
// The input is an options byte (bits 0-1 the encoding: Shift JIS, UTF-8, EUC-JP; bit 2 LF line
// ends; bit 3 TABs), a byte that seeds the pieces' sizes, then the file. The filter's promises
// (text_filter.h), checked for every input; a violation prints what and traps:
// - no call writes more than most_bytes_per_byte for each byte it is given;
// - the output is the same however the input is cut into pieces;
// - with UTF-8 or EUC-JP, the output is CP932 text: every byte pairs as the viewer pairs it,
//   and every pair and every byte from 0x80 is a CP932 character;
// - with LF line ends, every line feed that is no trail byte follows a carriage return;
// - with TABs, no TAB is left but as a trail byte.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/glyphs/code_tables.h"
#include "platform/machine/text_filter.h"

namespace {

void violated(const char* what) {
    std::fprintf(stderr, "violated: %s\n", what);
    __builtin_trap();
}

std::string filtered(const text_options& options, const std::uint8_t* in, std::size_t n,
                     unsigned seed) {
    text_filter filter(options);
    std::string out;
    std::vector<std::uint8_t> buf((n + 1) * most_bytes_per_byte);
    std::size_t at = 0;
    while (at < n) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = seed == 0 ? n - at : 1 + (seed >> 16) % (n - at);
        const std::size_t made = filter.convert(in + at, piece, buf.data());
        if (made > piece * most_bytes_per_byte) violated("more than most_bytes_per_byte a byte");
        out.append(reinterpret_cast<const char*>(buf.data()), made);
        at += piece;
    }
    const std::size_t last = filter.finish(buf.data());
    if (last > most_bytes_per_byte) violated("finish wrote more than most_bytes_per_byte");
    return out.append(reinterpret_cast<const char*>(buf.data()), last);
}

bool is_lead(std::uint8_t b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t bits = data[0];
    text_options options;
    options.encoding = (bits & 3) == 1   ? text_encoding::utf8
                       : (bits & 3) == 2 ? text_encoding::euc_jp
                                         : text_encoding::shift_jis;
    options.lf_line_ends = (bits & 4) != 0;
    options.expand_tabs = (bits & 8) != 0;
    const std::uint8_t* file = data + 2;
    const std::size_t n = size - 2;
    const std::string whole = filtered(options, file, n, 0);
    if (filtered(options, file, n, data[1] + 1u) != whole) violated("pieces change the output");
    if (n > 0 && filtered(options, file, n, 1u) != filtered(options, file, n, 7u))
        violated("pieces change the output");
    const bool converted = options.encoding != text_encoding::shift_jis;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(whole[i]);
        if (is_lead(b)) {
            if (i + 1 == whole.size()) {
                if (converted) violated("a lead byte without its trail");
                break;
            }
            const auto code =
                static_cast<std::uint16_t>(b << 8 | static_cast<std::uint8_t>(whole[i + 1]));
            if (converted && unicode_of(code) == 0) violated("a pair that is no CP932 character");
            ++i;
            continue;
        }
        if (converted && b >= 0x80 && unicode_of(b) == 0) violated("a byte that is no character");
        if (options.lf_line_ends && b == 0x0A && (i == 0 || whole[i - 1] != 0x0D))
            violated("a lone line feed");
        if (options.expand_tabs && b == 0x09) violated("a TAB left");
    }
    return 0;
}
