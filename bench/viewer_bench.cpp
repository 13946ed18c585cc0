// What drawing costs: one paint, one fetch, one scroll, and whole files paged with a key at
// every pause, set against the frame-buffer traffic alone that they imply.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "font/font.h"
#include "screen/screen.h"
#include "viewer/viewer.h"

namespace {

void set_up_screen() {
    static bool done = false;
    if (!done) init_screen(8, 16);
    done = true;
}

void BM_paint_single_byte(benchmark::State& state) {
    set_up_screen();
    fetch_glyph('A');
    for (auto _ : state) {
        paint_glyph('A');
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_paint_single_byte);

void BM_paint_double_byte(benchmark::State& state) {
    set_up_screen();
    fetch_glyph(0x889F);
    for (auto _ : state) {
        paint_glyph(0x889F);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_paint_double_byte);

void BM_fetch_single_byte(benchmark::State& state) {
    set_up_screen();
    for (auto _ : state) benchmark::DoNotOptimize(fetch_glyph('A'));
}
BENCHMARK(BM_fetch_single_byte);

void BM_fetch_double_byte(benchmark::State& state) {
    set_up_screen();
    for (auto _ : state) benchmark::DoNotOptimize(fetch_glyph(0x889F));
}
BENCHMARK(BM_fetch_double_byte);

void BM_scroll_up(benchmark::State& state) {
    set_up_screen();
    for (auto _ : state) {
        scroll_up();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_scroll_up);

// The bundled sample, repeated to about 8 MB.
const std::string& big_file() {
    static std::string path;
    if (!path.empty()) return path;
    std::ifstream in(RUVEL_SOURCE_DIR "/samples/sample.txt", std::ios::binary);
    std::stringstream sample;
    sample << in.rdbuf();
    path = "/tmp/ruvel_bench_big.txt";
    std::ofstream out(path, std::ios::binary);
    for (std::size_t size = 0; size < (8u << 20); size += sample.str().size()) out << sample.str();
    return path;
}

// What paging the file writes to the frame buffer: the glyph stores and the scrolls.
struct traffic {
    std::size_t bytes = 0, single_glyphs = 0, double_glyphs = 0, scrolls = 0, row_clears = 0;
};

traffic count_traffic(const std::string& path) {
    traffic t;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    int col = 0, row = 0;
    auto next_row = [&] {
        if (row < 14) {
            ++row;
        } else {
            ++t.scrolls;
        }
    };
    for (int c; (c = std::fgetc(f)) != EOF;) {
        ++t.bytes;
        if (c == '\r') {
            ++t.row_clears;
            col = 0;
        } else if (c == '\n') {
            next_row();
        } else if (c >= 0x20) {
            int width = 1;
            if ((c >= 0x80 && c <= 0x9F) || c >= 0xE0) {
                std::fgetc(f);
                ++t.bytes;
                width = 2;
            }
            (width == 1 ? t.single_glyphs : t.double_glyphs) += 1;
            col += width;
            if (col >= 80) {
                col = 0;
                next_row();
            }
        }
    }
    std::fclose(f);
    return t;
}

void report(benchmark::State& state, const traffic& t) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes));
    state.counters["pages/s"] = benchmark::Counter(
        static_cast<double>(t.scrolls) / 15.0 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_view_file(benchmark::State& state) {
    set_up_screen();
    const std::string& path = big_file();
    const traffic t = count_traffic(path);
    for (auto _ : state) benchmark::DoNotOptimize(view_file(path.c_str()));
    report(state, t);
}
BENCHMARK(BM_view_file)->Unit(benchmark::kMillisecond);

// The same frame-buffer work with nothing else: each glyph's byte stores, each carriage
// return's row clear, and each scroll's 224 line copies and cleared row.
void BM_frame_buffer_traffic_alone(benchmark::State& state) {
    const traffic t = count_traffic(big_file());
    for (auto _ : state) {
        std::uint16_t p = 0;
        for (std::size_t i = 0; i < t.single_glyphs; ++i) {
            for (int r = 0; r < 16; ++r) {
                vram_store(p, 0x3C);
                vram_store(static_cast<std::uint16_t>(p + 1), 0xC3);
                p = static_cast<std::uint16_t>(p + 256);
            }
            p = static_cast<std::uint16_t>(p + 2);
        }
        for (std::size_t i = 0; i < t.double_glyphs; ++i) {
            for (int r = 0; r < 16; ++r) {
                for (int b = 0; b < 4; ++b) vram_store(static_cast<std::uint16_t>(p + b), 0x3C);
                p = static_cast<std::uint16_t>(p + 256);
            }
            p = static_cast<std::uint16_t>(p + 4);
        }
        for (std::size_t i = 0; i < t.row_clears; ++i) {
            for (int r = 0; r < 16; ++r) vram_zero(static_cast<std::uint16_t>(r * 256 + 80), 80);
        }
        for (std::size_t i = 0; i < t.scrolls; ++i) {
            for (int k = 0; k < 224; ++k) {
                vram_copy_run(static_cast<std::uint16_t>((k + 16) * 256), static_cast<std::uint16_t>(k * 256));
            }
            for (int r = 224; r < 240; ++r) vram_zero(static_cast<std::uint16_t>(r * 256), 160);
        }
        benchmark::ClobberMemory();
    }
    report(state, t);
}
BENCHMARK(BM_frame_buffer_traffic_alone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
