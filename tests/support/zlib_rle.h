// What the page images' stream is held to: the size of the stream zlib makes of the same bytes
// at level 1 with its run-length strategy (Z_RLE, a window of 32 KB, memory level 8), as the
// earlier libpng writer made it. For the deflater's tests and its fuzz target.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The size of zlib's level-1 Z_RLE stream of the size bytes at in; 0 if zlib made none.
inline std::size_t zlib_rle_size(const std::uint8_t* in, std::size_t size) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return 0;
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(size)));
    z.next_in = const_cast<std::uint8_t*>(in);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    const std::size_t made = z.total_out;
    deflateEnd(&z);
    return status == Z_STREAM_END ? made : 0;
}
