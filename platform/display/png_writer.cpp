// Page images: the 640 x 240 picture as a PNG with a 2-bit palette.
//
// A frame-buffer byte holds four pixels with the leftmost in its two lowest bits; a 2-bit PNG
// row holds them with the leftmost in the two highest. Each byte is turned round on the way.
#include <png.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/display/png_writer.h"

#include "platform/display/frame.h"

namespace {


constexpr std::array<std::uint8_t, 256> make_pixel_order_table() {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = static_cast<std::uint8_t>((b & 3) << 6 | (b >> 2 & 3) << 4 | (b >> 4 & 3) << 2 |
                                             (b >> 6 & 3));
    }
    return table;
}
constexpr auto png_pixel_order = make_pixel_order_table();


void on_png_error(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void on_png_warning(png_structp, png_const_charp) {}

// Writes the image to an open stream; false if libpng or the stream failed.
bool encode(const std::uint8_t* vram, std::FILE* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error,
                                              on_png_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    std::uint8_t row[picture_row_bytes];
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, picture_width, picture_height, 2, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colors[4];
    for (int i = 0; i < 4; ++i) colors[i] = {default_palette[i].r, default_palette[i].g, default_palette[i].b};
    png_set_PLTE(png, info, colors, 4);
    png_write_info(png, info);
    for (int y = 0; y < picture_height; ++y) {
        for (int i = 0; i < picture_row_bytes; ++i) row[i] = png_pixel_order[vram[y * scan_line_bytes + i]];
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_page_png(const std::uint8_t* vram, const std::string& path, std::string& error) {
    // Written beside its place and renamed into it, so that the file is whole or absent.
    const std::string temp = path + ".part";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (out == nullptr) {
        error = temp + ": " + std::strerror(errno);
        return false;
    }
    errno = 0;
    const bool encoded = encode(vram, out) && std::fflush(out) == 0;
    const int write_errno = errno;
    const bool closed = std::fclose(out) == 0;
    if (!encoded || !closed) {
        error = path + ": " + (write_errno != 0 ? std::strerror(write_errno) : "write failed");
        ::unlink(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}
