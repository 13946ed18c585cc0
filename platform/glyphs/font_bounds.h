// Bounds on a user's font file before FreeType sees it (font_bounds.cpp): what is read, how
// much, and whether its glyph boxes can fit the cell at all.
#pragma once

#include <string>
#include <vector>

// The most a font may take in memory, as read or once inflated: FreeType reads a BDF of this size
// in some 0.3 s.
constexpr std::size_t font_data_limit = 16u << 20;

// The most the font library may hold at once, for both fonts together, on top of their data:
// a font that needs more is refused, whatever its format.
constexpr std::size_t font_library_limit = 16u << 20;

// Reads the regular file at path whole (a gzip-compressed one inflated, once), at most
// font_data_limit bytes. False with the reason when it is not a regular file, can't be read, or
// is larger.
bool read_font_data(const std::string& path, std::vector<unsigned char>& data, std::string& error);

// For a BDF font: checks FONT_ASCENT, FONT_DESCENT and every glyph's BBX against a cell of
// width x 16 pixels (fits_cell, picture.h), without decoding a bitmap. False with the reason when a
// glyph can't fit. Anything else (PCF, text that is no font) passes, for FreeType to judge.
bool bdf_boxes_fit(const std::vector<unsigned char>& data, int width, std::string& error);
