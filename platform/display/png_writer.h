// The PNG writer (png_writer.cpp): the 640 x 240 picture as a PNG with a 2-bit palette, for the
// page images and the kitty shows. The PNG's chunks are written here; the zlib stream inside
// comes from row_deflater, at scale 1 never larger than zlib's at level 1 with its run-length
// strategy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/picture.h"

// Where the PNG's bytes go, in order. Returns false to stop the encode.
struct png_sink {
    bool (*write)(void* context, const std::uint8_t* bytes, std::size_t size);
    void* context;
};

// The picture's 240 rows of 160 bytes, row y at first + y * stride: the frame buffer itself
// (stride 256, scan_line_bytes) or a copy of its picture bytes alone (stride 160).
struct picture_rows {
    const std::uint8_t* first;
    std::size_t stride;
};

// The frame buffer's picture: vram points to 65,536 bytes.
inline picture_rows frame_buffer_rows(const std::uint8_t* vram) {
    return {vram, static_cast<std::size_t>(scan_line_bytes)};
}

// Encodes the picture, each pixel a scale x scale block (640 * scale x 240 * scale pixels), as
// a PNG whose pixel values are the frame-buffer values and whose palette is palette, and hands
// it to the sink whole, in one write. Every row goes as filter "None": scaled, a row's copies
// below it repeat the row above, which the deflater takes as a few long matches. The buffers and
// the deflater are the calling thread's own, made at its first encode and reused by every later
// one. False if memory ran out or the sink refused. REQUIRES: 1 <= scale <= largest_scale.
bool encode_png(picture_rows picture, const color_palette& palette, int scale,
                const png_sink& sink);

// The picture as a page image's bytes (the default palette, scale 1) into file. False if memory
// ran out.
bool encode_page_png(picture_rows picture, std::vector<std::uint8_t>& file);

// The picture as a page image, the default palette at scale 1, written whole or not at all as
// the file name in the directory open at dir_fd (write_file_whole_at), path naming it in
// messages. False with the reason in error on failure.
bool write_page_png(picture_rows picture, int dir_fd, const std::string& name,
                    const std::string& path, std::string& error);
