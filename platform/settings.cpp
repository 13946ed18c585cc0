#include "platform/settings.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "#rrggbb,#rrggbb,#rrggbb,#rrggbb", the colours of the values 0 to 3.
bool read_palette(const std::string& text, color_palette& palette) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (i > 0 && (at >= text.size() || text[at++] != ',')) return false;
        if (text.size() - at < 7 || text[at] != '#') return false;
        int value[6];
        for (int d = 0; d < 6; ++d) {
            value[d] = hex_digit(text[at + 1 + static_cast<std::size_t>(d)]);
            if (value[d] < 0) return false;
        }
        palette[i] = {static_cast<std::uint8_t>(value[0] * 16 + value[1]),
                      static_cast<std::uint8_t>(value[2] * 16 + value[3]),
                      static_cast<std::uint8_t>(value[4] * 16 + value[5])};
        at += 7;
    }
    return at == text.size();
}

std::string lower_case(const char* text) {
    std::string out = text;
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
    if (text == nullptr) return true;
    const std::string lower = lower_case(text);
    for (const choice<T>& c : choices) {
        if (lower == c.name) {
            value = c.value;
            given = true;
            return true;
        }
    }
    error = std::string(name) + ": '" + text + "' is not one of " + shown;
    return false;
}

bool read_text_settings(text_options& text, settings& out, std::string& error) {
    static const choice<text_encoding> encodings[] = {
        {"utf-8", text_encoding::utf8},          {"utf8", text_encoding::utf8},
        {"euc-jp", text_encoding::euc_jp},       {"eucjp", text_encoding::euc_jp},
        {"shift_jis", text_encoding::shift_jis}, {"shift-jis", text_encoding::shift_jis},
        {"sjis", text_encoding::shift_jis},      {"cp932", text_encoding::shift_jis}};
    static const choice<bool> line_ends[] = {{"lf", true}, {"crlf", false}};
    static const choice<bool> tabs[] = {{"8", true}, {"off", false}};
    bool tabs_given = false;
    return read_choice("RUVEL_ENCODING", encodings, "utf-8, euc-jp, shift_jis", text.encoding,
                       out.encoding_given, error) &&
           read_choice("RUVEL_LINE_ENDS", line_ends, "lf, crlf", text.lf_line_ends,
                       out.line_ends_given, error) &&
           read_choice("RUVEL_TABS", tabs, "8, off", text.expand_tabs, tabs_given, error);
}

}  // namespace

bool parse_palette(const std::string& text, color_palette& palette, std::string& error) {
    color_palette read{};
    if (!read_palette(text, read)) {
        error = "RUVEL_PALETTE: '" + text +
                "' is not four colours #rrggbb,#rrggbb,#rrggbb,#rrggbb for the values 0-3";
        return false;
    }
    palette = read;
    return true;
}

const char* const usage_text =
    "ruvel FILE: shows a Shift JIS text file as one DOS machine drew it, 80 x 15 characters\n"
    "in bitmap fonts, and pages it with the keyboard.\n"
    "\n"
    "Keys at a full page: Enter one more line, Ctrl-C quit, any other key the next 15 lines.\n"
    "At the end of the file one more key quits.\n"
    "\n"
    "Settings, in the environment (unset or empty: the default):\n"
    "  RUVEL_ENCODING=utf-8|euc-jp|shift_jis  what the file holds (shift_jis)\n"
    "  RUVEL_LINE_ENDS=lf|crlf                lf: a lone LF ends a line as CR LF does (crlf)\n"
    "  RUVEL_TABS=8|off                       8: a TAB moves to the next 8th column (off)\n"
    "  RUVEL_DISPLAY=auto|sixel|kitty|text|none  how the page is shown (auto)\n"
    "  RUVEL_SCALE=1-4  RUVEL_PALETTE=#rrggbb,x4  RUVEL_SNAPSHOT=DIR  RUVEL_VRAM=FILE\n"
    "  RUVEL_FONT_DBCS=FILE  RUVEL_FONT_SBCS=FILE|ascii\n"
    "\n"
    "ruvel --pages DIR FILE writes every page as PNG images into DIR, reading no key.\n"
    "\n"
    "ruvel --help and ruvel --version print this and the version; ruvel ./--help views a\n"
    "file of that name. See man ruvel.\n";

bool read_settings(settings& out, std::string& error) {
    if (const char* value = variable("RUVEL_DISPLAY")) {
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
        if (scale.size() != 1 || scale[0] < '1' || scale[0] > '0' + largest_scale) {
            error = "RUVEL_SCALE: '" + scale + "' is not a whole number from 1 to " +
                    std::to_string(largest_scale);
            return false;
        }
        out.scale = scale[0] - '0';
    }
    if (const char* value = variable("RUVEL_VRAM")) out.vram_path = value;
    if (const char* value = variable("RUVEL_SNAPSHOT")) out.page_image_dir = value;
    if (const char* value = variable("RUVEL_FONT_DBCS")) out.font_dbcs = value;
    if (const char* value = variable("RUVEL_FONT_SBCS")) out.font_sbcs = value;
    return read_text_settings(out.text, out, error);
}
