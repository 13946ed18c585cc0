// Speed and size of the terminal graphics encoders on a page of text drawn with the embedded
// fonts: 15 lines of ragged prose, kana and kanji with some ASCII, light on dark.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/display/kitty.h"
#include "platform/display/png_writer.h"
#include "platform/display/sixel.h"
#include "platform/picture.h"
#include "platform/portable/embedded_fonts.h"
#include "tests/support/frame_rules.h"

namespace {

// Draws glyph rows (one or two bytes a row, bit 7 the leftmost pixel) at text cell (col, row).
void draw_glyph(std::vector<std::uint8_t>& vram, int col, int row, const std::uint8_t* glyph,
                int width_bytes) {
    for (int gy = 0; gy < cell_height; ++gy) {
        std::uint8_t* line = &vram[rules::cell_offset(col, row) + gy * scan_line_bytes];
        for (int k = 0; k < width_bytes; ++k) {
            const std::uint8_t bits = glyph[gy * width_bytes + k];
            line[2 * k] = rules::expand(bits >> 4);
            line[2 * k + 1] = rules::expand(bits & 15);
        }
    }
}

std::vector<std::uint8_t> text_page() {
    std::vector<std::uint8_t> vram(65536, 0);
    std::mt19937 rng(1);
    std::uint8_t glyph[32];
    for (int row = 0; row < 15; ++row) {
        const int length = 56 + static_cast<int>(rng() % 25);
        int col = 0;
        while (col < length) {
            const auto pick = static_cast<unsigned>(rng() % 10);
            if (pick < 2) {  // an ASCII word and a space
                const int word = 2 + static_cast<int>(rng() % 6);
                for (int k = 0; k < word && col < length; ++k, ++col) {
                    read_embedded_single_byte(static_cast<std::uint16_t>('a' + rng() % 26), glyph);
                    draw_glyph(vram, col, row, glyph, 1);
                }
                ++col;
            } else if (col + 2 <= 80) {  // hiragana, or a kanji of level 1
                const auto code = static_cast<std::uint16_t>(
                    pick < 7 ? 0x829F + rng() % 83 : 0x889F + (rng() % 16) * 0x100 + rng() % 94);
                read_embedded_double_byte(code, glyph);
                draw_glyph(vram, col, row, glyph, 2);
                col += 2;
            } else {
                break;
            }
        }
    }
    return vram;
}

const color_palette palette = default_palette;

void bm_sixel(benchmark::State& state) {
    const std::vector<std::uint8_t> vram = text_page();
    const int scale = static_cast<int>(state.range(0));
    std::string out;
    for (auto _ : state) {
        out.clear();
        encode_sixel(vram.data(), palette, scale, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_frame"] = static_cast<double>(out.size());
}
BENCHMARK(bm_sixel)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void bm_kitty(benchmark::State& state) {
    const std::vector<std::uint8_t> vram = text_page();
    const int scale = static_cast<int>(state.range(0));
    std::string out;
    for (auto _ : state) {
        out.clear();
        encode_kitty(vram.data(), palette, scale, 1, picture_height * scale, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_frame"] = static_cast<double>(out.size());
}
BENCHMARK(bm_kitty)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
