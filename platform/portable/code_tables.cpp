// The one Unicode -> CP932 lookup: the CP932 table (data/cp932_to_unicode.txt, packed into
// cp932_unicode) turned around once into a table by Unicode value, and the user-defined area
// by arithmetic. Not iconv(3): the browser's build has no iconv, and with one table every
// platform converts the same way, by one code path that the tests cover.
#include "platform/portable/code_tables.h"

#include <array>
#include <memory>

namespace {

// CP932's code of every character of the Basic Multilingual Plane (CP932 has nothing above it),
// 0 where it has none.
using unicode_table = std::array<std::uint16_t, 0x10000>;

// The trail bytes of a row pair of Shift JIS: 0x40-0x7E, then 0x80-0xFC.
constexpr int trail_bytes = 188;

std::unique_ptr<unicode_table> make_unicode_table() {
    auto table = std::make_unique<unicode_table>();
    table->fill(0);
    for (std::uint32_t c = 0; c < 0x80; ++c) (*table)[c] = static_cast<std::uint16_t>(c);
    // The NEC-selected IBM extensions (lead bytes 0xED, 0xEE) are copies: any other code wins,
    // and among codes of one rank the lowest, as Windows converts.
    auto rank = [](std::uint16_t code) { return (code >> 8) == 0xED || (code >> 8) == 0xEE; };
    const code_to_unicode& cp932 = cp932_unicode;
    for (std::uint32_t i = 0; i < cp932.count; ++i) {
        const std::uint32_t c = cp932.values[i];
        const std::uint16_t code = cp932.keys[i];
        if (c < 0x80 || c >= 0x10000) continue;
        std::uint16_t& best = (*table)[c];
        if (best == 0 || rank(code) < rank(best)) best = code;  // keys ascend: the lowest first
    }
    for (std::uint32_t c = user_defined_first; c <= user_defined_last; ++c) {
        const int index = static_cast<int>(c - user_defined_first);
        const int lead = 0xF0 + index / trail_bytes, at = index % trail_bytes;
        const int trail = at < 0x3F ? 0x40 + at : 0x80 + (at - 0x3F);
        (*table)[c] = static_cast<std::uint16_t>(lead << 8 | trail);
    }
    // The same characters by other Unicode values: where the machine's font draws ¥ and ‾,
    // and the JIS X 0208 forms that text converted from EUC-JP carries.
    struct alias {
        std::uint32_t unicode, same_as;
    };
    constexpr alias aliases[] = {
        {0x00A5, 0x5C},   {0x203E, 0x7E},   {0x301C, 0xFF5E}, {0x2016, 0x2225}, {0x2212, 0xFF0D},
        {0x00A2, 0xFFE0}, {0x00A3, 0xFFE1}, {0x00AC, 0xFFE2}, {0x2014, 0x2015},
    };
    for (const alias& a : aliases) {
        if ((*table)[a.unicode] == 0) (*table)[a.unicode] = (*table)[a.same_as];
    }
    return table;
}

const unicode_table& cp932_by_unicode() {
    static const std::unique_ptr<unicode_table> table = make_unicode_table();
    return *table;
}

}  // namespace

std::uint16_t cp932_of_unicode(std::uint32_t unicode) {
    return unicode < 0x10000 ? cp932_by_unicode()[unicode] : 0;
}
