// Faults: ruvel killed while drawing, a file that changes under it, a file of hundreds of MB, and
// settings that are wrong. Where a terminal is involved it is a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/bdf_glyph.h"
#include "tests/support/frame_rules.h"
#include "tests/support/png_read.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_binary.h"

namespace {

namespace fs = std::filesystem;

template <typename F>
bool eventually(F done, int ms = pty_session::a_minute_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether process pid sleeps. With no display and its file on disk, ruvel sleeps only at a
// pause, for a key; with its keys all there too, only in a write that its output's reader
// doesn't take.
bool sleeping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("State:", 0) == 0) return line.find("S (sleeping)") != std::string::npos;
    }
    return false;
}

TEST(faults, killed_while_drawing_leaves_the_video_memory_file_whole) {
    temp_dir dir;
    const std::string vram = dir.file("vram", std::string(65536, '\x55'));
    const std::string fifo = dir.path + "/slow-input";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pty_session run({fifo}, {{"RUVEL_VRAM", vram}, {"RUVEL_DISPLAY", "none"}});
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "AB", 2), 2);  // and then the file goes quiet: ruvel is drawing
    // Wait until B is in the file, then kill ruvel mid-file.
    const auto b = bdf_glyph(source_path("data/fonts/shnm8x16r.bdf"), 'B');
    const auto b_bytes = rules::row_bytes(b[7]);
    const auto at = static_cast<std::size_t>(rules::cell_offset(1, 0) + 7 * 256);
    ASSERT_TRUE(eventually([&] {
        const std::string now = read_all(vram);
        return now.size() == 65536 && static_cast<std::uint8_t>(now[at]) == b_bytes[0] &&
               static_cast<std::uint8_t>(now[at + 1]) == b_bytes[1];
    })) << "B was drawn";
    run.signal(SIGKILL);
    EXPECT_EQ(run.wait_for_exit(), 128 + SIGKILL);
    ::close(writer);
    const std::string after = read_all(vram);
    ASSERT_EQ(after.size(), 65536u);
    for (int y = 0; y < 16; ++y) {
        const auto want = rules::row_bytes(b[static_cast<std::size_t>(y)]);
        const auto p = static_cast<std::size_t>(rules::cell_offset(1, 0) + y * 256);
        EXPECT_EQ(static_cast<std::uint8_t>(after[p]), want[0]) << "scan line " << y;
        EXPECT_EQ(static_cast<std::uint8_t>(after[p + 1]), want[1]) << "scan line " << y;
    }
    EXPECT_EQ(static_cast<std::uint8_t>(after[rules::cell_offset(2, 0)]), 0x55)
        << "nothing after B";
    // SIGKILL can't be caught: ruvel had no chance to give the terminal back. Do what a user
    // would, `stty sane`, by putting the settings from before back.
    run.restore_settings();
}

TEST(faults, a_file_that_shrinks_under_the_viewer_ends_there) {
    temp_dir dir;
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(10000 + i) + "\r\n";  // 52 KB
    text += text;  // beyond one read of the stream
    const std::string path = dir.file("shrinking.txt", text);
    pty_session run({path}, {{"RUVEL_DISPLAY", "none"}, {"RUVEL_VRAM", dir.path + "/vram"}});
    // At the first pause, the file is cut to nothing; then keys page on to its end.
    ASSERT_TRUE(eventually([&] { return sleeping(run.pid()); })) << "at the first pause";
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    const std::string keys(2000, ' ');
    run.type(keys);
    EXPECT_EQ(run.wait_for_exit(), ' ')
        << "the end wait's key: the cut counts as the end of the file";
    // What the page shows are lines of the file, whole, read before the cut.
    const std::string vram = read_all(dir.path + "/vram");
    ASSERT_EQ(vram.size(), 65536u);
    const auto digit = bdf_glyph(source_path("data/fonts/shnm8x16r.bdf"), 'l');
    const auto l = rules::row_bytes(digit[8]);
    EXPECT_EQ(static_cast<std::uint8_t>(
                  vram[static_cast<std::size_t>(rules::cell_offset(0, 0) + 8 * 256)]),
              l[0])
        << "row 0 starts with a line's 'l'";
}

