// The picture as a PNG with a 2-bit palette: the chunks written here, the zlib stream from
// row_deflater, held at scale 1 (every page image) to zlib's size.
//
// A frame-buffer byte holds four pixels with the leftmost in its two lowest bits; a 2-bit PNG
// row holds them with the leftmost in the two highest. Each byte is turned round on the way,
// and at scale s each pixel is repeated s times (png_pixels below).
#include "platform/display/png_writer.h"

#include <libdeflate.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "platform/display/row_deflate.h"
#include "platform/files/write_whole.h"

namespace {

// png_pixels[scale - 1][b]: the first scale bytes are the PNG row bytes (2 bits a pixel, the
// leftmost pixel in the highest bits) of frame byte b's four pixels, each repeated scale times.
using scaled_bytes = std::array<std::uint8_t, largest_scale>;
constexpr std::array<std::array<scaled_bytes, 256>, largest_scale> make_png_pixels() {
    std::array<std::array<scaled_bytes, 256>, largest_scale> table{};
    for (int scale = 1; scale <= largest_scale; ++scale) {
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

constexpr std::uint8_t filter_none = 0;

// A thread's encoder: the compressor, the filtered rows and the file, kept from one encode to
// the next, so that a page takes no memory of its own.
struct png_encoder {
    row_deflater deflater;
    std::vector<std::uint8_t> rows;  // the filtered rows: a filter byte, then the row
    // The PNG, room for the most it can take, left unset: only the pages it fills are in memory.
    std::unique_ptr<std::uint8_t[]> file;
    std::size_t file_room = 0;
    std::vector<std::uint8_t> page;  // write_page_png's copy of it, as write_file_whole_at takes it
    png_encoder() = default;
    png_encoder(const png_encoder&) = delete;
    png_encoder& operator=(const png_encoder&) = delete;
};
thread_local png_encoder encoder;

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Completes the chunk at p whose size bytes of data are in place after its 8-byte head: its
// length, type and CRC. Returns the end of the chunk.
std::uint8_t* finish_chunk(std::uint8_t* p, const char (&type)[5], std::size_t size) {
    put_be32(p, static_cast<std::uint32_t>(size));
    std::memcpy(p + 4, type, 4);
    const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, p + 4, size + 4));
    put_be32(p + 8 + size, crc);
    return p + 12 + size;
}

// A row at scale 1: each of the 160 bytes with its four 2-bit pixels in the opposite order, 8
// bytes at a time (what png_pixels[0] gives byte by byte).
void turn_pixels_round(const std::uint8_t* line, std::uint8_t* out) {
    static_assert(picture_row_bytes % 8 == 0);
    for (int i = 0; i < picture_row_bytes; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, line + i, 8);
        v = (v >> 2 & 0x3333333333333333ull) | (v & 0x3333333333333333ull) << 2;
        v = (v >> 4 & 0x0F0F0F0F0F0F0F0Full) | (v & 0x0F0F0F0F0F0F0F0Full) << 4;
        std::memcpy(out + i, &v, 8);
    }
}

// Fills encoder.rows with the picture's filtered rows; returns their size.
std::size_t filter_rows(picture_rows picture, int scale) {
    const auto& pixels = png_pixels[static_cast<std::size_t>(scale - 1)];
    const auto step = static_cast<std::size_t>(scale);
    const std::size_t row_size = picture_row_bytes * step;
    std::uint8_t* out = encoder.rows.data();
    if (scale == 1) {
        // Every row as it is: "Up" for the rows that repeat the row above made the page images
        // larger, not smaller.
        for (int y = 0; y < picture_height; ++y) {
            *out++ = filter_none;
            turn_pixels_round(picture.first + static_cast<std::size_t>(y) * picture.stride, out);
            out += row_size;
        }
        return static_cast<std::size_t>(out - encoder.rows.data());
    }
    // Scaled: every row as it is, its copies below it too: the deflater takes a row that
    // repeats the one above for a few long matches.
    for (int y = 0; y < picture_height; ++y) {
        const std::uint8_t* line = picture.first + static_cast<std::size_t>(y) * picture.stride;
        *out++ = filter_none;
        std::uint8_t* p = out;
        // 4-byte stores, the last of them 3 bytes past the row (room is kept for it).
        for (int i = 0; i < picture_row_bytes; ++i, p += step) {
            std::memcpy(p, pixels[line[i]].data(), sizeof(scaled_bytes));
        }
        out += row_size;
        for (int copy = 1; copy < scale; ++copy) {
            std::memcpy(out, out - row_size - 1, row_size + 1);
            out += row_size + 1;
        }
    }
    return static_cast<std::size_t>(out - encoder.rows.data());
}

bool append_bytes(void* context, const std::uint8_t* bytes, std::size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    try {
        out->assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

bool encode_png(picture_rows picture, const color_palette& palette, int scale,
                const png_sink& sink) {
    const auto width = static_cast<std::uint32_t>(picture_width * scale);
    const auto height = static_cast<std::uint32_t>(picture_height * scale);
    const std::size_t rows_size =
        height * (1 + picture_row_bytes * static_cast<std::size_t>(scale));
    const std::size_t bound = row_deflater::bound(rows_size);
    // Signature, IHDR, PLTE, the IDAT's head, its data and CRC, IEND.
    const std::size_t file_size = 8 + 25 + 24 + 8 + bound + 4 + 12;
    try {
        // 3 bytes more: the last scaled row's last store.
        if (encoder.rows.size() < rows_size + 3) encoder.rows.resize(rows_size + 3);
        if (encoder.file_room < file_size) {
            encoder.file.reset(new std::uint8_t[file_size]);
            encoder.file_room = file_size;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (filter_rows(picture, scale) != rows_size) return false;

    std::uint8_t* const start = encoder.file.get();
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(start, signature, 8);
    std::uint8_t* p = start + 8;
    // 2 bits a pixel, palette colours, deflate, the standard filters, no interlace.
    put_be32(p + 8, width);
    put_be32(p + 12, height);
    const std::uint8_t format[5] = {2, 3, 0, 0, 0};
    std::memcpy(p + 16, format, 5);
    p = finish_chunk(p, "IHDR", 13);
    for (std::size_t i = 0; i < 4; ++i) {
        p[8 + 3 * i] = palette[i].r;
        p[9 + 3 * i] = palette[i].g;
        p[10 + 3 * i] = palette[i].b;
    }
    p = finish_chunk(p, "PLTE", 12);
    const std::size_t row_size = 1 + picture_row_bytes * static_cast<std::size_t>(scale);
    const std::size_t compressed = encoder.deflater.compress(
        encoder.rows.data(), rows_size, row_size, p + 8,
        scale == 1 ? row_deflater::size_cap::zlib_rle : row_deflater::size_cap::none);
    if (compressed == 0) return false;
    p = finish_chunk(p, "IDAT", compressed);
    p = finish_chunk(p, "IEND", 0);
    return sink.write(sink.context, start, static_cast<std::size_t>(p - start));
}

bool encode_page_png(picture_rows picture, std::vector<std::uint8_t>& file) {
    return encode_png(picture, default_palette, 1, png_sink{append_bytes, &file});
}

bool write_page_png(picture_rows picture, int dir_fd, const std::string& name,
                    const std::string& path, std::string& error) {
    if (!encode_page_png(picture, encoder.page)) {
        error = path + ": the picture can't be encoded";
        return false;
    }
    return write_file_whole_at(dir_fd, name, path, encoder.page, error);
}
