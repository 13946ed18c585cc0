// Reads a page image back: its size, palette and each pixel's palette index.
#pragma once

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

struct page_image {
    int width = 0, height = 0, bit_depth = 0, color_type = 0;
    std::vector<png_color> palette;
    std::vector<std::uint8_t> pixels;  // width * height palette indexes, row by row
};

// Gives false if the file can't be opened or libpng reports an error; image may then be partly
// filled. The palette stays empty if the file has none.
inline bool read_page_image(const std::string& path, page_image& image) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's errors jump back to here, so this one branch frees everything for all the calls
    // below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(in);
        return false;
    }
    png_init_io(png, in);
    png_read_info(png, info);
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    image.bit_depth = png_get_bit_depth(png, info);
    image.color_type = png_get_color_type(png, info);
    png_colorp colors = nullptr;
    int count = 0;
    // Copied, since colors points to memory that goes when info is destroyed.
    if (png_get_PLTE(png, info, &colors, &count) != 0) image.palette.assign(colors, colors + count);
    // Has to come before png_read_update_info to take effect. The rows below rely on it, being
    // width bytes apart.
    png_set_packing(png);  // one byte a pixel
    png_read_update_info(png, info);
    image.pixels.resize(static_cast<std::size_t>(image.width * image.height));
    for (int y = 0; y < image.height; ++y)
        png_read_row(png, image.pixels.data() + y * image.width, nullptr);
    // Reads up to the end chunk, so a file cut off after its last row also fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return true;
}
