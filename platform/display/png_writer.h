// The PNG writer (png_writer.cpp), through libpng: the 640 x 240 picture as a PNG with a 2-bit
// palette, for the page images and the kitty frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/picture.h"

// Where the PNG's bytes go, in order, as libpng writes them. Returns false to stop the encode.
struct png_sink {
    bool (*write)(void* context, const std::uint8_t* bytes, std::size_t size);
    void* context;
};

// Encodes the picture in vram, each pixel a scale x scale block (640 * scale x 240 * scale
// pixels), as a PNG whose pixel values are the frame-buffer values and whose palette is
// palette. zlib runs with the run-length strategy, which suits these pictures: long runs of
// one byte, and rows that repeat the row above (filter "Up" makes those all zero). False if
// libpng failed or the sink refused. REQUIRES: vram points to 65,536 bytes; 1 <= scale <= 4.
bool encode_png(const std::uint8_t* vram, const color_palette& palette, int scale,
                const png_sink& sink);

// The same into out, the default palette at scale 1: a page image.
bool encode_page_png(const std::uint8_t* vram, std::vector<std::uint8_t>& out);

// encode_page_png then write_file_whole_at: the file name in the directory open at dir_fd, path
// naming it in messages.
bool write_page_png(const std::uint8_t* vram, int dir_fd, const std::string& name,
                    const std::string& path, std::string& error);
