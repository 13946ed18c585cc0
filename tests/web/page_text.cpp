// Prints a page image's 15 grid rows as the terminal's text mode writes them (escape sequences
// included), one row a line: the native text cells, for the web tests to hold the page's text
// layer against. Usage: page_text PAGE.png
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/display/text_show.h"
#include "platform/picture.h"
#include "tests/support/png_read.h"

int main(int argc, char** argv) {
    page_image image;
    if (argc != 2 || !read_page_image(argv[1], image) || image.width != picture_width ||
        image.height != picture_height) {
        std::fprintf(stderr, "page_text: %s is not a 640 x 240 page image\n",
                     argc == 2 ? argv[1] : "?");
        return 2;
    }
    static std::uint8_t vram[65536];
    for (int y = 0; y < picture_height; ++y) {
        for (int x = 0; x < picture_width; ++x) {
            const int pixel = image.pixels[static_cast<std::size_t>(y * picture_width + x)] & 3;
            std::uint8_t& byte = vram[y * scan_line_bytes + x / 4];
            byte = static_cast<std::uint8_t>(byte | pixel << (2 * (x % 4)));
        }
    }
    for (int row = 0; row < grid_rows; ++row) {
        std::string text;
        append_text_row(vram, row, grid_cols, text);
        std::printf("%s\n", text.c_str());
    }
    return 0;
}
