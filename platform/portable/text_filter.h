// The text filter (text_filter.cpp): today's files made into the bytes the machine read.
//
// A stream filter between the input file and the viewer, in plain C++ with no header of any
// system, so that every platform runs the same conversion over its own reads. It can
// - read UTF-8 (utf8.h), EUC-JP (euc_jp.h) or UTF-16 (utf16.h) and give CP932 (Shift JIS as
//   Windows has it), with one stand-in, 〓 (0x81AC), for every character CP932 lacks and every
//   invalid sequence; a byte order mark at the start is dropped;
// - give a line feed that no carriage return precedes one (a file with LF line ends);
// - give a TAB as the spaces to the next multiple of 8 columns, counted as the screen counts
//   them: a half-width character 1, a double-byte one 2, a wrap at column 80 back to 0;
// - decide for itself (automatic): hold the first text_survey::window_bytes of the file, or
//   fewer where it ends sooner or the caller says no more are coming yet (settle), judge them
//   as the hint does (text_survey.h), and read the file as the hint would have it: the
//   machine's own files pass as they are.
// Each is asked for alone. Memory is fixed: nothing is held but a few bytes of a character
// that a read cut in two, and the window while automatic decides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/portable/euc_jp.h"
#include "platform/portable/text_survey.h"
#include "platform/portable/utf16.h"
#include "platform/portable/utf8.h"

enum class text_encoding { shift_jis, utf8, euc_jp, utf16, utf16le, utf16be, automatic };

struct text_options {
    text_encoding encoding = text_encoding::shift_jis;  // what the file holds
    bool lf_line_ends = false;                          // a lone LF acts as CR LF
    bool expand_tabs = false;                           // a TAB moves to the next 8th column
    // Today's single-byte glyphs, for text converted from today's encodings: a backslash and a
    // tilde (0x5C, 0x7E) drawn as the ASCII font's, and the yen sign and the overline, where the
    // machine's font has them at 0x5C and 0x7E, given as todays_yen_code and
    // todays_overline_code, which the font draws so (embedded_fonts.h). DEL, which would take
    // the overline's place, is dropped as the viewer drops the other controls.
    bool todays_glyphs = false;
    // For automatic: lf_line_ends and expand_tabs were asked for, and win over its decision.
    bool line_ends_set = false, tabs_set = false;
};

// Whether the filter changes anything: false for the machine's own reading.
inline bool filters(const text_options& o) {
    return o.encoding != text_encoding::shift_jis || o.lf_line_ends || o.expand_tabs;
}

// Whether text of encoding is converted into CP932: today's encodings.
inline bool converts(text_encoding e) {
    return e != text_encoding::shift_jis && e != text_encoding::automatic;
}

// The stand-in for a character that CP932 lacks, and for an invalid sequence.
inline constexpr std::uint16_t stand_in_code = 0x81AC;

// Where today's glyphs put the machine's yen sign and overline: single-byte codes that CP932
// leaves empty.
inline constexpr std::uint8_t todays_yen_code = 0xA0;
inline constexpr std::uint8_t todays_overline_code = 0x7F;

// The most bytes that one input byte can become: the stand-in for the sequence it cut short,
// then itself as a TAB at a multiple of 8 columns.
inline constexpr std::size_t most_bytes_per_byte = 10;

class text_filter {
  public:
    explicit text_filter(const text_options& options);

    // How many input bytes one call may be given for out_size bytes of room at out.
    std::size_t input_room(std::size_t out_size) const;

    // Converts in[0, n) and writes the result at out; returns how many bytes it wrote (0 while
    // automatic holds them). A character cut off at the end of in is held and completed by the
    // next call. REQUIRES: n <= input_room(the room at out).
    std::size_t convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out);

    // For automatic: decides now on the bytes held, as when a pipe has no more yet, and writes
    // what they become at out. REQUIRES: input_room(the room at out) > 0.
    std::size_t settle(std::uint8_t* out);

    // At the end of the input: what is still held becomes its bytes (a character cut off there
    // the stand-in), written at out; returns how many. REQUIRES: input_room(room) > 0.
    std::size_t finish(std::uint8_t* out);

    // Whether the reading is decided (always, but for automatic before it has seen enough),
    // and the options decided on: automatic becomes another encoding.
    bool decided() const { return options_.encoding != text_encoding::automatic; }
    const text_options& options() const { return options_; }
    // Whether the decided reading passes every byte as it is: the filter may then be left out.
    bool passes_through() const { return decided() && !filters(options_) && held_ == 0; }

  private:
    text_options options_;
    // automatic: the window held while undecided, and what it holds.
    std::uint8_t window_[text_survey::window_bytes];
    std::size_t held_ = 0;
    text_survey survey_;
    // Decoding.
    utf8_decoder utf8_;
    euc_jp_decoder euc_jp_;
    utf16_decoder utf16_{byte_order::from_mark};
    bool first_ = true;  // no character given yet: a byte order mark is dropped
    // Shift JIS as the viewer pairs it: the next byte is a trail byte.
    bool trail_next_ = false;
    bool after_cr_ = false;  // the last byte given was a carriage return
    // Where the screen's cursor will be, as far as the tabs need it.
    int col_ = 0, row_ = 0;

    void start(const text_options& options);
    std::size_t decide(bool at_end, std::uint8_t* out);
    std::uint8_t* pass(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
    bool pending() const;
    template <typename Decoder>
    std::uint8_t* decode(Decoder& decoder, const std::uint8_t* in, std::size_t n,
                         std::uint8_t* out);
    std::uint8_t* put_unicode(std::uint32_t c, std::uint8_t* out);
    std::uint8_t* put_code(std::uint16_t code, std::uint8_t* out);
    std::uint8_t* put_byte(std::uint8_t byte, std::uint8_t* out);
};
