// The text filter (text_filter.cpp): today's files made into the bytes the machine read.
//
// A stream filter between the input file and the viewer, in plain C++ with no header of any
// system, so that every platform runs the same conversion over its own reads. It can
// - read UTF-8 or EUC-JP and give CP932 (Shift JIS as Windows has it), with one stand-in,
//   〓 (0x81AC), for every character CP932 lacks and every invalid sequence;
// - give a line feed that no carriage return precedes one (a file with LF line ends);
// - give a TAB as the spaces to the next multiple of 8 columns, counted as the screen counts
//   them: a half-width character 1, a double-byte one 2, a wrap at column 80 back to 0.
// Each is asked for alone. Memory is fixed: nothing is held but a few bytes of a character
// that a read cut in two.
//
// Beside it, text_survey judges what was read, unconverted, for the hint that a file is of
// today: whether it is valid UTF-8, with multi-byte sequences, LF line ends or TABs.
#pragma once

#include <cstddef>
#include <cstdint>

enum class text_encoding { shift_jis, utf8, euc_jp };

struct text_options {
    text_encoding encoding = text_encoding::shift_jis;  // what the file holds
    bool lf_line_ends = false;                          // a lone LF acts as CR LF
    bool expand_tabs = false;                           // a TAB moves to the next 8th column
};

// Whether the filter changes anything: false for the machine's own reading.
inline bool filters(const text_options& o) {
    return o.encoding != text_encoding::shift_jis || o.lf_line_ends || o.expand_tabs;
}

// The stand-in for a character that CP932 lacks, and for an invalid sequence.
inline constexpr std::uint16_t stand_in_code = 0x81AC;

// The most bytes that one input byte can become: the stand-in for the sequence it cut short,
// then itself as a TAB at a multiple of 8 columns.
inline constexpr std::size_t most_bytes_per_byte = 10;

class text_filter {
  public:
    explicit text_filter(const text_options& options);

    // Converts in[0, n) and writes the result at out; returns how many bytes it wrote. A
    // character cut off at the end of in is held and completed by the next call.
    // REQUIRES: out has room for n * most_bytes_per_byte bytes.
    std::size_t convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

    // At the end of the input: what a character cut off there becomes (the stand-in), written at
    // out; returns how many bytes. REQUIRES: room for most_bytes_per_byte bytes.
    std::size_t finish(std::uint8_t* out);

  private:
    // Decoding: the character begun so far.
    std::uint32_t partial_ = 0;  // UTF-8: the value so far; EUC-JP: the first byte or 0x8E, 0x8F
    int needed_ = 0;             // bytes still to come
    std::uint8_t low_ = 0x80, high_ = 0xBF;  // the range of the next byte
    bool first_ = true;                      // nothing decoded yet (a UTF-8 BOM is dropped)
    // Shift JIS as the viewer pairs it: the next byte is a trail byte.
    bool trail_next_ = false;
    bool after_cr_ = false;  // the last byte given was a carriage return
    // Where the screen's cursor will be, as far as the tabs need it.
    int col_ = 0, row_ = 0;
    text_options options_;

    std::uint8_t* decode(std::uint8_t byte, std::uint8_t* out);
    std::uint8_t* put_code(std::uint16_t code, std::uint8_t* out);
    std::uint8_t* put_byte(std::uint8_t byte, std::uint8_t* out);
};

// The CP932 code of a Unicode character (one byte below 0x100, else two), or 0 if it has none.
// Where CP932 has two codes for one character, the one Windows gives it. The JIS X 0208 forms
// that files from EUC-JP carry (〜 U+301C, ‖ U+2016, − U+2212, ¢ £ ¬, — U+2014) and ¥ and ‾
// take CP932's code of the same character.
std::uint16_t cp932_of_unicode(std::uint32_t unicode);

// What a file's bytes were, read unconverted, for the hint.
class text_survey {
  public:
    // Takes the next n bytes read.
    void take(const std::uint8_t* in, std::size_t n);

    // Whether everything taken is valid UTF-8 (strictly: no overlong forms, no surrogates,
    // nothing above U+10FFFF) with at least one multi-byte sequence. at_end: everything of
    // the file was taken, so a sequence cut off at the end is invalid.
    bool looks_utf8(bool at_end) const;
    bool lone_lf() const { return lone_lf_; }  // a LF with no CR before it
    bool cr_lf() const { return cr_lf_; }      // a CR LF pair
    bool tab() const { return tab_; }

  private:
    bool invalid_ = false;
    bool multi_byte_ = false;
    bool lone_lf_ = false, cr_lf_ = false, tab_ = false;
    bool after_cr_ = false;
    int needed_ = 0;
    std::uint8_t low_ = 0x80, high_ = 0xBF;
};
