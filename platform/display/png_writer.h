// The PNG writer (png_writer.cpp): the 640 x 240 picture as a PNG with a 2-bit palette.
#pragma once

#include <cstdint>
#include <string>

// Writes the 640 x 240 picture in vram to path as a PNG with a 2-bit palette: each pixel's
// palette index is its frame-buffer value, 0 dark to 3 light. The file appears whole or not at
// all. False with the reason in error on failure.
bool write_page_png(const std::uint8_t* vram, const std::string& path, std::string& error);
