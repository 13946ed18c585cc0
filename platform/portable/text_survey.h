// The survey of what a file's bytes can be (text_survey.cpp): for the hint that a file is of
// today, and for RUVEL_ENCODING=auto, which reads a file as the hint would have it.
//
// Judged strictly, from what a text file in each encoding can and can't contain, never by how
// likely a reading looks. Every encoding is a candidate until a byte rules it out:
// - no text holds a NUL or a control character other than TAB, LF, FF, CR, ESC and 0x1A (the
//   old end of file), nor, in UTF-16, U+FFFE or U+FFFF;
// - UTF-8 strictly (no overlong forms, no surrogates, nothing above U+10FFFF), with at least
//   one character of several bytes;
// - EUC-JP, every code one CP932 has a character for (JIS X 0212 in the form only), with at
//   least one character of several bytes;
// - UTF-16 in either byte order, every surrogate paired: with a byte order mark at the start,
//   or, without one, with a line feed among the first window_bytes bytes in that order and
//   not in the other;
// - Shift JIS (CP932's lead and trail bytes), with LF line ends and no CR LF; ASCII alone, which
//   every one of these encodings reads alike, is named so.
// The first of these that is still a candidate is the judgement. A sequence cut off where
// reading stopped counts against nothing; cut off at the end of the file, it is invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a file was judged to be. shift_jis: nothing of today (the machine's own files, and
// anything that is no text).
enum class text_kind {
    shift_jis,
    shift_jis_lf,
    utf8,
    euc_jp,
    utf16_marked_le,  // UTF-16 that begins with its byte order mark, little-endian
    utf16_marked_be,
    utf16le,  // UTF-16 without a byte order mark
    utf16be,
};

struct text_judgement {
    text_kind kind = text_kind::shift_jis;
    bool lone_lf = false;  // a LF with no CR before it, in the encoding judged
    bool cr_lf = false;    // a CR LF pair
    bool tab = false;
    bool eight_bit = false;  // a byte from 0x80: no ASCII alone (known for Shift JIS only)
};

class text_survey {
  public:
    // How much of a file RUVEL_ENCODING=auto reads before it decides, at most.
    static constexpr std::size_t window_bytes = 4096;

    // Takes the next n bytes read.
    void take(const std::uint8_t* in, std::size_t n);

    // What everything taken so far is. at_end: the file was read to its end.
    text_judgement judge(bool at_end) const;

    std::uint64_t taken() const { return taken_; }

  private:
    // One byte order's reading of UTF-16.
    struct utf16_reading {
        bool alive = true;
        bool marked = false;  // began with the byte order mark of this order
        bool line_feed = false, lone_lf = false, cr_lf = false, tab = false;
        bool after_cr = false;
        std::uint32_t high = 0;  // a high surrogate waiting for its low one
        void take(std::uint32_t unit);
    };

    void take_8bit(const std::uint8_t* in, std::size_t n);
    void take_line_ends(const std::uint8_t* in, std::size_t n);
    void take_utf8(std::uint8_t b);
    void take_euc_jp(std::uint8_t b);
    void take_shift_jis(std::uint8_t b);
    void take_utf16(const std::uint8_t* in, std::size_t n);

    std::uint64_t taken_ = 0;
    std::uint8_t start_[2] = {0, 0};  // the first two bytes
    // The 8-bit encodings.
    bool control_ = false;  // a control byte no text holds: none of them
    bool lone_lf_ = false, cr_lf_ = false, tab_ = false, after_cr_ = false;
    bool utf8_ = true, utf8_multi_ = false;
    int utf8_needed_ = 0;
    std::uint8_t utf8_low_ = 0x80, utf8_high_ = 0xBF;
    bool euc_ = true, euc_multi_ = false;
    int euc_needed_ = 0;
    std::uint8_t euc_first_ = 0;
    bool sjis_ = true, sjis_trail_ = false, eight_bit_ = false;
    // UTF-16.
    utf16_reading le_, be_;
    bool odd_ = false;  // an odd number of bytes taken: first_ waits for its unit's other byte
    std::uint8_t first_ = 0;
};

// The hint for a file judged so: what it looks like, and the settings that show it as text.
struct text_hint {
    bool given = false;              // false: nothing to say
    std::string what;                // "looks like EUC-JP with LF line ends and TABs"
    const char* encoding = nullptr;  // RUVEL_ENCODING's value (utf-8, euc-jp, utf-16 ...), or null
    const char* encoding_name = nullptr;  // its name: UTF-8, EUC-JP, UTF-16LE ...
    bool lf = false;                      // RUVEL_LINE_ENDS=lf
    bool tabs = false;                    // RUVEL_TABS=8
};

// line_ends_given: RUVEL_LINE_ENDS was set, so that a Shift JIS file's LF line ends need no
// word.
text_hint hint_for(const text_judgement& judged, bool line_ends_given);
