// The page images' stream on real pages: row_deflater against libdeflate's and zlib's fastest,
// bytes and CPU a page. The pages are a file of filtered rows, 38,640 bytes a page (a filter byte
// and 160 row bytes for each of the 240 rows), as bench/headless.sh writes it from the page
// images it made. Usage: page_streams ROWS_FILE [ROUNDS]
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/display/row_deflate.h"

namespace {

// Pages lie back to back in the file, so page p starts at byte p * page_size.
constexpr std::size_t row_size = 161, page_size = 240 * row_size;

// CPU time of the calling thread alone, so time spent waiting or in other threads isn't counted.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One compressor's figures. best_seconds starts far above what a page takes, so the first round
// replaces it. sizes holds one entry a page; digest is filled for row_deflater only.
struct result {
    explicit result(const char* n) : name(n) {}
    const char* name;
    double bytes = 0;           // on average, a page
    double best_seconds = 1e9;  // of the rounds, a page
    std::vector<std::size_t> sizes;
    std::uint64_t digest = 1469598103934665603ull;  // FNV-1a of every stream, one after another
};

// Compresses every page once a round and divides the round's CPU time by count; the fastest round
// is kept, as the one least disturbed by other work. sizes is overwritten each round, so the last
// round's stay. REQUIRES: count > 0.
template <typename Compress>
void measure(result& r, const std::vector<std::uint8_t>& pages, std::size_t count, int rounds,
             Compress compress) {
    r.sizes.assign(count, 0);
    for (int round = 0; round < rounds; ++round) {
        const double start = cpu_seconds();
        for (std::size_t p = 0; p < count; ++p) r.sizes[p] = compress(pages.data() + p * page_size);
        const double each = (cpu_seconds() - start) / static_cast<double>(count);
        if (each < r.best_seconds) r.best_seconds = each;
    }
    double sum = 0;
    for (std::size_t s : r.sizes) sum += static_cast<double>(s);
    r.bytes = sum / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: page_streams ROWS_FILE [ROUNDS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> pages{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    // Division drops a partial page at the end: 100,000 bytes give 2 pages, and the last 22,720
    // bytes are ignored.
    const std::size_t count = pages.size() / page_size;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // A file that can't be opened reads as empty and ends here too, as does a ROUNDS that atoi
    // turns into 0.
    if (count == 0 || rounds < 1) {
        std::fprintf(stderr, "page_streams: %s holds no page of rows\n", argv[1]);
        return 1;
    }
    // One buffer for all three compressors; each stream overwrites the one before.
    std::vector<std::uint8_t> out(row_deflater::bound(page_size) + compressBound(page_size));

    result rows("row_deflater (the page images' stream)");
    row_deflater deflater;
    measure(rows, pages, count, rounds, [&](const std::uint8_t* page) {
        return deflater.compress(page, page_size, row_size, out.data());
    });
    // A second pass, outside the timing, because measure keeps sizes but not streams. The hash
    // runs on from page to page, so it depends on their order as well as their bytes.
    for (std::size_t p = 0; p < count; ++p) {
        const std::size_t size =
            deflater.compress(pages.data() + p * page_size, page_size, row_size, out.data());
        for (std::size_t k = 0; k < size; ++k)
            rows.digest = (rows.digest ^ out[k]) * 1099511628211ull;
    }
    result fastest("libdeflate, level 1");
    // Made once and reused for every page, so its allocation isn't timed.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    measure(fastest, pages, count, rounds, [&](const std::uint8_t* page) {
        return libdeflate_zlib_compress(compressor, page, page_size, out.data(), out.size());
    });
    libdeflate_free_compressor(compressor);
    result rle("zlib, level 1, Z_RLE");
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE);
    measure(rle, pages, count, rounds, [&](const std::uint8_t* page) {
        // Reset keeps the allocated state and the settings but zeroes total_out, which is then
        // this page's size alone.
        deflateReset(&z);
        z.next_in = const_cast<std::uint8_t*>(page);
        z.avail_in = static_cast<uInt>(page_size);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // out holds at least compressBound(page_size), so one call finishes the stream.
        deflate(&z, Z_FINISH);
        return static_cast<std::size_t>(z.total_out);
    });
    deflateEnd(&z);

    std::size_t larger_than_libdeflate = 0;
    // Each comparison adds 0 or 1; a tie doesn't count as larger.
    for (std::size_t p = 0; p < count; ++p)
        larger_than_libdeflate += rows.sizes[p] > fastest.sizes[p];
    std::printf("page streams: %zu pages, the best of %d rounds, CPU of one thread\n", count,
                rounds);
    for (const result* r : {&rows, &fastest, &rle}) {
        std::printf("  %-40s %7.0f bytes a page  %6.1f us a page\n", r->name, r->bytes,
                    r->best_seconds * 1e6);
    }
    std::printf(
        "  row_deflater larger than libdeflate's on %zu of %zu pages; %lu streams made "
        "by zlib too\n",
        larger_than_libdeflate, count, deflater.zlib_streams());
    std::printf("  row_deflater's streams: FNV-1a %016llx\n",
                static_cast<unsigned long long>(rows.digest));
    return 0;
}
