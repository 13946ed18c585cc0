#include "platform/settings.h"

#include <cstdlib>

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
bool parse_palette(const std::string& text, color_palette& palette) {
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

}  // namespace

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
        if (!parse_palette(value, out.palette)) {
            error = std::string("RUVEL_PALETTE: '") + value +
                    "' is not four colours #rrggbb,#rrggbb,#rrggbb,#rrggbb for the values 0-3";
            return false;
        }
    }
    if (const char* value = variable("RUVEL_SCALE")) {
        const std::string scale = value;
        if (scale.size() != 1 || scale[0] < '1' || scale[0] > '4') {
            error = "RUVEL_SCALE: '" + scale + "' is not a whole number from 1 to 4";
            return false;
        }
        out.scale = scale[0] - '0';
    }
    if (const char* value = variable("RUVEL_VRAM")) out.vram_path = value;
    if (const char* value = variable("RUVEL_SNAPSHOT")) out.page_image_dir = value;
    if (const char* value = variable("RUVEL_FONT_DBCS")) out.font_dbcs = value;
    if (const char* value = variable("RUVEL_FONT_SBCS")) out.font_sbcs = value;
    return true;
}
