/*
 * Reads the program's settings from named text values, by default environment variables, and holds
 * the text of its help. One table pairs each setting's name with a small reader that checks the
 * value and stores it in the settings. The readers share a few helpers: one looks a word up in a
 * list of choices, the others parse a palette and a scale. Reading walks the table in order and
 * stops at the first value refused, with a message that starts with the setting's name. What was
 * stored before that point stays in the caller's settings, so a failed read leaves them partly
 * filled.
 */
#include "platform/portable/settings.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

// Gives 0 to 15 for a hex digit in either case. The -1 for any other character is what
// read_palette tests before it uses the digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#rrggbb,#rrggbb,#rrggbb,#rrggbb", the colours of the values 0 to 3.
bool read_palette(const std::string& text, color_palette& palette) {
    // Index of the next unread character. A complete palette is four colours of 7 characters and
    // three commas, 31 in all.
    std::size_t at = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // The bounds test has to come before text[at++], which reads the comma and steps past it
        // in one go.
        if (i > 0 && (at >= text.size() || text[at++] != ',')) return false;
        // Here at is never beyond text.size(), so the unsigned subtraction can't wrap. Seven
        // characters left means that the '#' and all six digits below can be read without further
        // bounds tests.
        if (text.size() - at < 7 || text[at] != '#') return false;
        int value[6];
        for (int d = 0; d < 6; ++d) {
            value[d] = hex_digit(text[at + 1 + static_cast<std::size_t>(d)]);
            if (value[d] < 0) return false;
        }
        // Two digits make one channel, high digit first: "1a" gives 1 * 16 + 10 = 26.
        palette[i] = {static_cast<std::uint8_t>(value[0] * 16 + value[1]),
                      static_cast<std::uint8_t>(value[2] * 16 + value[3]),
                      static_cast<std::uint8_t>(value[4] * 16 + value[5])};
        at += 7;
    }
    // Anything after the fourth colour, even a space or a comma, refuses the whole text.
    return at == text.size();
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char above 0x7F can be.
std::string lower_case(const char* text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One of a setting's values by one of its names (lower case; any case is taken). A setting's
// refusal lists its values by their first names, the aliases after them left out.
template <typename T>
struct choice {
    const char* name;
    T value;
    bool alias = false;
};
// Lets a table row end in the word alias instead of a bare true.
constexpr bool alias = true;

constexpr choice<display_mode> displays[] = {
    {"auto", display_mode::automatic}, {"sixel", display_mode::sixel},
    {"kitty", display_mode::kitty},    {"text", display_mode::text},
    {"none", display_mode::none},
};
constexpr choice<text_encoding> encodings[] = {
    {"utf-8", text_encoding::utf8},
    {"utf8", text_encoding::utf8, alias},
    {"euc-jp", text_encoding::euc_jp},
    {"eucjp", text_encoding::euc_jp, alias},
    {"utf-16", text_encoding::utf16},
    {"utf16", text_encoding::utf16, alias},
    {"utf-16le", text_encoding::utf16le},
    {"utf16le", text_encoding::utf16le, alias},
    {"utf-16be", text_encoding::utf16be},
    {"utf16be", text_encoding::utf16be, alias},
    {"shift_jis", text_encoding::shift_jis},
    {"shift-jis", text_encoding::shift_jis, alias},
    {"sjis", text_encoding::shift_jis, alias},
    {"cp932", text_encoding::shift_jis, alias},
    {"auto", text_encoding::automatic},
};
// The value answers "does LF alone end a line?", so crlf is false.
constexpr choice<bool> line_ends[] = {{"lf", true}, {"crlf", false}};
constexpr choice<bool> tabs[] = {{"8", true}, {"off", false}};

// Reads text as one of choices into value. False, with what is wrong in error, for any other
// text.
template <typename T, std::size_t n>
bool pick(const choice<T> (&choices)[n], const char* text, T& value, std::string& error) {
    // Only the input is lowered, so a name written with a capital in a table would never match.
    // The message below quotes the text as it was typed.
    const std::string lower = lower_case(text);
    for (const choice<T>& c : choices) {
        if (lower == c.name) {
            value = c.value;
            return true;
        }
    }
    error = std::string("'") + text + "' is not one of ";
    // Empty before the first name, so the list has commas only between names: "'x' is not one of
    // 8, off".
    const char* comma = "";
    for (const choice<T>& c : choices) {
        if (c.alias) continue;
        error += comma;
        error += c.name;
        comma = ", ";
    }
    return false;
}

bool read_scale(const char* text, int& scale, std::string& error) {
    const std::string value = text;
    // Exactly one digit is taken, so "02" and "+2" are refused. This way of reading holds only
    // while largest_scale is at most 9.
    if (value.size() != 1 || value[0] < '1' || value[0] > '0' + largest_scale) {
        error = "'" + value + "' is not a whole number from 1 to " + std::to_string(largest_scale);
        return false;
    }
    scale = value[0] - '0';
    return true;
}

// Each setting, in the order they are checked: its name, and how its value (set, not empty) is
// read into the settings. False with what is wrong in error, which the name then leads.
struct setting {
    const char* name;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it
    // and the table can be constexpr.
    bool (*read)(const char* value, settings& out, std::string& error);
};

constexpr setting every_setting[] = {
    {"RUVEL_DISPLAY", [](const char* v, settings& out,
                         std::string& error) { return pick(displays, v, out.display, error); }},
    {"RUVEL_PALETTE",
     [](const char* v, settings& out, std::string& error) {
         // read_palette stores colours as it goes, so it fills a local one; a text that fails
         // halfway leaves out.palette as it was.
         color_palette read{};
         if (read_palette(v, read)) return out.palette = read, true;
         error = std::string("'") + v +
                 "' is not four colours #rrggbb,#rrggbb,#rrggbb,#rrggbb for the values 0-3";
         return false;
     }},
    {"RUVEL_SCALE", [](const char* v, settings& out,
                       std::string& error) { return read_scale(v, out.scale, error); }},
    {"RUVEL_VRAM",
     [](const char* v, settings& out, std::string&) { return out.vram_path = v, true; }},
    {"RUVEL_SNAPSHOT",
     [](const char* v, settings& out, std::string&) { return out.page_image_dir = v, true; }},
    {"RUVEL_FONT_DBCS",
     [](const char* v, settings& out, std::string&) { return out.font_dbcs = v, true; }},
    {"RUVEL_FONT_SBCS",
     [](const char* v, settings& out, std::string&) { return out.font_sbcs = v, true; }},
    {"RUVEL_ENCODING",
     [](const char* v, settings& out, std::string& error) {
         // pick's result is both the flag that an encoding was given and the reader's success.
         return out.encoding_given = pick(encodings, v, out.text.encoding, error);
     }},
    {"RUVEL_LINE_ENDS",
     [](const char* v, settings& out, std::string& error) {
         // Given beside RUVEL_ENCODING=auto, it wins over what auto decides.
         return out.text.line_ends_set = out.line_ends_given =
                    pick(line_ends, v, out.text.lf_line_ends, error);
     }},
    {"RUVEL_TABS",
     [](const char* v, settings& out, std::string& error) {
         return out.text.tabs_set = pick(tabs, v, out.text.expand_tabs, error);
     }},
};

}  // namespace

