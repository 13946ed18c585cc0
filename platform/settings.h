// ruvel's settings. They come only from the environment: the command line is the core's, and
// its first argument is always the file.
#pragma once

#include <string>

#include "platform/machine/text_filter.h"
#include "platform/picture.h"

// How pages are shown. plain is how a dumb terminal gets text, each page as rows of text with
// no escape sequence at all; no RUVEL_DISPLAY value names it: text and auto choose it there.
enum class display_mode { automatic, sixel, kitty, text, plain, none };

struct settings {
    display_mode display = display_mode::automatic;  // RUVEL_DISPLAY: where the page is shown
    color_palette palette = default_palette;         // RUVEL_PALETTE: colours of values 0-3
    int scale = 1;                                   // RUVEL_SCALE: graphics pixels a pixel
    std::string vram_path;                           // RUVEL_VRAM: file that backs video memory
    std::string page_image_dir;                      // RUVEL_SNAPSHOT: folder for page images
    std::string font_dbcs;                           // RUVEL_FONT_DBCS: 16 x 16 font file
    std::string font_sbcs;                           // RUVEL_FONT_SBCS: 8 x 16 font file, or ascii
    // RUVEL_ENCODING, RUVEL_LINE_ENDS, RUVEL_TABS: how the file's bytes are read.
    text_options text;
    bool encoding_given = false;   // RUVEL_ENCODING was set, whatever to
    bool line_ends_given = false;  // RUVEL_LINE_ENDS was set, whatever to
};

// Reads text, "#rrggbb,#rrggbb,#rrggbb,#rrggbb", as the colours of the values 0 to 3 into
// palette, for RUVEL_PALETTE and the page's palette. False, with palette as it was and one line
// in error that names RUVEL_PALETTE and what is wrong, for any other text.
bool parse_palette(const std::string& text, color_palette& palette, std::string& error);

// The usage that --help prints: what ruvel is, the keys, the settings.
extern const char* const usage_text;

// Reads the RUVEL_* variables; an unset or empty one keeps its default. On an invalid value
// returns false with one line in error that names the variable and what is wrong.
bool read_settings(settings& out, std::string& error);
