/*
 * Turns the RUVEL_ environment variables into a settings record and holds the usage text that
 * describes them. read_settings goes through the variables one by one, and an unset or empty one
 * leaves its field as the caller had it. The first value it refuses ends the reading with false
 * and one line in error that names the variable. By then the settings read before it are already
 * stored in out, so out is complete only when the result is true. The settings for encoding, line
 * ends and TABs are matched against tables of names through read_choice, and the palette has a
 * parser of its own that can also be called with any string.
 */
#include "platform/settings.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

// An empty variable counts as unset, so callers test for null alone and RUVEL_SCALE= gives the
// default, not an error.
const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Gives 0 to 15 for a digit in either case and -1 for any other character, which read_palette
// takes as a refusal.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#rrggbb,#rrggbb,#rrggbb,#rrggbb", the colours of the values 0 to 3.
bool read_palette(const std::string& text, color_palette& palette) {
    // at is the index of the next unread character and never passes text.size(), so the unsigned
    // subtraction below can't wrap round.
    std::size_t at = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // A comma is due before every colour but the first. The bounds test comes first, and at++
        // steps over the comma only once it is known to be there: after the first colour at is 7,
        // the comma's index, and then 8.
        if (i > 0 && (at >= text.size() || text[at++] != ',')) return false;
        // Seven characters are one whole #rrggbb, so with this many left the six digit reads below
        // stay inside the text.
        if (text.size() - at < 7 || text[at] != '#') return false;
        int value[6];
        for (int d = 0; d < 6; ++d) {
            value[d] = hex_digit(text[at + 1 + static_cast<std::size_t>(d)]);
            if (value[d] < 0) return false;
        }
        // Two digits make one component: "5a" is 5 * 16 + 10 = 90, and "ff" is 255, the most a
        // byte holds.
        palette[i] = {static_cast<std::uint8_t>(value[0] * 16 + value[1]),
                      static_cast<std::uint8_t>(value[2] * 16 + value[3]),
                      static_cast<std::uint8_t>(value[4] * 16 + value[5])};
        at += 7;
    }
    // Anything left after the last colour, a fifth colour or a trailing space, refuses the whole
    // text. Four colours take exactly 4 * 7 + 3 = 31 characters.
    return at == text.size();
}

std::string lower_case(const char* text) {
    std::string out = text;
    // std::tolower is defined only for EOF and values an unsigned char can hold, so a byte from
    // 0x80, negative where char is signed, has to be cast first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One of a setting's values, the names it goes by (lower case; any case is taken).
template <typename T>
struct choice {
    const char* name;
    T value;
};

// Reads the setting name as one of choices into value, setting given when it is set at all.
// False, with one line in error naming the setting and the values it takes (shown), for any
// other text.
template <typename T, std::size_t n>
bool read_choice(const char* name, const choice<T> (&choices)[n], const char* shown, T& value,
                 bool& given, std::string& error) {
    const char* text = variable(name);
    // Unset is a success that touches neither value nor given, so the caller's default stands.
    if (text == nullptr) return true;
    const std::string lower = lower_case(text);
    for (const choice<T>& c : choices) {
        if (lower == c.name) {
            value = c.value;
            given = true;
            return true;
        }
    }
    // Quotes the text as the user typed it, not the lower-case copy.
    error = std::string(name) + ": '" + text + "' is not one of " + shown;
    return false;
}

// text is the text member of out when read_settings calls this, so both parameters write into the
// same object.
bool read_text_settings(text_options& text, settings& out, std::string& error) {
    static const choice<text_encoding> encodings[] = {
        {"utf-8", text_encoding::utf8},          {"utf8", text_encoding::utf8},
        {"euc-jp", text_encoding::euc_jp},       {"eucjp", text_encoding::euc_jp},
        {"utf-16", text_encoding::utf16},        {"utf16", text_encoding::utf16},
        {"utf-16le", text_encoding::utf16le},    {"utf16le", text_encoding::utf16le},
        {"utf-16be", text_encoding::utf16be},    {"utf16be", text_encoding::utf16be},
        {"shift_jis", text_encoding::shift_jis}, {"shift-jis", text_encoding::shift_jis},
        {"sjis", text_encoding::shift_jis},      {"cp932", text_encoding::shift_jis},
        {"auto", text_encoding::automatic}};
    static const choice<bool> line_ends[] = {{"lf", true}, {"crlf", false}};
    static const choice<bool> tabs[] = {{"8", true}, {"off", false}};
    bool tabs_given = false;
    // The && chain stops at the first refusal: later settings stay unread, and error keeps the
    // line about the one that failed.
    const bool ok = read_choice("RUVEL_ENCODING", encodings,
                                "utf-8, euc-jp, utf-16, utf-16le, utf-16be, shift_jis, auto",
                                text.encoding, out.encoding_given, error) &&
                    read_choice("RUVEL_LINE_ENDS", line_ends, "lf, crlf", text.lf_line_ends,
                                out.line_ends_given, error) &&
                    read_choice("RUVEL_TABS", tabs, "8, off", text.expand_tabs, tabs_given, error);
    text.line_ends_set = out.line_ends_given;
    // Tells an explicit choice from the default: RUVEL_TABS=off gives tabs_set true with
    // expand_tabs false, while an unset variable leaves tabs_set false.
    text.tabs_set = tabs_given;
    return ok;
}

}  // namespace

