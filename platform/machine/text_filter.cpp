// The text filter: decoding UTF-8 and EUC-JP into CP932, line ends, TABs, and the survey.
//
// The CP932 table is the project's own (data/cp932_to_unicode.txt, packed into cp932_unicode),
// turned around once into a table by Unicode value. Not iconv(3): the browser's build has no
// iconv, and with one table every platform converts the same way, by one code path that the
// tests cover, and a character that CP932 lacks is a stand-in rather than the end of the
// conversion.
#include "platform/machine/text_filter.h"

#include <array>
#include <cstring>
#include <memory>

#include "platform/glyphs/code_tables.h"
#include "platform/machine/utf8.h"

namespace {

constexpr std::uint8_t byte_tab = 0x09;
constexpr std::uint8_t byte_line_feed = 0x0A;
constexpr std::uint8_t byte_carriage_return = 0x0D;
constexpr std::uint8_t euc_kana = 0x8E;     // a half-width katakana follows
constexpr std::uint8_t euc_jis0212 = 0x8F;  // a JIS X 0212 character (two bytes) follows
constexpr std::uint32_t byte_order_mark = 0xFEFF;
constexpr int screen_cols = 80;
constexpr int screen_rows = 15;
constexpr int tab_width = 8;

// As the viewer pairs bytes: these take the next byte, whatever it is, as their trail byte.
bool is_lead_byte(std::uint8_t b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }

// CP932's code of every character of the Basic Multilingual Plane (CP932 has nothing above it),
// 0 where it has none.
using unicode_table = std::array<std::uint16_t, 0x10000>;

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

// The Shift JIS code of JIS X 0208 row and cell (1-94 each).
std::uint16_t shift_jis_of_jis(int row, int cell) {
    const int lead = (row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0);
    const int trail = row % 2 == 1 ? cell + 0x3F + (cell >= 64 ? 1 : 0) : cell + 0x9E;
    return static_cast<std::uint16_t>(lead << 8 | trail);
}

}  // namespace

std::uint16_t cp932_of_unicode(std::uint32_t unicode) {
    return unicode < 0x10000 ? cp932_by_unicode()[unicode] : 0;
}

text_filter::text_filter(const text_options& options) : options_(options) {
    if (options.encoding == text_encoding::utf8) cp932_by_unicode();  // built now, not mid-page
}

std::size_t text_filter::convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::uint8_t* const start = out;
    if (options_.encoding == text_encoding::shift_jis) {
        for (std::size_t i = 0; i < n; ++i) out = put_byte(in[i], out);
    } else {
        for (std::size_t i = 0; i < n; ++i) out = decode(in[i], out);
    }
    return static_cast<std::size_t>(out - start);
}

std::size_t text_filter::finish(std::uint8_t* out) {
    std::uint8_t* const start = out;
    if (needed_ > 0) {
        needed_ = 0;
        out = put_code(stand_in_code, out);
    }
    return static_cast<std::size_t>(out - start);
}

std::uint8_t* text_filter::decode(std::uint8_t byte, std::uint8_t* out) {
    if (needed_ > 0) {
        if (byte < low_ || byte > high_) {
            // The sequence ends short: one stand-in for it, and the byte starts afresh.
            needed_ = 0;
            first_ = false;
            out = put_code(stand_in_code, out);
            return decode(byte, out);
        }
        --needed_;
        std::uint16_t code = 0;
        if (options_.encoding == text_encoding::utf8) {
            low_ = 0x80;
            high_ = 0xBF;
            partial_ = partial_ << 6 | (byte & 0x3Fu);
            if (needed_ > 0) return out;
            if (partial_ == byte_order_mark && first_) {
                first_ = false;
                return out;  // a mark of the encoding, no character
            }
            code = cp932_of_unicode(partial_);
        } else {
            if (needed_ > 0) {
                // Only JIS X 0212 has a third byte; its characters have no CP932 form here.
                partial_ = 0;
                return out;
            }
            if (partial_ == euc_kana) {
                code = byte;
            } else if (partial_ != 0) {
                code = shift_jis_of_jis(static_cast<int>(partial_) - 0xA0, byte - 0xA0);
                if (unicode_of(code) == 0) code = 0;  // a code CP932 gives no character
            }
        }
        first_ = false;
        return put_code(code != 0 ? code : stand_in_code, out);
    }
    if (byte < 0x80) {
        first_ = false;
        return put_byte(byte, out);
    }
    bool starts = false;
    if (options_.encoding == text_encoding::utf8) {
        starts = utf8_lead(byte, needed_, low_, high_, partial_);
    } else if (byte == euc_kana) {
        starts = true;
        needed_ = 1;
        low_ = 0xA1;
        high_ = 0xDF;
        partial_ = byte;
    } else if (byte == euc_jis0212 || (byte >= 0xA1 && byte <= 0xFE)) {
        starts = true;
        needed_ = byte == euc_jis0212 ? 2 : 1;
        low_ = 0xA1;
        high_ = 0xFE;
        partial_ = byte;
    }
    if (starts) return out;
    first_ = false;
    return put_code(stand_in_code, out);
}

