// The picture as kitty graphics commands.
//
// The payload is a PNG with a 2-bit palette (f=100), not zlib-compressed RGB (f=24,o=z): RGB
// gives the compressor 12 times the bytes (3 a pixel against a quarter), so it takes several
// times as long and comes out several times as large, at every scale.
//
// The PNG comes from the one PNG writer (png_writer.h), whose bytes go straight into the base64
// chunks: a stream of PNG bytes feeds a stream of kitty commands, each carrying 3,072 bytes
// (4,096 in base64) but the last.
#include "platform/display/kitty.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/display/decimal.h"
#include "platform/display/png_writer.h"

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
    // crop_top, crop_height: the rows of the picture shown, or 0, 0 for all of it.
    kitty_chunks(std::string& out, std::uint32_t image_id, int crop_top, int crop_height)
        : out_(out), image_id_(image_id), crop_top_(crop_top), crop_height_(crop_height) {}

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
            if (crop_height_ > 0) {
                *p++ = 'y';
                *p++ = '=';
                p = put_decimal(p, static_cast<std::uint32_t>(crop_top_));
                *p++ = ',';
                *p++ = 'h';
                *p++ = '=';
                p = put_decimal(p, static_cast<std::uint32_t>(crop_height_));
                *p++ = ',';
            }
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
    int crop_top_, crop_height_;
    bool first_ = true;
    std::size_t count_ = 0;
    std::uint8_t pending_[raw_chunk];
};

// The PNG writer's sink: its bytes into the chunks; false when out can't grow.
bool write_to_chunks(void* context, const std::uint8_t* bytes, std::size_t size) {
    try {
        static_cast<kitty_chunks*>(context)->write(bytes, size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

bool encode_kitty(const std::uint8_t* vram, const color_palette& palette, int scale,
                  std::uint32_t image_id, int shown_height, std::string& out) {
    const std::size_t before = out.size();
    const int height = picture_height * scale;
    const bool cut = shown_height < height;
    try {
        // A text page takes some 16 KB at scale 1 and 28 KB at scale 4: grow out once for it.
        out.reserve(out.size() + (16 + 4 * static_cast<std::size_t>(scale)) * 1024);
        kitty_chunks chunks(out, image_id, cut ? height - shown_height : 0, cut ? shown_height : 0);
        if (encode_png(frame_buffer_rows(vram), palette, scale,
                       png_sink{write_to_chunks, &chunks})) {
            chunks.finish();
            return true;
        }
    } catch (const std::bad_alloc&) {}
    out.resize(before);
    return false;
}
