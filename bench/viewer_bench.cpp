// What drawing costs: one paint, one fetch, one scroll, and whole files paged with a key at
// every pause, set against the frame-buffer traffic alone that they imply.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/frame_buffer_work.h"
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
    std::ifstream in(big_file(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    w.bytes = bytes.size();
    for_each_screen_op(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                       [](screen_op op, std::uint16_t code) {
                           w.ops.push_back({op, code});
                       });
    return w;
}

// Replays the screen operations. Counts the scrolls, wraps on the last row included.
std::size_t replay(const file_work& w) {
    std::size_t scrolls = 0;
    set_cursor(0, 0);
    for (const recorded_op& op : w.ops) scrolls += do_screen_op(op.op, op.code);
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