TEST(faults, a_file_that_becomes_unreadable_ends_there) {
    // The file is a terminal's device: once its other side is gone, reading it fails (EIO).
    temp_dir dir;
    int device_master = -1, device_slave = -1;
    char device[64];
    ASSERT_EQ(::openpty(&device_master, &device_slave, device, nullptr, nullptr), 0);
    ::fcntl(device_master, F_SETFD, FD_CLOEXEC);  // ruvel holds only the device it opens
    ::fcntl(device_slave, F_SETFD, FD_CLOEXEC);
    termios raw{};
    ::tcgetattr(device_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(device_slave, TCSANOW, &raw);
    pty_session run({device}, {{"RUVEL_DISPLAY", "none"}, {"RUVEL_VRAM", dir.path + "/vram"}});
    ASSERT_EQ(::write(device_master, "AB", 2), 2);
    const auto b = bdf_glyph(source_path("data/fonts/shnm8x16r.bdf"), 'B');
    const auto at = static_cast<std::size_t>(rules::cell_offset(1, 0) + 7 * 256);
    ASSERT_TRUE(eventually([&] {
        const std::string now = read_all(dir.path + "/vram");
        return now.size() == 65536 &&
               static_cast<std::uint8_t>(now[at]) == rules::row_bytes(b[7])[0];
    })) << "B was drawn";
    ::close(device_slave);
    ::close(device_master);
    run.type("e");
    EXPECT_EQ(run.wait_for_exit(), 'e') << "the failed read is the end of the file: the end wait";
    const std::string after = read_all(dir.path + "/vram");
    EXPECT_EQ(after.substr(static_cast<std::size_t>(rules::cell_offset(2, 0)), 2),
              std::string(2, '\0'))
        << "nothing drawn after B";
}

TEST(faults, a_file_of_hundreds_of_megabytes_pages_with_flat_memory) {
    temp_dir dir;
    // The peak is read at the end wait, once the whole file is read, while ruvel waits for its
    // last key; a key answers each of the pauses before it.
    auto peak_kb = [&](const std::string& path, int pauses) {
        pty_session run({path}, {{"RUVEL_DISPLAY", "none"}});
        run.type(std::string(static_cast<std::size_t>(pauses), ' '));
        const std::string status = "/proc/" + std::to_string(run.pid()) + "/status";
        long peak = -1;
        EXPECT_TRUE(eventually(
            [&] {
                std::ifstream in(status);
                std::string line;
                bool waiting = false;
                long hwm = -1;
                while (std::getline(in, line)) {
                    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stol(line.substr(6));
                    if (line.rfind("State:", 0) == 0)
                        waiting = line.find("S (sleeping)") != std::string::npos;
                }
                // Sleeping with the whole file read: its reads are done.
                std::ifstream io("/proc/" + std::to_string(run.pid()) + "/io");
                long read_bytes = 0;
                while (std::getline(io, line)) {
                    if (line.rfind("rchar:", 0) == 0) read_bytes = std::stol(line.substr(6));
                }
                if (waiting && read_bytes >= static_cast<long>(fs::file_size(path))) peak = hwm;
                return peak > 0;
            },
            60000));
        run.type("\x03");
        run.wait_for_exit();
        return peak;
    };
    const std::string small = dir.file("small.txt", "a line\r\n");
    // 320 MB, far more than ruvel's peak memory, read in about 3 s: lines at the start and the
    // end, a hole of zero bytes (ignored control bytes) between, and a page of lines in the
    // middle. Any buffer that grew with the file would show as hundreds of MB.
    const std::string big = dir.path + "/big.txt";
    {
        std::ofstream out(big, std::ios::binary);
        std::string lines;
        for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + "\r\n";
        out << lines;
        out.seekp(160LL << 20);
        out << lines;
        out.seekp(320LL << 20);
        out << lines;
    }
    // 120 line feeds: pauses at the 15th, 30th ... 120th.
    const long small_peak = peak_kb(small, 0), big_peak = peak_kb(big, 8);
    EXPECT_GT(small_peak, 0);
    EXPECT_LT(big_peak, small_peak + 1024) << "paging 320 MB costs no more memory than a line";
}

// Runs ruvel on a pseudo-terminal with the resource limit resource at limit, for ruvel only: the
// test's own limit is lowered across the fork and put back at once.
rlimit saved_limit{};

int lower_limit(int resource, rlim_t limit) {
    ::getrlimit(resource, &saved_limit);
    rlimit lowered = saved_limit;
    lowered.rlim_cur = limit;
    return ::setrlimit(resource, &lowered);
}

struct limited_session : pty_session {
    limited_session(int resource, rlim_t limit, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env)
        : pty_session((lower_limit(resource, limit), args), env) {
        ::setrlimit(resource, &saved_limit);
    }
};

TEST(faults, every_signal_that_ends_ruvel_gives_the_terminal_back_first) {
    temp_dir dir;
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "line\r\n";
    const std::string file = dir.file("forty.txt", forty);
    // Those that are sent, those the kernel sends for a fault, and the real-time ones: each
    // ends ruvel as it would have (a core dump left out), with the terminal as it was.
    for (int sig : {SIGTERM,   SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                    SIGVTALRM, SIGPROF, SIGXCPU, SIGSEGV, SIGBUS,  SIGABRT,  SIGFPE,
                    SIGILL,    SIGTRAP, SIGSYS,  SIGIO,   SIGPWR,  SIGRTMIN, SIGRTMAX}) {
        limited_session run(RLIMIT_CORE, 0, {file}, {{"RUVEL_DISPLAY", "none"}});
        termios raw{};
        ASSERT_TRUE(run.wait_for_raw_mode(raw)) << strsignal(sig);
        run.signal(sig);
        EXPECT_EQ(run.wait_for_exit(), 128 + sig) << strsignal(sig);
        EXPECT_TRUE(same_settings(run.after(), run.before())) << strsignal(sig);
    }
}

TEST(faults, files_past_the_file_size_limit_are_one_line_each_and_leave_nothing) {
    // `ulimit -f 1`: SIGXFSZ is ignored, and a file that would outgrow the limit fails as on a
    // full disk. A page image: one line, the run ends with the page images' failure status, the
    // terminal given back, no part file.
    temp_dir images;
    {
        limited_session run(RLIMIT_FSIZE, 1024, {source_path("samples/sample.txt")},
                            {{"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", images.path}});
        EXPECT_EQ(run.wait_for_exit(), 1) << "a page image that can't be written fails the run";
        EXPECT_TRUE(same_settings(run.after(), run.before()));
        const std::string& out = run.output();
        EXPECT_NE(out.find("ruvel: RUVEL_SNAPSHOT: " + images.path +
                           "/000000001.png: larger than the file-size limit (ulimit -f) allows"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(fs::is_empty(images.path)) << "neither the image nor its temporary file";
    }
    // The video memory file: one line and status 2; a new file is removed, an empty one stays
    // empty.
    temp_dir dir;
    const std::string text = dir.file("t.txt", "text\r\n");
    for (const char* name : {"new", "empty"}) {
        const std::string vram = dir.path + "/" + name;
        if (std::string(name) == "empty") std::ofstream(vram, std::ios::binary).flush();
        limited_session run(RLIMIT_FSIZE, 1024, {text},
                            {{"RUVEL_DISPLAY", "none"}, {"RUVEL_VRAM", vram}});
        EXPECT_EQ(run.wait_for_exit(), 2) << name;
        EXPECT_EQ(run.output(), "ruvel: RUVEL_VRAM: " + vram +
                                    ": the file-size limit (ulimit -f) is below video memory's "
                                    "65536 bytes\r\n")
            << name;
        if (std::string(name) == "new") {
            EXPECT_FALSE(fs::exists(vram));
        } else {
            EXPECT_EQ(fs::file_size(vram), 0u);
        }
    }
}

// A tmpfs of 64 KiB mounted over a fresh directory, filled to the last block.
struct full_disk {
    temp_dir dir;
    bool mounted = false;
    full_disk() {
        mounted = ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted) return;
        std::ofstream fill(dir.path + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && fill.write(block.data(), 4096); ++i) fill.flush();
    }
    ~full_disk() {
        if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
    }
};

TEST(faults, a_video_memory_file_without_disk_space_is_refused_and_left_as_it_was) {
    full_disk disk;
    if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    temp_dir dir;
    const std::string text = dir.file("t.txt", "text\r\n");
    for (const char* name : {"new", "empty"}) {
        const std::string vram = disk.dir.path + "/" + name;
        if (std::string(name) == "empty") std::ofstream(vram, std::ios::binary).flush();
        pty_session run({text}, {{"RUVEL_DISPLAY", "none"}, {"RUVEL_VRAM", vram}});
        EXPECT_EQ(run.wait_for_exit(), 2) << name;
        const std::string& out = run.output();
        EXPECT_EQ(out.rfind("ruvel: RUVEL_VRAM: " + vram + ": no disk space", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_TRUE(same_settings(run.after(), run.before()));
        if (std::string(name) == "new") {
            EXPECT_FALSE(fs::exists(vram));
        } else {
            EXPECT_EQ(fs::file_size(vram), 0u);
        }
    }
}

TEST(faults, room_for_video_memory_that_cant_be_made_is_said_as_what_it_is) {
    // /proc/self/mem reads as an empty regular file, but no space can be set aside in it: the
    // error is what the system says (EIO), not a full disk.
    temp_dir dir;
    run_options opts;
    opts.args = {dir.file("t.txt", "text\r\n")};
    opts.env = {{"RUVEL_VRAM", "/proc/self/mem"}, {"RUVEL_DISPLAY", "none"}};
    const run_result r = run_ruvel(opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ruvel: RUVEL_VRAM: /proc/self/mem: video memory can't be set up in it: " +
                         std::string(std::strerror(EIO)) + "\n");
}

TEST(faults, a_video_memory_file_cut_short_under_ruvel_ends_it_with_one_line) {
    temp_dir dir;
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "line\r\n";
    const std::string vram = dir.path + "/vram";
    pty_session run({dir.file("forty.txt", forty)},
                    {{"RUVEL_DISPLAY", "none"}, {"RUVEL_VRAM", vram}});
    ASSERT_TRUE(eventually([&] { return sleeping(run.pid()); })) << "at the first pause";
    ASSERT_EQ(::truncate(vram.c_str(), 0), 0);
    run.type(" ");
    EXPECT_EQ(run.wait_for_exit(), 128 + SIGBUS);
    EXPECT_TRUE(same_settings(run.after(), run.before()));
    const std::string& out = run.output();
    EXPECT_NE(out.find("ruvel: RUVEL_VRAM: " + vram + ": the file was cut short"),
              std::string::npos)
        << out;
}

TEST(faults, ctrl_c_while_the_file_is_opened_or_read_ends_ruvel_at_once) {
    // Files that never give a line feed, never open, take a minute, or are the terminal itself.
    temp_dir dir;
    const std::string fifo = dir.path + "/nobody-writes";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = dir.path + "/sparse";
    { std::ofstream(sparse, std::ios::binary).flush(); }
    ASSERT_EQ(::truncate(sparse.c_str(), 3LL << 30), 0);
    // Read as they are, and through the conversion of today's files.
    for (const bool converted : {false, true}) {
        for (const std::string& file :
             {std::string("/dev/zero"), fifo, sparse, std::string("/dev/tty")}) {
            temp_dir images;
            std::vector<std::pair<std::string, std::string>> env = {
                {"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", images.path}};
            if (converted) {
                env.insert(
                    env.end(),
                    {{"RUVEL_ENCODING", "utf-8"}, {"RUVEL_LINE_ENDS", "lf"}, {"RUVEL_TABS", "8"}});
            }
            pty_session run({file}, env);
            termios raw{};
            ASSERT_TRUE(run.wait_for_raw_mode(raw)) << file;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            run.type("\x03");
            EXPECT_EQ(run.wait_for_exit(), 0) << file << (converted ? ", converted" : "");
            EXPECT_TRUE(same_settings(run.after(), run.before())) << file;
            EXPECT_EQ(std::distance(fs::directory_iterator(images.path), fs::directory_iterator()),
                      1)
                << file << ": the page as drawn, as at a pause";
        }
    }
}

TEST(faults, ctrl_c_after_more_keys_than_the_look_ahead_holds_still_ends_ruvel) {
    // The look-ahead keeps 256 bytes; keys past them are dropped, but a Ctrl-C among them or
    // after them still ends the run while a FIFO nobody writes is being read.
    temp_dir dir;
    const std::string fifo = dir.path + "/nobody-writes";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::size_t keys : {256u, 300u, 2000u}) {
        pty_session run({fifo}, {{"RUVEL_DISPLAY", "none"}});
        termios raw{};
        ASSERT_TRUE(run.wait_for_raw_mode(raw)) << keys;
        run.type(std::string(keys, 'x'));
        run.type("\x03");
        EXPECT_EQ(run.wait_for_exit(), 0) << keys << " keys, then Ctrl-C";
        EXPECT_TRUE(same_settings(run.after(), run.before())) << keys;
        EXPECT_EQ(run.unread_input(), 0) << keys << ": nothing left for the shell";
    }
}

TEST(faults, keys_typed_while_the_file_is_read_wait_for_the_next_pause) {
    temp_dir dir;
    const std::string fifo = dir.path + "/slow";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pty_session run({fifo}, {{"RUVEL_DISPLAY", "none"}});
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "AB", 2), 2);
    termios raw{};
    ASSERT_TRUE(run.wait_for_raw_mode(raw));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    run.type("q\x1b[A");  // while the file is still open, with no pause near
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(run.wait_for_exit(0), -1) << "still reading";
    ::close(writer);
    EXPECT_EQ(run.wait_for_exit(), 'q') << "the end wait takes the first key typed";
}

TEST(faults, an_ending_signal_ends_ruvel_while_a_frame_write_waits) {
    // Sixel frames to an output that takes nothing, until a write waits for good: a pipe nobody
    // reads (`ruvel f.txt < keys | sleep 30`), or the terminal itself paused (Ctrl-S), with the
    // keys from a file or typed. The signal still ends the run, the terminal given back.
    temp_dir dir;
    std::string text;
    for (int i = 0; i < 15 * 400; ++i) text += "line " + std::to_string(i) + "\r\n";
    const std::string file = dir.file("long.txt", text);
    const std::string keys = dir.file("keys", std::string(399, ' '));
    struct output_case {
        const char* name;
        bool pipe, typed_keys;
    };
    for (const output_case c : {output_case{"a pipe nobody reads", true, false},
                                output_case{"a paused terminal, keys from a file", false, false},
                                output_case{"a paused terminal, keys typed", false, true}}) {
        for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
            int unread[2] = {-1, -1};
            pty_options options;
            if (c.pipe) {
                ASSERT_EQ(::pipe(unread), 0);
                options.stdout_fd = unread[1];
            }
            if (!c.typed_keys) options.stdin_path = keys;
            pty_session run({file}, {{"RUVEL_DISPLAY", "sixel"}}, options);
            run.stop_reading();
            if (c.typed_keys) {
                termios raw{};
                ASSERT_TRUE(run.wait_for_raw_mode(raw)) << c.name;
                run.type(std::string(399, ' '));
            }
            EXPECT_TRUE(eventually([&] { return sleeping(run.pid()); }))
                << c.name << ": a write that waits";
            run.signal(sig);
            EXPECT_EQ(run.wait_for_exit(), 128 + sig) << c.name << ", " << strsignal(sig);
            EXPECT_TRUE(same_settings(run.after(), run.before())) << c.name;
            if (c.pipe) {
                ::close(unread[0]);
                ::close(unread[1]);
            }
        }
    }
}