bool parse_palette(const std::string& text, color_palette& palette, std::string& error) {
    // Parsed into a local first, since read_palette may have filled some colours before it meets a
    // bad one; palette changes only when the whole text is good.
    color_palette read{};
    if (!read_palette(text, read)) {
        error = "RUVEL_PALETTE: '" + text +
                "' is not four colours #rrggbb,#rrggbb,#rrggbb,#rrggbb for the values 0-3";
        return false;
    }
    palette = read;
    return true;
}

// In GNU's shape, which help2man makes a man page of: the usage line first, then what ruvel
// does, the options, the keys and the settings, every line within 79 columns.
const char* const usage_text =
    "Usage: ruvel FILE\n"
    "  or:  ruvel --pages DIR FILE\n"
    "  or:  ruvel OPTION\n"
    "Show a Shift JIS text file as one DOS machine drew it, 80 x 15 characters in\n"
    "bitmap fonts, and page it with the keyboard.\n"
    "\n"
    "      --pages=DIR FILE  write every page of FILE into DIR as PNG images,\n"
    "                 reading no key (also --pages DIR FILE)\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "--help and --version only as the one argument; ruvel ./--help views a file\n"
    "of that name.\n"
    "\n"
    "Keys at a full page:\n"
    "  Enter          one more line\n"
    "  Ctrl-C         quit, leaving the page as it is\n"
    "  any other key  the next 15 lines\n"
    "At the end of the file one more key quits, and its byte is the exit status.\n"
    "\n"
    "Settings, in the environment (unset or empty: the default, in brackets):\n"
    "  RUVEL_ENCODING=auto|utf-8|euc-jp|utf-16|utf-16le|utf-16be|shift_jis\n"
    "                                             what the file holds [shift_jis]\n"
    "  RUVEL_LINE_ENDS=lf|crlf                    lf: LF alone ends a line [crlf]\n"
    "  RUVEL_TABS=8|off                           8: TABs every 8 columns [off]\n"
    "  RUVEL_DISPLAY=auto|sixel|kitty|text|none   how the page is shown [auto]\n"
    "  RUVEL_SCALE=1-4                            pixels per frame-buffer pixel [1]\n"
    "  RUVEL_PALETTE=#rrggbb,#rrggbb,#rrggbb,#rrggbb\n"
    "                                             the colours of the values 0-3\n"
    "                                             [#000000,#555555,#aaaaaa,#ffffff]\n"
    "  RUVEL_SNAPSHOT=DIR                         each page a key answers written\n"
    "                                             as a numbered PNG image into DIR\n"
    "  RUVEL_VRAM=FILE                            video memory kept in FILE\n"
    "  RUVEL_FONT_DBCS=FILE                       a BDF or PCF font for the 16x16\n"
    "                                             characters [embedded]\n"
    "  RUVEL_FONT_SBCS=FILE|ascii                 one for the 8x16 characters\n"
    "                                             [embedded]\n"
    "\n"
    "Full documentation: man ruvel\n";

bool read_settings(settings& out, std::string& error) {
    if (const char* value = variable("RUVEL_DISPLAY")) {
        // Compared exactly as typed, unlike the choices of read_choice: "sixel" is taken and
        // "Sixel" is refused.
        const std::string mode = value;
        if (mode == "auto") {
            out.display = display_mode::automatic;
        } else if (mode == "sixel") {
            out.display = display_mode::sixel;
        } else if (mode == "kitty") {
            out.display = display_mode::kitty;
        } else if (mode == "text") {
            out.display = display_mode::text;
        } else if (mode == "none") {
            out.display = display_mode::none;
        } else {
            error = "RUVEL_DISPLAY: '" + mode + "' is not one of auto, sixel, kitty, text, none";
            return false;
        }
    }
    if (const char* value = variable("RUVEL_PALETTE")) {
        if (!parse_palette(value, out.palette, error)) return false;
    }
    if (const char* value = variable("RUVEL_SCALE")) {
        const std::string scale = value;
        // Only a single character is taken, so "02" and "10" are refused by their length. The
        // comparison with '0' + largest_scale holds only while largest_scale is a single digit.
        if (scale.size() != 1 || scale[0] < '1' || scale[0] > '0' + largest_scale) {
            error = "RUVEL_SCALE: '" + scale + "' is not a whole number from 1 to " +
                    std::to_string(largest_scale);
            return false;
        }
        out.scale = scale[0] - '0';
    }
    // These four values are taken as they stand; whether a path can be used isn't checked here.
    if (const char* value = variable("RUVEL_VRAM")) out.vram_path = value;
    if (const char* value = variable("RUVEL_SNAPSHOT")) out.page_image_dir = value;
    if (const char* value = variable("RUVEL_FONT_DBCS")) out.font_dbcs = value;
    if (const char* value = variable("RUVEL_FONT_SBCS")) out.font_sbcs = value;
    return read_text_settings(out.text, out, error);
}
