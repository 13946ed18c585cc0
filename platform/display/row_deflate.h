// The zlib stream of a PNG's filtered rows (row_deflate.cpp), made for the pages' pictures: mostly
// blank rows, runs of one byte, and glyphs whose strokes repeat the row above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct row_deflate_state;

// A thread's deflater, kept from one stream to the next so that a stream takes no memory of its
// own once the first has made the buffers. Not to be shared between threads.
class row_deflater {
  public:
    row_deflater();
    ~row_deflater();
    row_deflater(const row_deflater&) = delete;
    row_deflater& operator=(const row_deflater&) = delete;

    // The most bytes compress can write for size bytes of rows.
    static std::size_t bound(std::size_t size);

    // What a stream is held to: never larger than the one zlib makes of the same bytes at level
    // 1 with its run-length strategy (Z_RLE, a window of 32 KB, memory level 8), or nothing.
    enum class size_cap { zlib_rle, none };

    // Writes at out (room for bound(size) bytes) a zlib stream whose inflated bytes are the size
    // bytes at rows, the rows row_size bytes each (size a multiple of it, row_size <= 32,768), and
    // returns its size; 0 if memory ran out. Under size_cap::zlib_rle, where the stream might be
    // larger than zlib's, that one is made too and the smaller is written; size_cap::none spares
    // the count of zlib's tokens that this takes, for rows zlib would make far more of anyway.
    std::size_t compress(const std::uint8_t* rows, std::size_t size, std::size_t row_size,
                         std::uint8_t* out, size_cap cap = size_cap::zlib_rle);

    // How many streams of this deflater zlib made because its own could have been larger.
    unsigned long zlib_streams() const;

  private:
    std::unique_ptr<row_deflate_state> state_;
};