TEST(faults, page_images_queued_when_a_signal_ends_ruvel_are_all_written) {
    // Hundreds of pages typed ahead, then an ending signal mid-run: the pages whose keys were
    // read are all there, numbered from 1 with no gap, each a whole PNG, and no temporary file.
    // On every CPU, on one, and on two, where the ring of pages is full most of the run and the
    // viewer encodes pages itself, which the threads then only write.
    temp_dir dir;
    std::string text;
    for (int i = 0; i < 15 * 2000; ++i) text += "line " + std::to_string(i) + "\r\n";
    const std::string file = dir.file("long.txt", text);
    cpu_set_t own;
    ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
    cpu_set_t one, two;
    CPU_ZERO(&one);
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &own)) continue;
        if (taken++ == 0) CPU_SET(cpu, &one);
        CPU_SET(cpu, &two);
    }
    struct cpus_case {
        const char* name;
        const cpu_set_t* cpus;
    };
    for (const cpus_case c :
         {cpus_case{"every CPU", &own}, cpus_case{"one CPU", &one}, cpus_case{"two CPUs", &two}}) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            const std::string what = std::string(c.name) + ", " + strsignal(sig);
            temp_dir images;
            ASSERT_EQ(::sched_setaffinity(0, sizeof *c.cpus, c.cpus), 0);  // inherited by ruvel
            pty_session run({file}, {{"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", images.path}});
            ASSERT_EQ(::sched_setaffinity(0, sizeof own, &own), 0);
            termios raw{};
            ASSERT_TRUE(run.wait_for_raw_mode(raw)) << what;
            run.type(std::string(1500, ' '));
            ASSERT_TRUE(eventually([&] {
                return std::distance(fs::directory_iterator(images.path),
                                     fs::directory_iterator()) >= 20;
            })) << what
                << ": mid-run, with pages being written";
            run.signal(sig);
            EXPECT_EQ(run.wait_for_exit(), 128 + sig) << what;
            EXPECT_TRUE(same_settings(run.after(), run.before())) << what;
            std::size_t count = 0, highest = 0;
            for (const auto& entry : fs::directory_iterator(images.path)) {
                const std::string name = entry.path().filename().string();
                EXPECT_EQ(name.find(".part"), std::string::npos)
                    << name << ": a temporary file is left";
                ++count;
                highest = std::max<std::size_t>(highest, std::stoul(name.substr(0, 9)));
            }
            EXPECT_GE(count, 20u) << what;
            EXPECT_EQ(highest, count) << what << ": no gap from the first";
            char last[16];
            std::snprintf(last, sizeof last, "/%09zu.png", highest);
            page_image image;
            EXPECT_TRUE(read_page_image(images.path + last, image)) << what << ": the last whole";
        }
    }
}

}  // namespace
