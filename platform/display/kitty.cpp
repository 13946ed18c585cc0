// The picture as kitty graphics commands.
//
// The payload is a PNG with a 2-bit palette (f=100), not zlib-compressed RGB (f=24,o=z). Both
// were measured on a page of text, with zlib at its fastest settings. RGB gives zlib 12 times
// the bytes (3 a pixel against a quarter): its compression alone took 2.4 ms at scale 1 and
// 16 ms at scale 4, where the whole PNG encode takes 0.5 ms and 2 ms, and it came out 2 to 7
// times as large (35 KB against 16 KB of base64 at scale 1, 200 KB against 27 KB at scale 4).
//
// The PNG is written here around a zlib stream, not through libpng, so that its bytes go
// straight into the base64 chunks without a copy of the whole file: a stream of PNG chunks
// feeds a stream of kitty commands, each carrying 3,072 bytes (4,096 in base64) but the last.
//
// PNG rows: the first copy of a scaled row is stored as is (filter 0); the copies below it are
// stored as differences from the row above (filter 2, "Up"), which are all zero and cost zlib
// next to nothing. zlib runs with the run-length strategy (Z_RLE), which on text pages was as
// fast as level 1's general matching and smaller (at scale 4 by a third), and takes its working
// memory from a buffer on the stack (some 180 KB), so that nothing but out is allocated.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/display/decimal.h"
#include "platform/display/kitty.h"

namespace {


// --- base64 chunks ---------------------------------------------------------------------------

constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes size bytes of data in base64 (with '=' padding) at p and returns the end.
char* put_base64(char* p, const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16 |
                                static_cast<std::uint32_t>(data[i + 1]) << 8 | data[i + 2];
        p[0] = base64_digits[v >> 18];
        p[1] = base64_digits[v >> 12 & 63];
        p[2] = base64_digits[v >> 6 & 63];
        p[3] = base64_digits[v & 63];
        p += 4;
    }
    if (i < size) {
        const bool two = i + 2 == size;
        const std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16 |
                                (two ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0u);
        p[0] = base64_digits[v >> 18];
        p[1] = base64_digits[v >> 12 & 63];
        p[2] = two ? base64_digits[v >> 6 & 63] : '=';
        p[3] = '=';
        p += 4;
    }
    return p;
}

// Turns a byte stream into kitty graphics commands carrying it in base64: the first command has
// the control keys, every command but the last has m=1. A full chunk is held back until more
// bytes arrive, so the last one is always known when it is written.
class kitty_chunks {
  public:
    kitty_chunks(std::string& out, std::uint32_t image_id) : out_(out), image_id_(image_id) {}

    // Adds size bytes to the stream.
    void write(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            if (count_ == raw_chunk) flush(false);
            const std::size_t take = std::min(size, raw_chunk - count_);
            std::memcpy(pending_ + count_, data, take);
            count_ += take;
            data += take;
            size -= take;
        }
    }

    // Writes the last command. REQUIRES: at least one byte was written, and this is the end.
    void finish() { flush(true); }

  private:
    // 3,072 bytes are exactly 4,096 in base64, the most a command may carry.
    static constexpr std::size_t raw_chunk = 3072;

    // Appends the pending bytes as one command, the last one (m=0) if last.
    void flush(bool last) {
        char text[64 + raw_chunk / 3 * 4 + 2];
        char* p = text;
        if (first_) {
            // a=T transmits and places; with i and p given, an image or placement already known
            // by those ids is replaced. C=1 keeps the cursor still, q=2 keeps the terminal quiet.
            static constexpr char keys[] = "\x1b_Ga=T,f=100,q=2,C=1,p=1,i=";
            std::memcpy(p, keys, sizeof keys - 1);
            p = put_decimal(p + sizeof keys - 1, image_id_);
            *p++ = ',';
            first_ = false;
        } else {
            // q is repeated: terminals have been seen to answer the last chunk of a command that
            // asked for quiet on its first chunk only.
            static constexpr char keys[] = "\x1b_Gq=2,";
            std::memcpy(p, keys, sizeof keys - 1);
            p += sizeof keys - 1;
        }
        std::memcpy(p, last ? "m=0;" : "m=1;", 4);
        p = put_base64(p + 4, pending_, count_);
        *p++ = '\x1b';
        *p++ = '\\';
        out_.append(text, static_cast<std::size_t>(p - text));
        count_ = 0;
    }

    std::string& out_;
    std::uint32_t image_id_;
    bool first_ = true;
    std::size_t count_ = 0;
    std::uint8_t pending_[raw_chunk];
};

// --- PNG chunks ------------------------------------------------------------------------------

// Stores v at p, most significant byte first, as PNG wants its numbers.
void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Writes one PNG chunk: length, type, data and the CRC of type and data.
// REQUIRES: type is four letters.
void put_png_chunk(kitty_chunks& to, const char* type, const std::uint8_t* data, std::size_t size) {
    std::uint8_t head[8];
    put_be32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, head + 4, 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    std::uint8_t tail[4];
    put_be32(tail, static_cast<std::uint32_t>(crc));
    to.write(head, 8);
    if (size > 0) to.write(data, size);
    to.write(tail, 4);
}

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

// --- zlib ------------------------------------------------------------------------------------

// zlib's settings. A 32 KB window makes zlib slide its window, which costs a pass over its hash
// table, only every 32 KB of input; memLevel 6 keeps the hash table and the symbol buffer small.
constexpr int window_bits = 15, memory_level = 6;