// In GNU's shape, which help2man makes a man page of: the usage line first, then what ruvel
// does, the options, the keys and the settings, every line within 79 columns.
const char* const usage_text =
    "Usage: ruvel FILE\n"
    "  or:  ruvel --pages DIR FILE\n"
    "  or:  ruvel OPTION\n"
    "Show a Shift JIS text file as one DOS machine drew it, 80 x 15 characters in\n"
    "bitmap fonts, and page it with the keyboard. FILE - is standard input. To a\n"
    "standard output that isn't a terminal: the text of every row once, no key read.\n"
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

bool read_settings(const setting_values& values, settings& out, std::string& error) {
    for (const setting& s : every_setting) {
        const char* value = values(s.name);
        // An unset or empty setting keeps whatever out already holds, so the caller's initial
        // values are the defaults. The null test must come first.
        if (value == nullptr || *value == '\0') continue;
        if (!s.read(value, out, error)) {
            // The readers don't know their setting's name, so it is put in front here:
            // "RUVEL_TABS: 'x' is not one of 8, off".
            error = std::string(s.name) + ": " + error;
            return false;
        }
    }
    return true;
}

bool read_settings(settings& out, std::string& error) {
    // std::getenv returns null for an unset variable, which the loop above skips.
    return read_settings([](const char* name) { return std::getenv(name); }, out, error);
}
