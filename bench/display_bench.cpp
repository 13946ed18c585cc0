// From a key to the next page fully written to the terminal, in one display mode:
//
//   display_bench --mode=text|sixel|kitty [--scale=N] [benchmark flags]
//
// The viewer pages the bundled sample (repeated to 200 pages) into a pseudo-terminal whose other
// end a thread reads and counts, with a key at every pause: each key's cost is drawing the next
// 15 lines and showing them. Reported per page: time, and bytes written to the terminal.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/display/display.h"
#include "platform/machine/console.h"
#include "platform/services.h"
#include "screen/screen.h"
#include "viewer/viewer.h"

namespace {

std::atomic<long long> terminal_bytes{0};
long long pages_shown = 0;

}  // namespace

// Every key read shows the page first, as the program does it.
std::uint8_t console_read_key() {
    show_page(video_memory);
    ++pages_shown;
    return read_key();
}

namespace {

std::string sample_file(int pages) {
    std::ifstream in(RUVEL_SOURCE_DIR "/samples/sample.txt", std::ios::binary);
    std::stringstream sample;
    sample << in.rdbuf();
    const std::string path = "/tmp/ruvel_display_bench.txt";
    std::ofstream out(path, std::ios::binary);
    // The sample has 49 lines: a little over 3 pages of 15.
    for (int i = 0; i < pages / 3; ++i) out << sample.str();
    return path;
}

void BM_key_to_page(benchmark::State& state) {
    const std::string path = sample_file(200);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(view_file(path.c_str()));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double pages = static_cast<double>(pages_shown);
    state.counters["pages"] = pages;
    state.counters["us_per_page"] = seconds / pages * 1e6;
    state.counters["bytes_per_page"] = static_cast<double>(terminal_bytes.load()) / pages;
}

}  // namespace

int main(int argc, char** argv) {
    settings config;
    config.display = display_mode::text;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mode=sixel") == 0) config.display = display_mode::sixel;
        if (std::strcmp(argv[i], "--mode=kitty") == 0) config.display = display_mode::kitty;
        if (std::strncmp(argv[i], "--scale=", 8) == 0) config.scale = std::atoi(argv[i] + 8);
    }
    int master = -1, slave = -1;
    winsize size{};
    // A window that holds the picture at the largest scale, so that every scale is drawn as
    // asked rather than at a smaller one that fits.
    size.ws_col = 340;
    size.ws_row = 80;
    size.ws_xpixel = 340 * 8;
    size.ws_ypixel = 80 * 16;  // 16 pixels a row
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return 1;
    std::thread reader([master] {
        char buf[1 << 16];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) terminal_bytes += n;
    });
    reader.detach();
    // Keys: a space at every pause, from a pipe on standard input.
    int keys[2];
    if (::pipe(keys) != 0) return 1;
    const std::string spaces(4000, ' ');
    if (::write(keys[1], spaces.data(), spaces.size()) != static_cast<ssize_t>(spaces.size()))
        return 1;
    ::close(keys[1]);
    ::dup2(keys[0], 0);
    start_console(0);
    start_display(config, slave);
    init_screen(8, 16);
    static std::string name = std::string("BM_key_to_page/") +
                              (config.display == display_mode::sixel   ? "sixel"
                               : config.display == display_mode::kitty ? "kitty"
                                                                       : "text") +
                              "/scale:" + std::to_string(config.scale);
    benchmark::RegisterBenchmark(name.c_str(), BM_key_to_page)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
