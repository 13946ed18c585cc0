// The picture as a PNG with a 2-bit palette, through libpng.
//
// A frame-buffer byte holds four pixels with the leftmost in its two lowest bits; a 2-bit PNG
// row holds them with the leftmost in the two highest. Each byte is turned round on the way,
// and at scale s each pixel is repeated s times (png_pixels below).
#include "platform/display/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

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

// The temporary files being written, a slot for each writing thread, so that a signal that
// ends the process midway can remove them (remove_unfinished_files).
struct unfinished_file {
    std::atomic<bool> taken{false};
    std::atomic<bool> live{false};  // path names a file being written
    char path[4096];
};
unfinished_file unfinished[8];

// Notes path as being written; the slot to free, or nullptr when none is free or the name is
// too long (the file is then written all the same, only not removable from a handler).
unfinished_file* note_unfinished(const std::string& path) {
    if (path.size() >= sizeof unfinished[0].path) return nullptr;
    for (unfinished_file& slot : unfinished) {
        if (slot.taken.exchange(true)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.live.store(true);
        return &slot;
    }
    return nullptr;
}

void note_finished(unfinished_file* slot) {
    if (slot == nullptr) return;
    slot->live.store(false);
    slot->taken.store(false);
}

// The process's file creation mask, read once (umask can only be read by setting it).
mode_t creation_mask() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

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

bool write_file_whole(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& error) {
    // Written beside its place and renamed into it, so that the file is whole or absent. A new
    // file of a name no one could have planted (mkstemp: O_CREAT | O_EXCL, so never a link or a
    // FIFO that was there before), given the mode a new file gets.
    std::string temp = path + ".part-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    unfinished_file* const slot = note_unfinished(temp);
    if (::fchmod(fd, 0666 & ~creation_mask()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        note_finished(slot);
        return false;
    }
    std::size_t done = 0;
    int write_errno = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            write_errno = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    const bool closed = ::close(fd) == 0;
    if (write_errno == 0 && !closed) write_errno = errno;
    if (write_errno != 0) {
        error = path + ": " + std::strerror(write_errno);
        ::unlink(temp.c_str());
        note_finished(slot);
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        note_finished(slot);
        return false;
    }
    note_finished(slot);
    return true;
}

void remove_unfinished_files() {
    for (unfinished_file& slot : unfinished) {
        if (slot.live.load()) ::unlink(slot.path);
    }
}

bool write_page_png(const std::uint8_t* vram, const std::string& path, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!encode_page_png(vram, bytes)) {
        error = path + ": the picture can't be encoded";
        return false;
    }
    return write_file_whole(path, bytes, error);
}
