// The text filter: today's encodings into CP932 through their decoders and the one Unicode ->
// CP932 lookup (code_tables.h), line ends, TABs, and the automatic reading's decision.
#include "platform/portable/text_filter.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/picture.h"
#include "platform/portable/code_tables.h"

namespace {

constexpr std::uint8_t byte_tab = 0x09;
constexpr std::uint8_t byte_line_feed = 0x0A;
constexpr std::uint8_t byte_carriage_return = 0x0D;
constexpr std::uint32_t byte_order_mark = 0xFEFF;
constexpr int tab_width = 8;

// The reading the hint would suggest for a file judged so; lf_line_ends and expand_tabs as
// asked for where they were, and otherwise as a file of today wants them.
text_options reading_of(text_kind kind, const text_options& asked) {
    text_options o = asked;
    bool todays = true;
    switch (kind) {
        case text_kind::shift_jis:
            todays = false;
            o.encoding = text_encoding::shift_jis;
            break;
        case text_kind::shift_jis_lf: o.encoding = text_encoding::shift_jis; break;
        case text_kind::utf8: o.encoding = text_encoding::utf8; break;
        case text_kind::euc_jp: o.encoding = text_encoding::euc_jp; break;
        case text_kind::utf16_marked_le:
        case text_kind::utf16_marked_be: o.encoding = text_encoding::utf16; break;
        case text_kind::utf16le: o.encoding = text_encoding::utf16le; break;
        case text_kind::utf16be: o.encoding = text_encoding::utf16be; break;
    }
    if (!asked.line_ends_set) o.lf_line_ends = todays;
    if (!asked.tabs_set) o.expand_tabs = todays;
    return o;
}

}  // namespace

text_filter::text_filter(const text_options& options) { start(options); }

void text_filter::start(const text_options& options) {
    options_ = options;
    if (options.encoding == text_encoding::utf16le)
        utf16_ = utf16_decoder(byte_order::little_endian);
    if (options.encoding == text_encoding::utf16be) utf16_ = utf16_decoder(byte_order::big_endian);
    if (converts(options.encoding)) cp932_of_unicode(0);  // the table built now, not mid-page
}

std::size_t text_filter::input_room(std::size_t out_size) const {
    const std::size_t held = decided() ? 0 : text_survey::window_bytes;
    const std::size_t room = out_size / most_bytes_per_byte;
    return room > held ? room - held : 0;
}

std::size_t text_filter::convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::uint8_t* const start = out;
    if (!decided()) {
        const std::size_t take = std::min(n, sizeof window_ - held_);
        std::memcpy(window_ + held_, in, take);
        held_ += take;
        survey_.take(in, take);
        if (held_ < sizeof window_) return 0;
        out += decide(false, out);
        in += take;
        n -= take;
    }
    return static_cast<std::size_t>(pass(in, n, out) - start);
}

std::uint8_t* text_filter::pass(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    switch (options_.encoding) {
        case text_encoding::utf8: return decode(utf8_, in, n, out);
        case text_encoding::euc_jp: return decode(euc_jp_, in, n, out);
        case text_encoding::utf16:
        case text_encoding::utf16le:
        case text_encoding::utf16be: return decode(utf16_, in, n, out);
        case text_encoding::shift_jis:
        case text_encoding::automatic: break;
    }
    if (!filters(options_)) {
        std::memcpy(out, in, n);
        return out + n;
    }
    for (std::size_t i = 0; i < n; ++i) out = put_byte(in[i], out);
    return out;
}

std::size_t text_filter::decide(bool at_end, std::uint8_t* out) {
    start(reading_of(survey_.judge(at_end).kind, options_));
    const std::size_t held = held_;
    held_ = 0;
    return static_cast<std::size_t>(pass(window_, held, out) - out);
}

std::size_t text_filter::settle(std::uint8_t* out) { return decided() ? 0 : decide(false, out); }

bool text_filter::pending() const {
    switch (options_.encoding) {
        case text_encoding::utf8: return utf8_.pending();
        case text_encoding::euc_jp: return euc_jp_.pending();
        case text_encoding::utf16:
        case text_encoding::utf16le:
        case text_encoding::utf16be: return utf16_.pending();
        case text_encoding::shift_jis:
        case text_encoding::automatic: break;
    }
    return false;
}

std::size_t text_filter::finish(std::uint8_t* out) {
    std::uint8_t* const start = out;
    if (!decided()) out += decide(true, out);
    if (pending()) {
        utf8_ = utf8_decoder{};  // nothing is held any more
        euc_jp_ = euc_jp_decoder{};
        utf16_ = utf16_decoder(byte_order::from_mark);
        out = put_code(stand_in_code, out);
    }
    return static_cast<std::size_t>(out - start);
}

template <typename Decoder>
std::uint8_t* text_filter::decode(Decoder& decoder, const std::uint8_t* in, std::size_t n,
                                  std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t byte = in[i];
        if (byte < 0x7F && !std::is_same_v<Decoder, utf16_decoder> && !decoder.pending()) {
            first_ = false;
            out = put_byte(byte, out);  // ASCII, the most of most files, the short way
            continue;
        }
        const decoded got = decoder.take(byte);
        for (int k = 0; k < got.count; ++k) out = put_unicode(got.values[k], out);
    }
    return out;
}

std::uint8_t* text_filter::put_unicode(std::uint32_t c, std::uint8_t* out) {
    const bool first = first_;
    first_ = false;
    if (c == invalid_sequence) return put_code(stand_in_code, out);
    if (c == byte_order_mark && first) return out;  // a mark of the encoding, no character
    if (options_.todays_glyphs) {
        switch (c) {
            case 0x00A5: return put_byte(todays_yen_code, out);
            case 0x203E: return put_byte(todays_overline_code, out);
            case 0x007F: return out;
            default: break;
        }
    }
    const std::uint16_t code = cp932_of_unicode(c);
    return put_code(code != 0 ? code : stand_in_code, out);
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
        if (col_ >= grid_cols) {
            col_ = 0;
            if (row_ < grid_rows - 1) ++row_;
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
        if (row_ < grid_rows - 1) {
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
