// ruvel's settings. They come from the environment (in the browser, from the page's choices):
// the command line is the core's, and its first argument is always the file.
#pragma once

#include <functional>
#include <string>

#include "platform/picture.h"
#include "platform/portable/text_filter.h"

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

// The usage that --help prints: what ruvel is, the keys, the settings.
extern const char* const usage_text;

// Where the settings' values come from: the value of the setting named, or null when it isn't
// set. The environment is one source; the page's choices are another.
using setting_values = std::function<const char*(const char* name)>;

// Reads the RUVEL_* settings from values into out; an unset or empty one keeps what out holds.
// Every setting is read through one table, a choice in any case. On an invalid value returns
// false with one line in error that names the setting and what is wrong.
bool read_settings(const setting_values& values, settings& out, std::string& error);

// The same, from the environment's RUVEL_* variables.
bool read_settings(settings& out, std::string& error);
