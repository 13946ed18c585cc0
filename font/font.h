// Font access: binding the font service's glyph readers and fetching one glyph at a time.
//
// A glyph lands in screen_state.glyph_buf, top row first, bit 7 the leftmost pixel: one byte a
// row (16 bytes) for a single-byte character, two bytes a row, left half first (32 bytes), for a
// double-byte one.
#pragma once

#include <cstdint>

#include "platform/services.h"

// Asks the font service for the glyph reader of one kind at one size: single_byte_flag
// nonzero for single-byte characters, zero for double-byte ones. Returns the reader's far address,
// or 0:0 when the service refuses. REQUIRES: 0 <= width, height < 256.
far_address query_font_reader(std::int16_t single_byte_flag, std::int16_t width,
                              std::int16_t height);

// Has the reader of code's kind write its glyph into glyph_buf: codes above 0xFF go to
// dbcs_reader, the others to sbcs_reader. Returns the reader's result word unchanged. A null
// reader is never called: glyph_buf then gets the missing-glyph box, and the result is 0.
std::uint16_t fetch_glyph(std::uint16_t code);
