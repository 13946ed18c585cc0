// The font service stand-in (font_service.cpp): a table of host glyph readers behind the query
// that services.h declares, and the one place outside the core that asks that query.
#pragma once

#include <cstdint>

#include "platform/services.h"

// A host glyph reader: writes the glyph of code cx into dest and returns its result word.
using glyph_reader = std::uint16_t (*)(std::uint16_t cx, std::uint8_t* dest);

// The kind of glyph a reader draws. The values are the query's BH: 1 double-byte, 0 single-byte.
enum class glyph_kind : std::uint8_t { single_byte = 0, double_byte = 1 };

// Makes the font service hand out reader for that kind at width x height pixels, in place of
// any reader registered for it before. The embedded fonts are registered from the start.
void register_glyph_reader(glyph_kind kind, int width, int height, glyph_reader reader);

// Asks the font service, as the core does, for the reader of that kind at width x height
// pixels: its far address, or 0:0 when the service refuses.
far_address query_glyph_reader(glyph_kind kind, int width, int height);
