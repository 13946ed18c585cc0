// The survey of what a file's bytes can be: each encoding followed byte by byte while it is
// still a candidate, so that the machine's own files pay next to nothing once their first
// double-byte character and CR LF are seen.
#include "platform/portable/text_survey.h"

#include <cstring>

#include "platform/portable/euc_jp.h"
#include "platform/portable/utf8.h"

namespace {

constexpr std::uint8_t byte_tab = 0x09;
constexpr std::uint8_t byte_line_feed = 0x0A;
constexpr std::uint8_t byte_carriage_return = 0x0D;

// The control characters a text file may hold: TAB, LF, FF, CR, 0x1A (the old end of file)
// and ESC.
constexpr bool text_control(std::uint32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x1A || c == 0x1B;
}
constexpr bool no_text(std::uint32_t c) { return (c < 0x20 && !text_control(c)) || c == 0x7F; }

bool sjis_lead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool sjis_trail(std::uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

}  // namespace

void text_survey::utf16_reading::take(std::uint32_t unit) {
    if (high != 0) {
        if (unit < 0xDC00 || unit > 0xDFFF) alive = false;
        high = 0;
        return;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        high = unit;
        return;
    }
    if ((unit >= 0xDC00 && unit <= 0xDFFF) || no_text(unit) || unit == 0xFFFE || unit == 0xFFFF) {
        alive = false;
        return;
    }
    if (unit == byte_line_feed) {
        line_feed = true;
        (after_cr ? cr_lf : lone_lf) = true;
    }
    tab = tab || unit == byte_tab;
    after_cr = unit == byte_carriage_return;
}

void text_survey::take(const std::uint8_t* in, std::size_t n) {
    if (n == 0) return;
    // The byte order marks: FF FE little-endian, FE FF big-endian.
    for (std::size_t i = 0; i < n && taken_ + i < 2; ++i) start_[taken_ + i] = in[i];
    if (taken_ < 2 && taken_ + n >= 2) {
        le_.marked = start_[0] == 0xFF && start_[1] == 0xFE;
        be_.marked = start_[0] == 0xFE && start_[1] == 0xFF;
    }
    take_utf16(in, n);
    take_8bit(in, n);
    taken_ += n;
    // Without a mark, UTF-16 needs its line feed within the window.
    if (taken_ >= window_bytes) {
        if (!le_.marked && !le_.line_feed) le_.alive = false;
        if (!be_.marked && !be_.line_feed) be_.alive = false;
    }
}

void text_survey::take_utf16(const std::uint8_t* in, std::size_t n) {
    if (!le_.alive && !be_.alive) return;
    std::size_t i = 0;
    if (odd_) {
        le_.take(static_cast<std::uint32_t>(in[0] << 8 | first_));
        be_.take(static_cast<std::uint32_t>(first_ << 8 | in[0]));
        i = 1;
        odd_ = false;
    }
    for (; i + 1 < n && (le_.alive || be_.alive); i += 2) {
        le_.take(static_cast<std::uint32_t>(in[i + 1] << 8 | in[i]));
        be_.take(static_cast<std::uint32_t>(in[i] << 8 | in[i + 1]));
    }
    if (i < n) {
        odd_ = true;
        first_ = in[i];
    }
}

// The line ends and TABs, found with memchr until both kinds of line end are seen.
void text_survey::take_line_ends(const std::uint8_t* in, std::size_t n) {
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
}

// One byte as UTF-8 would have it: a continuation within its lead's bounds, or a lead.
void text_survey::take_utf8(std::uint8_t b) {
    if (utf8_needed_ > 0) {
        if (b < utf8_low_ || b > utf8_high_) {
            utf8_ = false;
        } else {
            utf8_low_ = 0x80;
            utf8_high_ = 0xBF;
            if (--utf8_needed_ == 0) utf8_multi_ = true;
        }
    } else if (b >= 0x80) {
        std::uint32_t value = 0;
        utf8_ = utf8_lead(b, utf8_needed_, utf8_low_, utf8_high_, value);
    }
}

// One byte as EUC-JP would have it: each code of two bytes one that CP932 has.
void text_survey::take_euc_jp(std::uint8_t b) {
    if (euc_needed_ > 0) {
        const std::uint8_t high = euc_first_ == 0x8E ? 0xDF : 0xFE;
        if (b < 0xA1 || b > high) {
            euc_ = false;
        } else if (--euc_needed_ == 0) {
            euc_multi_ = true;
            if (euc_first_ >= 0xA1 &&
                euc_jp_decoder::unicode_of_jis(euc_first_ - 0xA0, b - 0xA0) == 0) {
                euc_ = false;
            }
        }
    } else if (b >= 0x80) {
        euc_first_ = b;
        if (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) {
            euc_needed_ = 1;
        } else if (b == 0x8F) {
            euc_needed_ = 2;
        } else {
            euc_ = false;
        }
    }
}

// One byte as Shift JIS would have it: a lead and its trail, or a single-byte character.
void text_survey::take_shift_jis(std::uint8_t b) {
    eight_bit_ = eight_bit_ || b >= 0x80;
    if (sjis_trail_) {
        sjis_trail_ = false;
        sjis_ = sjis_trail(b);
    } else if (sjis_lead(b)) {
        sjis_trail_ = true;
    } else if (b >= 0x80 && (b < 0xA1 || b > 0xDF)) {
        sjis_ = false;
    }
}

void text_survey::take_8bit(const std::uint8_t* in, std::size_t n) {
    take_line_ends(in, n);
    // Shift JIS matters only while no CR LF is seen: with one, it is the machine's own file.
    if (sjis_ && cr_lf_) sjis_ = false;
    for (std::size_t i = 0; i < n && (utf8_ || euc_ || sjis_); ++i) {
        const std::uint8_t b = in[i];
        if (b < 0x80 && no_text(b)) {
            control_ = true;
            utf8_ = euc_ = sjis_ = false;
            break;
        }
        if (utf8_) take_utf8(b);
        if (euc_) take_euc_jp(b);
        if (sjis_) take_shift_jis(b);
    }
}

text_judgement text_survey::judge(bool at_end) const {
    text_judgement j;
    const bool le = le_.alive && !(at_end && (odd_ || le_.high != 0));
    const bool be = be_.alive && !(at_end && (odd_ || be_.high != 0));
    const auto from = [&j](const utf16_reading& r, text_kind kind) {
        j.kind = kind;
        j.lone_lf = r.lone_lf;
        j.cr_lf = r.cr_lf;
        j.tab = r.tab;
        return j;
    };
    if (le && le_.marked) return from(le_, text_kind::utf16_marked_le);
    if (be && be_.marked) return from(be_, text_kind::utf16_marked_be);
    const bool le_plain = le && !le_.marked && le_.line_feed;
    const bool be_plain = be && !be_.marked && be_.line_feed;
    if (le_plain != be_plain) {
        return le_plain ? from(le_, text_kind::utf16le) : from(be_, text_kind::utf16be);
    }
    j.lone_lf = lone_lf_;
    j.cr_lf = cr_lf_;
    j.tab = tab_;
    if (control_) return j;
    if (utf8_ && utf8_multi_ && !(at_end && utf8_needed_ > 0)) {
        j.kind = text_kind::utf8;
    } else if (euc_ && euc_multi_ && !(at_end && euc_needed_ > 0)) {
        j.kind = text_kind::euc_jp;
    } else if (sjis_ && !(at_end && sjis_trail_) && lone_lf_ && !cr_lf_) {
        j.kind = text_kind::shift_jis_lf;
        j.eight_bit = eight_bit_;
    }
    return j;
}

text_hint hint_for(const text_judgement& judged, bool line_ends_given) {
    text_hint hint;
    switch (judged.kind) {
        case text_kind::shift_jis: return hint;
        case text_kind::shift_jis_lf:
            if (line_ends_given) return hint;
            hint.what = judged.eight_bit ? "Shift JIS" : "ASCII";
            break;
        case text_kind::utf8: hint.encoding = "utf-8", hint.encoding_name = "UTF-8"; break;
        case text_kind::euc_jp: hint.encoding = "euc-jp", hint.encoding_name = "EUC-JP"; break;
        case text_kind::utf16_marked_le:
            hint.encoding = "utf-16", hint.encoding_name = "UTF-16";
            hint.what = "UTF-16LE (with a BOM)";
            break;
        case text_kind::utf16_marked_be:
            hint.encoding = "utf-16", hint.encoding_name = "UTF-16";
            hint.what = "UTF-16BE (with a BOM)";
            break;
        case text_kind::utf16le: hint.encoding = "utf-16le", hint.encoding_name = "UTF-16LE"; break;
        case text_kind::utf16be: hint.encoding = "utf-16be", hint.encoding_name = "UTF-16BE"; break;
    }
    hint.given = true;
    if (hint.what.empty()) hint.what = hint.encoding_name;
    hint.what = "looks like " + hint.what;
    const char* with = " with ";
    if (judged.lone_lf) {
        hint.what += std::string(with) + "LF line ends";
        hint.lf = true;
        with = " and ";
    }
    if (judged.tab) {
        hint.what += std::string(with) + "TABs";
        hint.tabs = true;
    }
    return hint;
}
