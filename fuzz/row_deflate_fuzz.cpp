// libFuzzer target: any rows through the page images' deflater, by one deflater kept from input
// to input as a writer thread keeps its own.
//
// The input is two bytes of the row size (low byte first; 1 to 32,768, taken modulo 32,768
// with 0 read as 1), then the rows: as many whole rows as the rest holds. The deflater's
// promises (platform/display/row_deflate.h), checked for every input; a violation prints what
// and traps:
// - the stream fits in bound(size) bytes;
// - zlib inflates it back to the very rows, with its checksum right;
// - it is never larger than the stream zlib makes of the same rows at level 1 with Z_RLE.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/display/row_deflate.h"
#include "tests/support/zlib_rle.h"

namespace {

[[noreturn]] void violated(const char* what, std::size_t size, std::size_t row_size) {
    std::fprintf(stderr, "violated: %s (%zu bytes of rows of %zu)\n", what, size, row_size);
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t row_size = (data[0] | static_cast<std::size_t>(data[1]) << 8) % 32768;
    if (row_size == 0) row_size = 1;
    const std::uint8_t* rows = data + 2;
    const std::size_t rows_size = (size - 2) / row_size * row_size;

    static row_deflater deflater;
    std::vector<std::uint8_t> stream(row_deflater::bound(rows_size));
    const std::size_t made = deflater.compress(rows, rows_size, row_size, stream.data());
    if (made == 0) violated("no stream", rows_size, row_size);
    if (made > stream.size()) violated("a stream past bound()", rows_size, row_size);

    std::vector<std::uint8_t> back(rows_size + 1);
    uLongf back_size = static_cast<uLongf>(back.size());
    if (uncompress(back.data(), &back_size, stream.data(), static_cast<uLong>(made)) != Z_OK) {
        violated("a stream zlib can't inflate", rows_size, row_size);
    }
    if (back_size != rows_size || !std::equal(rows, rows + rows_size, back.begin())) {
        violated("a stream that inflates to other bytes", rows_size, row_size);
    }
    const std::size_t zlib_size = zlib_rle_size(rows, rows_size);
    if (zlib_size == 0) violated("zlib made no stream", rows_size, row_size);
    if (made > zlib_size)
        violated("a stream larger than zlib's level 1 Z_RLE", rows_size, row_size);
    return 0;
}
