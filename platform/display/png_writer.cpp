// The picture as a PNG with a 2-bit palette, through libpng.
//
// A frame-buffer byte holds four pixels with the leftmost in its two lowest bits; a 2-bit PNG
// row holds them with the leftmost in the two highest. Each byte is turned round on the way,
// and at scale s each pixel is repeated s times (png_pixels below).
#include "platform/display/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstring>

#include "platform/files/write_whole.h"

namespace {

// png_pixels[scale - 1][b]: the first scale bytes are the PNG row bytes (2 bits a pixel, the
// leftmost pixel in the highest bits) of frame byte b's four pixels, each repeated scale times.
constexpr std::array<std::array<std::array<std::uint8_t, 4>, 256>, 4> make_png_pixels() {
    std::array<std::array<std::array<std::uint8_t, 4>, 256>, 4> table{};
    for (int scale = 1; scale <= 4; ++scale) {
        for (int b = 0; b < 256; ++b) {
            for (int k = 0; k < 4 * scale; ++k) {  // k: output pixel, left to right
                const int value = b >> (2 * (k / scale)) & 3;
                auto& byte = table[scale - 1][b][k / 4];
                byte = static_cast<std::uint8_t>(byte | value << (6 - 2 * (k % 4)));
            }
        }
    }
    return table;
}
constexpr auto png_pixels = make_png_pixels();

void on_png_error(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t size) {
    const auto* sink = static_cast<const png_sink*>(png_get_io_ptr(png));
    if (!sink->write(sink->context, data, size)) png_error(png, "the sink refused");
}
void on_png_flush(png_structp) {}

bool append_bytes(void* context, const std::uint8_t* bytes, std::size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    try {
        out->insert(out->end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

bool encode_png(const std::uint8_t* vram, const color_palette& palette, int scale,
                const png_sink& sink) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // The pixels, and 3 bytes of room for the last 4-byte store.
    std::uint8_t row[picture_row_bytes * 4 + 3];
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, const_cast<png_sink*>(&sink), on_png_write, on_png_flush);
    // The first copy of a scaled row goes as it is; the copies below it as differences from
    // the row above, all zero. libpng picks, row by row, whichever of the two is smaller.
    png_set_filter(png, PNG_FILTER_TYPE_BASE,
                   scale > 1 ? PNG_FILTER_NONE | PNG_FILTER_UP : PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture_width * scale),
                 static_cast<png_uint_32>(picture_height * scale), 2, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colors[4];
    for (int i = 0; i < 4; ++i) colors[i] = {palette[i].r, palette[i].g, palette[i].b};
    png_set_PLTE(png, info, colors, 4);
    png_write_info(png, info);
    const auto& pixels = png_pixels[scale - 1];
    const auto step = static_cast<std::size_t>(scale);
    for (int y = 0; y < picture_height; ++y) {
        const std::uint8_t* line = vram + y * scan_line_bytes;
        std::uint8_t* p = row;
        for (int i = 0; i < picture_row_bytes; ++i, p += step) {
            std::memcpy(p, pixels[line[i]].data(), 4);
        }
        for (int k = 0; k < scale; ++k) png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool encode_page_png(const std::uint8_t* vram, std::vector<std::uint8_t>& out) {
    out.clear();
    return encode_png(vram, default_palette, 1, png_sink{append_bytes, &out});
}

bool write_page_png(const std::uint8_t* vram, int dir_fd, const std::string& name,
                    const std::string& path, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!encode_page_png(vram, bytes)) {
        error = path + ": the picture can't be encoded";
        return false;
    }
    return write_file_whole_at(dir_fd, name, path, bytes, error);
}