std::uint8_t* text_filter::put_code(std::uint16_t code, std::uint8_t* out) {
    if (code >= 0x100) out = put_byte(static_cast<std::uint8_t>(code >> 8), out);
    return put_byte(static_cast<std::uint8_t>(code & 0xFF), out);
}

// Every byte the viewer will read goes out here, so the cursor is followed as the screen moves
// it: a character moves it on by its width and wraps at the right edge (on the last row the
// grid scrolls); a CR goes to column 0; a LF goes one row down in the same column, but on the
// last row the scroll puts it at column 0.
std::uint8_t* text_filter::put_byte(std::uint8_t byte, std::uint8_t* out) {
    auto advance = [this](int width) {
        col_ += width;
        if (col_ >= screen_cols) {
            col_ = 0;
            if (row_ < screen_rows - 1) ++row_;
        }
    };
    const bool after_cr = after_cr_;
    after_cr_ = false;
    if (trail_next_) {
        // Taken whatever it is, as the viewer takes it: a 0x0A or 0x09 here is no line feed or
        // TAB.
        trail_next_ = false;
        *out++ = byte;
        advance(2);
        return out;
    }
    if (is_lead_byte(byte)) {
        trail_next_ = true;
        *out++ = byte;
        return out;
    }
    if (byte >= 0x20) {
        *out++ = byte;
        advance(1);
        return out;
    }
    if (byte == byte_carriage_return) {
        after_cr_ = true;
        col_ = 0;
    } else if (byte == byte_line_feed) {
        if (options_.lf_line_ends && !after_cr) {
            *out++ = byte_carriage_return;
            col_ = 0;
        }
        if (row_ < screen_rows - 1) {
            ++row_;
        } else {
            col_ = 0;
        }
    } else if (byte == byte_tab && options_.expand_tabs) {
        for (int spaces = tab_width - col_ % tab_width; spaces > 0; --spaces) {
            *out++ = ' ';
            advance(1);
        }
        return out;
    }
    *out++ = byte;
    return out;
}

// Each question stops being asked once it is answered: a Shift JIS file is no UTF-8 from its
// first double-byte character on, and the line ends and TABs are looked for with memchr, so
// that the machine's own files pay next to nothing for the hint.
void text_survey::take(const std::uint8_t* in, std::size_t n) {
    if (n == 0) return;
    if (!lone_lf_ || !cr_lf_) {
        const std::uint8_t* end = in + n;
        for (const std::uint8_t* at = in; at < end; ++at) {
            at = static_cast<const std::uint8_t*>(std::memchr(at, byte_line_feed, end - at));
            if (at == nullptr) break;
            const bool after_cr = at == in ? after_cr_ : at[-1] == byte_carriage_return;
            (after_cr ? cr_lf_ : lone_lf_) = true;
            if (lone_lf_ && cr_lf_) break;
        }
    }
    after_cr_ = in[n - 1] == byte_carriage_return;
    if (!tab_) tab_ = std::memchr(in, byte_tab, n) != nullptr;
    for (std::size_t i = 0; i < n && !invalid_; ++i) {
        const std::uint8_t b = in[i];
        if (needed_ > 0) {
            if (b < low_ || b > high_) {
                invalid_ = true;
                break;
            }
            low_ = 0x80;
            high_ = 0xBF;
            if (--needed_ == 0) multi_byte_ = true;
            continue;
        }
        if (b < 0x80) continue;
        std::uint32_t value = 0;
        if (!utf8_lead(b, needed_, low_, high_, value)) invalid_ = true;
    }
}

bool text_survey::looks_utf8(bool at_end) const {
    return !invalid_ && multi_byte_ && !(at_end && needed_ > 0);
}
