// What the parts of the Linux platform layer offer each other and main(). The core never
// includes this header.
#pragma once

#include <cstdint>
#include <string>

#include "platform/services.h"

// --- video_memory.cpp ----------------------------------------------------------------------
// Backs video memory with the file at path, mapped shared, so that what is drawn is in the file
// at once and a later run draws over it. A missing or empty file becomes 65,536 zero bytes.
// Without a call, video memory is ordinary memory, all zero. On failure returns false with the
// reason in error, and leaves the file as it was.
bool map_video_memory_file(const std::string& path, std::string& error);

// --- font_service.cpp ----------------------------------------------------------------------
// A host glyph reader: writes the glyph of code cx into dest and returns its result word.
using glyph_reader = std::uint16_t (*)(std::uint16_t cx, std::uint8_t* dest);

enum class glyph_kind : std::uint8_t { single_byte = 0, double_byte = 1 };

// Makes the font service hand out reader for that kind at width x height pixels, in place of
// any reader registered for it before. The embedded fonts are registered from the start.
void register_glyph_reader(glyph_kind kind, int width, int height, glyph_reader reader);

// --- embedded_fonts.cpp --------------------------------------------------------------------
// The readers of the fonts compiled into the binary: 0 when the font has the glyph, 1 when
// dest got the missing-glyph box instead.
std::uint16_t read_embedded_double_byte(std::uint16_t cx, std::uint8_t* dest);
std::uint16_t read_embedded_single_byte(std::uint16_t cx, std::uint8_t* dest);

// Makes the embedded single-byte reader draw Shinonome's ISO 8859-1 font (a backslash at 0x5C,
// a tilde at 0x7E) instead of its JIS X 0201 one (a yen sign, an overline).
void use_embedded_ascii_font(bool ascii);

// --- console.cpp ---------------------------------------------------------------------------
// Takes key input from fd. When fd is a terminal, puts it into raw mode and has its settings
// restored on every way out: normal return, exit(), and SIGTERM, SIGHUP, SIGINT or SIGQUIT.
void start_console(int fd);

// Gives the terminal its settings back, if raw mode is on. Safe to call more than once.
void restore_console();

// Runs before ahead of every key read (to show the page that the key answers) and after once
// the key is there (drawing starts again).
void set_key_read_hooks(void (*before)(), void (*after)());

// The terminal that keys come from, or -1 when they come from a pipe or a file.
int console_terminal_fd();

// One byte of raw key input, for reading a terminal's answer to a query: bytes put back
// first, then the input. Waits at most timeout_ms; -1 on timeout, -2 once input has ended.
int read_console_input(int timeout_ms);

// Puts bytes back in front of the key input, to be read again, in order, as keys.
void unread_console_input(const std::uint8_t* bytes, int count);

// --- input_file.cpp ------------------------------------------------------------------------
// Runs hook while a read of the input file waits, every 100 ms, and after each read.
void set_input_wait_hook(void (*hook)());

// --- snapshot.cpp --------------------------------------------------------------------------
// Makes every key read first write the frame buffer as the next numbered PNG in dir
// (dir/0001.png, dir/0002.png ...). False with the reason in error when dir isn't a
// directory that can be written.
bool start_snapshots(const std::string& dir, std::string& error);

// Writes the next page image, if snapshots are on. A failure is reported on standard error
// once, and viewing goes on.
void write_next_snapshot();

// --- png_image.cpp -------------------------------------------------------------------------
// Writes the 640 x 240 picture in vram to path as a PNG with a 2-bit palette: each pixel's
// palette index is its frame-buffer value, 0 dark to 3 light. The file appears whole or not at
// all. False with the reason in error on failure.
bool write_page_png(const std::uint8_t* vram, const std::string& path, std::string& error);