// zlib's working memory, taken from a fixed buffer: zlib.h puts deflate's need at
// (1 << (windowBits + 2)) + (1 << (memLevel + 9)) plus its state of some 6 KB.
struct zlib_arena {
    static constexpr std::size_t size =
        (std::size_t{1} << (window_bits + 2)) + (std::size_t{1} << (memory_level + 9)) + 16384;
    alignas(std::max_align_t) unsigned char bytes[size];
    std::size_t used = 0;
};

// zlib's allocator: the next items * size bytes of the arena at opaque, aligned for any type;
// Z_NULL when the arena is used up.
voidpf arena_alloc(voidpf opaque, uInt items, uInt size) {
    auto* arena = static_cast<zlib_arena*>(opaque);
    constexpr std::size_t align = alignof(std::max_align_t);
    const std::size_t n = (static_cast<std::size_t>(items) * size + align - 1) / align * align;
    if (n > zlib_arena::size - arena->used) return Z_NULL;
    void* p = arena->bytes + arena->used;
    arena->used += n;
    return p;
}

// zlib's deallocator: nothing to do, the arena goes with the encode.
void arena_free(voidpf, voidpf) {}

// Streams the IDAT data: rows in, zlib's output out as IDAT chunks of up to 16 KB.
class idat_stream {
  public:
    // Starts zlib on the arena, or, should a zlib version need more than it holds, on the heap.
    // Throws std::bad_alloc when even that fails.
    idat_stream(kitty_chunks& to, zlib_arena& arena) : to_(to) {
        stream_.zalloc = arena_alloc;
        stream_.zfree = arena_free;
        stream_.opaque = &arena;
        if (start() != Z_OK) {
            stream_ = z_stream{};
            if (start() != Z_OK) throw std::bad_alloc();
        }
        stream_.next_out = buffer_;
        stream_.avail_out = sizeof buffer_;
    }
    ~idat_stream() { deflateEnd(&stream_); }
    idat_stream(const idat_stream&) = delete;
    idat_stream& operator=(const idat_stream&) = delete;

    // Compresses one filtered row (filter byte and pixels).
    void write(const std::uint8_t* row, std::size_t size) {
        stream_.next_in = const_cast<Bytef*>(row);
        stream_.avail_in = static_cast<uInt>(size);
        while (stream_.avail_in > 0) run(Z_NO_FLUSH);
    }

    // Ends the zlib stream and writes what is left.
    void finish() {
        while (run(Z_FINISH) != Z_STREAM_END) {
        }
        if (stream_.avail_out < sizeof buffer_) emit();
    }

  private:
    int start() { return deflateInit2(&stream_, 1, Z_DEFLATED, window_bits, memory_level, Z_RLE); }

    int run(int flush) {
        if (stream_.avail_out == 0) emit();
        return deflate(&stream_, flush);
    }

    void emit() {
        put_png_chunk(to_, "IDAT", buffer_, sizeof buffer_ - stream_.avail_out);
        stream_.next_out = buffer_;
        stream_.avail_out = sizeof buffer_;
    }

    kitty_chunks& to_;
    z_stream stream_{};
    std::uint8_t buffer_[16384];
};

}  // namespace

void encode_kitty(const std::uint8_t* vram, const color_palette& palette, int scale,
                  std::uint32_t image_id, std::string& out) {
    const auto width = static_cast<std::uint32_t>(picture_width * scale);
    const auto height = static_cast<std::uint32_t>(picture_height * scale);
    const std::size_t row_bytes = static_cast<std::size_t>(picture_row_bytes * scale);

    // A text page takes some 16 KB at scale 1 and 28 KB at scale 4: grow out once for it.
    out.reserve(out.size() + (16 + 4 * static_cast<std::size_t>(scale)) * 1024);
    kitty_chunks chunks(out, image_id);
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunks.write(signature, 8);

    std::uint8_t header[13] = {};
    put_be32(header, width);
    put_be32(header + 4, height);
    header[8] = 2;  // bits a pixel
    header[9] = 3;  // colour type: palette; compression, filter method and interlace all 0
    put_png_chunk(chunks, "IHDR", header, sizeof header);

    std::uint8_t colours[12];
    for (int c = 0; c < 4; ++c) {
        colours[3 * c] = palette[c].r;
        colours[3 * c + 1] = palette[c].g;
        colours[3 * c + 2] = palette[c].b;
    }
    put_png_chunk(chunks, "PLTE", colours, sizeof colours);

    {
        zlib_arena arena;
        idat_stream idat(chunks, arena);
        // The filter byte, the pixels, and 3 bytes of room for the last 4-byte store.
        std::uint8_t row[1 + picture_row_bytes * 4 + 3];
        std::uint8_t copy[1 + picture_row_bytes * 4] = {2};  // "Up", no difference
        const auto& pixels = png_pixels[scale - 1];
        const auto step = static_cast<std::size_t>(scale);
        for (int y = 0; y < picture_height; ++y) {
            const std::uint8_t* line = vram + y * scan_line_bytes;
            row[0] = 0;
            std::uint8_t* p = row + 1;
            for (int i = 0; i < picture_row_bytes; ++i, p += step) {
                std::memcpy(p, pixels[line[i]].data(), 4);
            }
            idat.write(row, 1 + row_bytes);
            for (int k = 1; k < scale; ++k) idat.write(copy, 1 + row_bytes);
        }
        idat.finish();
    }

    put_png_chunk(chunks, "IEND", nullptr, 0);
    chunks.finish();
}
