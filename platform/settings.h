// ruvel's settings. They come only from the environment: the command line is the core's, and
// its first argument is always the file.
#pragma once

#include <string>

enum class display_mode { none };

struct settings {
    display_mode display = display_mode::none;  // RUVEL_DISPLAY: where the page is shown
    std::string vram_path;                      // RUVEL_VRAM: file that backs video memory
    std::string snapshot_dir;                   // RUVEL_SNAPSHOT: folder for page images
};

// Reads the RUVEL_* variables; an unset or empty one keeps its default. On an invalid value
// returns false with one line in error that names the variable and what is wrong.
bool read_settings(settings& out, std::string& error);
