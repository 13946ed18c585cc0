// What drawing costs: one paint, one fetch, one scroll, and whole files paged with a key at
// every pause, set against the frame-buffer traffic alone that they imply.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The screen operations that paging the file comes to, decoded once: what is left when the
// reading, decoding and glyph fetching are taken away.
enum class screen_op : std::uint8_t { paint, carriage_return, line_feed };
struct recorded_op {
    screen_op op;
    std::uint16_t code;
};

struct file_work {
    std::size_t bytes = 0, scrolls = 0;
    std::vector<recorded_op> ops;
};

const file_work& work_of_big_file() {
    static file_work w;
    if (!w.ops.empty()) return w;
    std::FILE* f = std::fopen(big_file().c_str(), "rb");
    for (int c; (c = std::fgetc(f)) != EOF;) {
        ++w.bytes;
        if (c == '\r') {
            w.ops.push_back({screen_op::carriage_return, 0});
        } else if (c == '\n') {
            w.ops.push_back({screen_op::line_feed, 0});
        } else if (c >= 0x20) {
            std::uint16_t code = static_cast<std::uint16_t>(c);
            if ((c >= 0x80 && c <= 0x9F) || c >= 0xE0) {
                code = static_cast<std::uint16_t>(c << 8 | std::fgetc(f));
                ++w.bytes;
            }
            w.ops.push_back({screen_op::paint, code});
        }
    }
    std::fclose(f);
    return w;
}

// Replays the screen operations, every glyph painted from a glyph_buf set once. Counts the
// scrolls, wraps on the last row included.
std::size_t replay(const file_work& w) {
    std::size_t scrolls = 0;
    set_cursor(0, 0);
    for (const recorded_op& op : w.ops) {
        const bool on_last_row = screen_state.cursor_row == screen_state.text_rows - 1;
        switch (op.op) {
            case screen_op::paint: {
                const std::int16_t width = op.code > 0xFF ? 2 : 1;
                scrolls += on_last_row && screen_state.cursor_col + width >= screen_state.text_cols;
                paint_glyph(op.code);
                break;
            }
            case screen_op::carriage_return:
                clear_row_tail();
                set_cursor(0, screen_state.cursor_row);
                break;
            case screen_op::line_feed:
                if (on_last_row) {
                    scroll_up();
                    ++scrolls;
                } else {
                    set_cursor(screen_state.cursor_col, static_cast<std::int16_t>(screen_state.cursor_row + 1));
                }
                break;
        }
    }
    return scrolls;
}

void report(benchmark::State& state, const file_work& w, std::size_t scrolls) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
    state.counters["pages/s"] = benchmark::Counter(
        static_cast<double>(scrolls) / 15.0 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_view_file(benchmark::State& state) {
    set_up_screen();
    const file_work& w = work_of_big_file();
    const std::size_t scrolls = replay(w);
    for (auto _ : state) benchmark::DoNotOptimize(view_file(big_file().c_str()));
    report(state, w, scrolls);
}
BENCHMARK(BM_view_file)->Unit(benchmark::kMillisecond);

// The same frame-buffer work with nothing else: each glyph's stores, each carriage return's
// row clear, and each scroll's 224 line copies and cleared row. Its time against
// BM_view_file's is what reading, decoding and fetching one byte at a time add.
void BM_frame_buffer_traffic_alone(benchmark::State& state) {
    set_up_screen();
    const file_work& w = work_of_big_file();
    fetch_glyph(0x889F);
    std::size_t scrolls = 0;
    for (auto _ : state) {
        scrolls = replay(w);
        benchmark::ClobberMemory();
    }
    report(state, w, scrolls);
}
BENCHMARK(BM_frame_buffer_traffic_alone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
