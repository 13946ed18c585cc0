// The frame-buffer work of paging a file, as a whole process: reads the file into memory, then
// does its glyph stores, row clears and scrolls (frame_buffer_work.h) on the platform's video
// memory. bench/headless.sh times it against ruvel paging the same file headless.
//
// Usage: frame_buffer_alone FILE   (prints the number of scrolls)
#include <cstdio>
#include <vector>

#include "bench/frame_buffer_work.h"
#include "font/font.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: frame_buffer_alone FILE\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(f);

    init_screen(8, 16);
    fetch_glyph(0x889F);  // every glyph is painted from this one
    set_cursor(0, 0);
    unsigned long scrolls = 0;
    for_each_screen_op(bytes.data(), bytes.size(), [&](screen_op op, std::uint16_t code) {
        scrolls += do_screen_op(op, code);
    });
    std::printf("%lu\n", scrolls);
    return 0;
}
