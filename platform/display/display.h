// The terminal display (display.cpp): the text cells or the graphics, in an area below the
// line the cursor was on when the first page was shown, redrawn in place from then on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/portable/settings.h"

// Takes the display settings and the terminal on out_fd. Writes nothing: the terminal is
// touched only once there is a page to show. A terminal that has hung up (EIO, ENXIO) is noticed
// at the write, and nothing more is shown; any other failed write ends the run
// (end_after_failed_write). REQUIRES SIGPIPE ignored, as main ignores it first thing for every
// write of ruvel's.
void start_display(const settings& config, int out_fd);

// Shows the picture in vram now, if pages are shown. The first show picks the way (asking the
// terminal when it must, for at most about half a second) and makes room for the page. Writes one
// show in one write, only if the picture changed since the last show.
void show_page(const std::uint8_t* vram);

// After a stop, when the shell has written below the page: makes room for the page again below
// the cursor's line and shows it whole there.
void show_page_again(const std::uint8_t* vram);

// For slow drawing: shows the page when drawing has gone on for 50 ms since the last key read
// and the last show is 100 ms old. Cheap to call often.
void show_page_while_drawing(const std::uint8_t* vram);

// Drawing starts again: a key was just read.
void note_key_read();

// Whether a page has been shown on the terminal yet: a line written there before then comes
// above the page and disturbs nothing.
bool page_shown_yet();

// Readable once the window was resized (a descriptor for a wait to watch), or -1.
int display_resize_fd();

// At a wait, once display_resize_fd() is readable: when the terminal has settled (no resize
// for a tenth of a second), shows the page in vram whole again at the window's new size.
void show_page_after_resize(const std::uint8_t* vram);

// Puts back what the run set in the terminal (Alt sending ESC), before a stop; the page shown
// again after it sets that again. Also done on every way out. Async-signal-safe.
void give_terminal_modes_back();

// What to say on standard error after the run about how the page was shown, or "": that the
// window was too small for the picture, and how large it must be.
std::string display_note_after_run();
