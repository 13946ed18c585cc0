// The built binary end to end: command line, messages, exit statuses, keys from a pipe, the
// video memory file and page images.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/bdf_glyph.h"
#include "tests/support/frame_rules.h"
#include "tests/support/png_read.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_binary.h"
#include "tests/support/within_a_minute.h"

namespace {

namespace fs = std::filesystem;

std::string lines(int count) {
    std::string text;
    for (int n = 1; n <= count; ++n) text += "line " + std::to_string(n) + "\r\n";
    return text;
}

std::size_t page_images(const temp_dir& dir) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir.path))
        count += entry.path().extension() == ".png";
    return count;
}

TEST(binary, usage_line_and_status_10) {
    const run_result r = run_ruvel({});
    EXPECT_EQ(r.out, "ruvel <file name>\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 10);
}

// A write of the usage line, " NAME can't open", --help or --version that fails ends with one
// line on standard error that says why, and status 1; written, they keep their statuses.
TEST(binary, a_failed_write_to_standard_output_says_why_and_gives_1) {
    struct write_case {
        std::vector<std::string> args;
        std::string how, display, err;
    };
    const std::string full = "ruvel: standard output: No space left on device\n";
    const std::vector<write_case> cases = {
        {{}, "closed", "none", "ruvel: standard output: Bad file descriptor\n"},
        {{}, "full", "none", full},
        // A pipe nobody reads: the write fails (EPIPE), it doesn't end ruvel with SIGPIPE.
        {{}, "broken", "none", "ruvel: standard output: Broken pipe\n"},
        {{}, "broken", "auto", "ruvel: standard output: Broken pipe\n"},
        {{"--help"}, "full", "none", full},
        {{"--version"}, "full", "none", full},
        {{"--version"}, "broken", "auto", "ruvel: standard output: Broken pipe\n"},
        {{"/nonexistent/file.txt"},
         "full",
         "none",
         "ruvel: /nonexistent/file.txt: No such file or directory (standard output: No space left "
         "on device)\n"},
    };
    for (const write_case& c : cases) {
        run_options opts;
        opts.args = c.args;
        opts.env = {{"RUVEL_DISPLAY", c.display}};
        opts.close_stdout = c.how == "closed";
        opts.broken_stdout = c.how == "broken";
        if (c.how == "full") opts.stdout_path = "/dev/full";
        const run_result r = run_ruvel(opts);
        const std::string what = (c.args.empty() ? "the usage line" : c.args[0]) + " to " + c.how;
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
}

TEST(binary, open_failures_say_so_with_the_name_length_plus_13) {
    temp_dir dir;
    fs::create_directory(dir.path + "/folder");
    for (const std::string& name :
         {std::string("/nonexistent/file.txt"), dir.path + "/folder", std::string("--help")}) {
        run_options opts;
        opts.args = {name, "second.txt"};
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.out, " " + name + " can't open\n");
        EXPECT_EQ(r.status, static_cast<int>(name.size() + 13) & 0xFF) << name;
    }
}

TEST(binary, keys_from_a_pipe_page_and_each_read_writes_a_page_image) {
    temp_dir dir;
    struct run_case {
        std::string keys;
        int status;
        std::size_t reads;
        std::string err;
    };
    // 40 lines: pauses after lines 15, 30 and 31, then the end wait; keys that run out read as
    // Ctrl-C, which ends the viewing at the next pause, with status 4 and a line that says so,
    // or the end wait, as Ctrl-C typed there does, with its byte.
    const std::string ended = "ruvel: key input ended at page ";
    const std::string before = ", before the end of " + dir.path + "/forty.txt\n";
    for (const run_case& c :
         {run_case{" \r q", 'q', 4, ""}, run_case{"", 4, 1, ended + "1" + before},
          run_case{" ", 4, 2, ended + "2" + before}, run_case{" \r ", 3, 4, ""}}) {
        temp_dir images;
        run_options opts;
        opts.args = {dir.file("forty.txt", lines(40))};
        opts.env = {{"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", images.path}};
        opts.keys = c.keys;
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, c.status) << c.keys;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(page_images(images), c.reads) << c.keys;
        EXPECT_TRUE(fs::exists(images.path + "/000000001.png"));
    }
}

TEST(binary, draws_over_the_video_memory_file_and_the_page_image_matches_it) {
    temp_dir dir, images;
    const std::string vram_path = dir.file("vram", std::string(65536, '\x55'));
    run_options opts;
    opts.args = {dir.file("text.txt",
                          "AB\r\n\x88\x9f"
                          "C")};
    opts.env = {
        {"RUVEL_VRAM", vram_path}, {"RUVEL_SNAPSHOT", images.path}, {"RUVEL_DISPLAY", "none"}};
    opts.keys = "k";
    const run_result r = run_ruvel(opts);
    ASSERT_EQ(r.status, 'k') << r.err;
    const std::string vram = dir.read("vram");
    ASSERT_EQ(vram.size(), 65536u);
    auto byte = [&](int offset) {
        return static_cast<std::uint8_t>(vram[static_cast<std::size_t>(offset)]);
    };

    // Painted cells hold the font's rows, expanded.
    struct painted {
        int col, row;
        std::string font;
        long encoding;
        int width;
    };
    for (const painted& p : {painted{0, 0, "data/fonts/shnm8x16r.bdf", 'A', 1},
                             painted{1, 0, "data/fonts/shnm8x16r.bdf", 'B', 1},
                             painted{0, 1, "data/fonts/shnmk16.bdf", 0x3021, 2},
                             painted{2, 1, "data/fonts/shnm8x16r.bdf", 'C', 1}}) {
        const auto rows = bdf_glyph(source_path(p.font), p.encoding);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(16 * p.width));
        for (int y = 0; y < 16; ++y) {
            const auto want = p.width == 1 ? rules::row_bytes(rows[y])
                                           : rules::row_bytes(rows[2 * y], 2, rows[2 * y + 1]);
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(byte(rules::cell_offset(p.col, p.row) + y * 256 + static_cast<int>(i)),
                          want[i])
                    << "cell " << p.col << "," << p.row << " scan line " << y;
            }
        }
    }
    for (int line = 0; line < 256; ++line) {
        for (int b = 0; b < 256; ++b) {
            const int offset = line * 256 + b;
            if (line < 16 && b < 4) continue;                // A and B
            if (line >= 16 && line < 32 && b < 6) continue;  // 亜 and C
            // The carriage return blanked the rest of row 0; everything else keeps the old screen.
            const bool cleared = line < 16 && b >= 4 && b < 160;
            ASSERT_EQ(byte(offset), cleared ? 0 : 0x55) << "line " << line << " byte " << b;
        }
    }

    page_image image;
    ASSERT_TRUE(read_page_image(images.path + "/000000001.png", image));
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 240);
    EXPECT_EQ(image.bit_depth, 2);
    EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(image.palette.size(), 4u);
    for (int i = 1; i < 4; ++i) EXPECT_GT(image.palette[i].red, image.palette[i - 1].red);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int value = byte(y * 256 + x / 4) >> (2 * (x % 4)) & 3;
            ASSERT_EQ(image.pixels[static_cast<std::size_t>(y * 640 + x)], value) << x << "," << y;
        }
    }
}

TEST(binary, a_missing_or_empty_video_memory_file_becomes_65536_zero_bytes) {
    temp_dir dir;
    for (const std::string& vram : {dir.path + "/new", dir.file("empty", "")}) {
        run_options opts;
        opts.args = {dir.file("t.txt", "")};
        opts.env = {{"RUVEL_VRAM", vram}, {"RUVEL_DISPLAY", "none"}};
        opts.keys = "x";
        EXPECT_EQ(run_ruvel(opts).status, 'x');
        EXPECT_EQ(fs::file_size(vram), 65536u);
        EXPECT_EQ(dir.read(fs::path(vram).filename()), std::string(65536, '\0'));
    }
}

TEST(binary, a_page_image_that_cant_be_written_ends_the_run_and_says_so_once) {
    // A directory in the first image's place makes its rename fail, for root too.
    temp_dir dir, images;
    fs::create_directory(images.path + "/000000001.png");
    run_options opts;
    opts.args = {dir.file("t.txt", lines(20))};
    opts.env = {{"RUVEL_SNAPSHOT", images.path}};
    opts.keys = " x";
    const run_result r = run_ruvel(opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("000000001.png"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(images.path + "/000000002.png")) << "no later page";
    for (const auto& entry : fs::directory_iterator(images.path)) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
            << entry.path() << ": no temporary file is left";
    }
}

}  // namespace

namespace {

TEST(binary, closed_standard_descriptors_are_never_taken_by_a_file) {
    // With fd 0 closed the file would be opened as 0 and its own bytes read as keys; with 2
    // closed a page image would be opened as 2 and messages written into it. The file is
    // longer than one read of the viewer's stream, so keys read from it would find bytes.
    temp_dir dir;
    const std::string file = dir.file("long.txt", lines(10000));
    for (const bool close_stderr : {false, true}) {
        temp_dir images;
        run_options opts;
        opts.args = {file};
        opts.env = {{"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", images.path}};
        opts.close_stdin = true;
        opts.close_stderr = close_stderr;
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 4) << "no keys: Ctrl-C at the first pause, keys that ran out";
        EXPECT_EQ(page_images(images), 1u) << "one key read";
        page_image image;
        EXPECT_TRUE(read_page_image(images.path + "/000000001.png", image)) << "a whole PNG";
    }
}

}  // namespace

namespace {

TEST(binary, a_bad_setting_leaves_the_video_memory_file_uncreated) {
    temp_dir dir;
    run_options opts;
    opts.args = {dir.file("t.txt", "text")};
    opts.env = {{"RUVEL_VRAM", dir.path + "/new"}, {"RUVEL_SNAPSHOT", dir.path + "/missing"}};
    opts.keys = "k";
    const run_result r = run_ruvel(opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("RUVEL_SNAPSHOT"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path + "/new")) << "every setting is checked before a file is made";
}

}  // namespace

namespace {

TEST(binary, video_memory_files_that_are_refused_say_why_and_stay_as_they_were) {
    temp_dir dir;
    // A file of 65,536 bytes is the size of video memory: only its being viewed refuses it.
    std::string text;
    while (text.size() < 65536) text += "a line of the viewed file\r\n";
    text.resize(65536);
    const std::string viewed = dir.file("viewed.txt", text);
    fs::create_symlink(viewed, dir.path + "/link-to-viewed");
    fs::create_hard_link(viewed, dir.path + "/hard-link");
    struct refused {
        std::string vram, mentions;
    };
    for (const refused& c : {refused{viewed, "is the file being viewed"},
                             refused{dir.path + "/link-to-viewed", "is the file being viewed"},
                             refused{dir.path + "/hard-link", "is the file being viewed"}}) {
        run_options opts;
        opts.args = {viewed};
        opts.env = {{"RUVEL_VRAM", c.vram}, {"RUVEL_DISPLAY", "none"}};
        opts.keys = "k";
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 2) << c.vram;
        EXPECT_EQ(r.err, "ruvel: RUVEL_VRAM: " + c.vram + ": " + c.mentions + "\n");
    }
    EXPECT_EQ(dir.read("viewed.txt"), text);
}

TEST(binary, a_video_memory_file_not_there_yet_is_not_made_when_it_would_be_viewed_or_read) {
    temp_dir dir;
    const std::string vram = dir.path + "/newv";
    fs::create_symlink(vram, dir.path + "/link-to-newv");  // dangling until newv is made
    // The viewed file's name leads to where the video memory file would be made: by the same
    // name, another spelling of it, or a link that reaches it once it exists.
    const std::string other_spelling =
        dir.path + "/../" + fs::path(dir.path).filename().string() + "/./newv";
    for (const std::string& viewed : {vram, other_spelling, dir.path + "/link-to-newv"}) {
        run_options opts;
        opts.args = {viewed};
        opts.env = {{"RUVEL_VRAM", vram}, {"RUVEL_DISPLAY", "none"}};
        opts.keys = "k";
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 2) << viewed << ": " << r.err;
        EXPECT_NE(r.err.find(": is the file being viewed\n"), std::string::npos) << viewed;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(vram)) << viewed << ": nothing is made";
    }
    // Keys read from the video memory file itself: refused the same way, the file unchanged.
    for (const std::string& contents : {std::string(), std::string(65536, 'v')}) {
        const std::string keys = dir.file("v", contents);
        run_options opts;
        opts.args = {dir.file("a.txt", "a\r\n")};
        opts.env = {{"RUVEL_VRAM", keys}, {"RUVEL_DISPLAY", "none"}};
        opts.stdin_path = keys;
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "ruvel: RUVEL_VRAM: " + keys + ": is the key input\n");
        EXPECT_EQ(dir.read("v"), contents);
    }
}

TEST(binary, a_video_memory_file_in_use_by_another_run_is_refused) {
    temp_dir dir;
    std::string forty;
    for (int n = 0; n < 40; ++n) forty += "first run\r\n";
    const std::string vram = dir.path + "/vram";
    // The first run waits at its first pause, its keys' pipe still open.
    const std::string first_file = dir.file("forty.txt", forty);
    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(keys[0], 0);
        ::close(keys[0]);
        ::close(keys[1]);
        ::setenv("RUVEL_VRAM", vram.c_str(), 1);
        ::setenv("RUVEL_DISPLAY", "none", 1);
        ::execl(RUVEL_BINARY, RUVEL_BINARY, first_file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(keys[0]);
    // At its first pause it sleeps, waiting for a key, with the page drawn.
    auto at_a_pause = [&] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0) return line.find("S (sleeping)") != std::string::npos;
        }
        return false;
    };
    std::error_code missing;
    within_a_minute([&] { return fs::file_size(vram, missing) == 65536 && at_a_pause(); });
    const std::string drawn = dir.read("vram");
    run_options second;
    second.args = {dir.file("t.txt", "second run\r\n")};
    second.env = {{"RUVEL_VRAM", vram}, {"RUVEL_DISPLAY", "none"}};
    second.keys = "k";
    const run_result r = run_ruvel(second);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ruvel: RUVEL_VRAM: " + vram + ": in use by another ruvel (process " +
                         std::to_string(pid) + ")\n");
    EXPECT_EQ(dir.read("vram"), drawn) << "the second run drew nothing";
    ::close(keys[1]);  // the first run's keys end: Ctrl-C at its pause
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << "keys that ran out";
    second.keys = "z";
    EXPECT_EQ(run_ruvel(second).status, 'z') << "free again once the first run has ended";

    // A lock that some other program holds (this test) is named as such, not as a ruvel's.
    const int held = ::open(vram.c_str(), O_RDWR);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const run_result other = run_ruvel(second);
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err.rfind("ruvel: RUVEL_VRAM: " + vram + ": locked by another program, ", 0),
              0u)
        << other.err;
    EXPECT_NE(other.err.find("(process " + std::to_string(::getpid()) + ")\n"), std::string::npos)
        << other.err;
    ::close(held);
}

}  // namespace

namespace {

TEST(binary, files_planted_where_page_images_are_written_are_left_alone) {
    // A link named as a page image's temporary file would have its target overwritten, and a
    // FIFO there would hang the write.
    temp_dir dir, images;
    const std::string target = dir.file("target", "not a page image");
    fs::create_symlink(target, images.path + "/000000001.png.part");
    ASSERT_EQ(::mkfifo((images.path + "/000000002.png.part").c_str(), 0600), 0);
    run_options opts;
    opts.args = {dir.file("t.txt", lines(20))};
    opts.env = {{"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", images.path}};
    opts.keys = " x";
    const run_result r = run_ruvel(opts);
    EXPECT_EQ(r.status, 'x');
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("target"), "not a page image");
    page_image image;
    EXPECT_TRUE(read_page_image(images.path + "/000000001.png", image));
    EXPECT_TRUE(read_page_image(images.path + "/000000002.png", image));
    EXPECT_EQ(page_images(images), 2u);
    EXPECT_EQ((fs::status(images.path + "/000000001.png").permissions() & fs::perms::others_read),
              fs::perms::others_read)
        << "the mode of a new file (umask 022)";
}

TEST(binary, page_images_follow_their_folder_when_it_is_moved_mid_run) {
    // The folder is renamed back and forth the whole time pages are written: each page and its
    // temporary file go where the folder is, whatever its name at the moment.
    temp_dir dir;
    const std::string a = dir.path + "/a", b = dir.path + "/b";
    fs::create_directory(a);
    run_options opts;
    opts.args = {dir.file("t.txt", lines(3000))};
    opts.env = {{"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", a}};
    opts.keys = std::string(300, ' ');
    std::atomic<bool> done{false};
    std::thread mover([&] {
        // From the first page on: the folder is looked up by its name once, at the start.
        while (!done.load() && !fs::exists(a + "/000000001.png")) std::this_thread::yield();
        for (bool at_a = true; !done.load(); at_a = !at_a) {
            fs::rename(at_a ? a : b, at_a ? b : a);
        }
    });
    const run_result r = run_ruvel(opts);
    done.store(true);
    mover.join();
    EXPECT_EQ(r.err, "");
    const std::string now = fs::exists(a) ? a : b;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(now)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 100u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        char want[32];
        std::snprintf(want, sizeof want, "%09zu.png", i + 1);
        EXPECT_EQ(names[i], want) << "every page, and nothing else";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2)
        << "the text and the folder, nothing made where the folder was";
}

}  // namespace

namespace {

// A locale of the system's sources, compiled into dir (LOCPATH), or "" where it can't be. -c:
// Shift JIS draws warnings (its 0x5C and 0x7E are not ASCII's) and is written all the same.
std::string compiled_locale(const std::string& dir, const char* source, const char* charset,
                            const char* name) {
    const std::string path = dir + "/" + name;
    const std::string command = "localedef -c -i " + std::string(source) + " -f " + charset + " " +
                                path + " >/dev/null 2>&1";
    return std::system(command.c_str()) >= 0 && fs::exists(path + "/LC_CTYPE") ? name : "";
}

TEST(binary, no_byte_of_a_message_acts_as_a_control_in_the_locales_charset) {
    // An escape sequence in a setting or a file name would reach the terminal. C0 controls are
    // always shown as \xNN; a C1 byte (0x80-0x9F: 0x9B is CSI to an 8-bit terminal) only
    // stays inside a character of several bytes of the locale's charset.
    temp_dir dir, locales;
    const std::string sjis = compiled_locale(locales.path, "ja_JP", "SHIFT_JIS", "ja_JP.SJIS");
    const std::string latin1 =
        compiled_locale(locales.path, "en_US", "ISO-8859-1", "en_US.ISO-8859-1");
    struct message_case {
        std::string locale, name, value, shown;
    };
    const std::string sjis_name = dir.path + "/\x88\x9f\x07";  // 亜, then BEL
    const std::string csi =
        "\x9b"
        "1;1H\x9b"
        "J";  // home, then clear the screen
    for (const message_case& c : {
             message_case{"C", "RUVEL_DISPLAY", "te\x1b[2Jxt",
                          "RUVEL_DISPLAY: 'te\\x1B[2Jxt' is not"},
             message_case{"C", "RUVEL_SCALE", "\x07", "RUVEL_SCALE: '\\x07' is not"},
             message_case{"C", "RUVEL_FONT_DBCS", dir.path + "/\x1b]0;title\x07",
                          "RUVEL_FONT_DBCS: " + dir.path + "/\\x1B]0;title\\x07: "},
             message_case{"C", "RUVEL_SCALE", csi, "RUVEL_SCALE: '\\x9B1;1H\\x9BJ' is not"},
             message_case{"C", "RUVEL_SNAPSHOT", sjis_name,
                          "RUVEL_SNAPSHOT: " + dir.path + "/\\x88\\x9F\\x07: "},
             message_case{"C.UTF-8", "RUVEL_SCALE", csi, "RUVEL_SCALE: '\\x9B1;1H\\x9BJ' is not"},
             message_case{"C.UTF-8", "RUVEL_SCALE",
                          "\xc2\x9b"
                          "2J",
                          "RUVEL_SCALE: '\\xC2\\x9B2J' is not"},  // U+009B, CSI as a character
             message_case{"C.UTF-8", "RUVEL_SCALE", "\xc3\xa9\xe3\x82\xa2",
                          "RUVEL_SCALE: '\xc3\xa9\xe3\x82\xa2' is not"},  // é ア: 0x82 within
             message_case{
                 "C.UTF-8", "RUVEL_SCALE",
                 "\xe2\x80\xae"
                 "0.5 \xe2\x81\xa6",
                 "RUVEL_SCALE: '\\xE2\\x80\\xAE0.5 \\xE2\\x81\\xA6' is not"},  // reordering
             message_case{sjis, "RUVEL_SNAPSHOT", sjis_name,
                          "RUVEL_SNAPSHOT: " + dir.path + "/\x88\x9f\\x07: "},
             message_case{sjis, "RUVEL_SCALE", csi,
                          "RUVEL_SCALE: '\\x9B1;1H\x9bJ' is not"},  // 0x9B 'J' is a character
             message_case{latin1, "RUVEL_SCALE", csi + "\xe9",
                          "RUVEL_SCALE: '\\x9B1;1H\\x9BJ\xe9' is not"},
         }) {
        if (c.locale.empty()) {
            ADD_FAILURE() << "localedef could not compile a locale (the locales package)";
            continue;
        }
        run_options opts;
        opts.args = {dir.file("t.txt", "")};
        opts.env = {{c.name, c.value},
                    {"RUVEL_DISPLAY", c.name == "RUVEL_DISPLAY" ? c.value : "none"},
                    {"LC_ALL", c.locale}};
        if (c.locale != "C" && c.locale != "C.UTF-8")
            opts.env.emplace_back("LOCPATH", locales.path);
        opts.keys = "k";
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.err.rfind("ruvel: " + c.shown, 0), 0u) << c.locale << ": " << r.err;
        EXPECT_EQ(
            std::count_if(r.err.begin(), r.err.end(),
                          [](char b) { return b != '\n' && static_cast<unsigned char>(b) < 0x20; }),
            0)
            << r.err;
    }
}

TEST(binary, a_file_put_under_a_pages_name_mid_run_is_left_as_it_was_and_ends_the_run) {
    // A new image is made only under a name that isn't there: a file or a link put there while
    // the run goes on (the folder is checked only at the start) ends the run as a page that
    // can't be written does, the pages before it kept. The file is put there while ruvel waits
    // at its first pause, before page 2 is made.
    struct planted {
        const char* what;
        std::function<void(const std::string& place, const std::string& target)> put;
    };
    const std::vector<planted> cases = {
        {"a file",
         [](const std::string& place, const std::string&) {
             std::ofstream(place) << "a page put there meanwhile";
         }},
        {"a link", [](const std::string& place,
                      const std::string& target) { fs::create_symlink(target, place); }},
        {"a link to nowhere",
         [](const std::string& place, const std::string& target) {
             fs::create_symlink(target + ".missing", place);
         }},
    };
    for (const planted& c : cases) {
        temp_dir dir, images;
        const std::string target = dir.file("target", "not a page image");
        const std::string keys = dir.path + "/keys";
        const std::string place = images.path + "/000000002.png";
        ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0);
        std::thread feeder([&] {
            const int fd = ::open(keys.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            // The first page image is there once ruvel waits for its first key.
            within_a_minute([&] { return fs::exists(images.path + "/000000001.png"); });
            c.put(place, target);
            const char typed[] = "  x";
            if (::write(fd, typed, 3) != 3) std::abort();
            ::close(fd);
        });
        run_options opts;
        opts.args = {dir.file("t.txt", lines(40))};
        opts.env = {{"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", images.path}};
        opts.stdin_path = keys;
        const run_result r = run_ruvel(opts);
        feeder.join();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "ruvel: RUVEL_SNAPSHOT: " + place +
                             ": a file of that name is there already; it is left as it was\n")
            << c.what;
        page_image image;
        EXPECT_TRUE(read_page_image(images.path + "/000000001.png", image)) << c.what;
        EXPECT_FALSE(fs::exists(images.path + "/000000003.png")) << c.what;
        if (fs::is_symlink(place)) {
            EXPECT_EQ(fs::read_symlink(place).string().rfind(target, 0), 0u) << c.what;
        } else {
            EXPECT_EQ(images.read("000000002.png"), "a page put there meanwhile") << c.what;
        }
        EXPECT_EQ(dir.read("target"), "not a page image") << c.what;
        EXPECT_FALSE(fs::exists(target + ".missing")) << c.what << ": nothing made through it";
    }
}

TEST(binary, runs_one_after_another_over_one_video_memory_file_are_never_refused) {
    // The lock on the video memory file is let go before the status reaches the caller, also
    // with page images, whose threads made it outlast the process: the next run always has the
    // file.
    temp_dir dir;
    const std::string file = dir.file("t.txt", lines(40));
    const std::string vram = dir.path + "/vram";
    for (int i = 0; i < 200; ++i) {
        const std::string images = dir.path + "/p" + std::to_string(i);
        fs::create_directory(images);
        run_options opts;
        opts.args = {file};
        opts.env = {{"RUVEL_DISPLAY", "none"}, {"RUVEL_VRAM", vram}, {"RUVEL_SNAPSHOT", images}};
        opts.keys = "   ";
        const run_result r = run_ruvel(opts);
        ASSERT_EQ(r.status, ' ') << "run " << i << ": " << r.err;
    }
}

TEST(binary, page_image_writers_are_as_many_as_the_cpus_the_process_may_run_on) {
    // One CPU for the viewer and the rest for the writers, at least one: of the CPUs this
    // process may run on (taskset), not of every CPU online.
    cpu_set_t own;
    ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &own)) cpus.push_back(cpu);
    }
    temp_dir dir;
    const std::string file = dir.file("t.txt", lines(40));
    struct allowed {
        std::size_t cpus;
        int threads;  // the viewer's and the writers'
    };
    for (const allowed c : {allowed{1, 2}, allowed{2, 2}, allowed{3, 3}}) {
        if (cpus.size() < c.cpus) continue;
        cpu_set_t few;
        CPU_ZERO(&few);
        for (std::size_t i = 0; i < c.cpus; ++i) CPU_SET(cpus[i], &few);
        ASSERT_EQ(::sched_setaffinity(0, sizeof few, &few), 0);  // inherited by ruvel
        temp_dir images;
        pty_session run({file}, {{"RUVEL_DISPLAY", "none"}, {"RUVEL_SNAPSHOT", images.path}});
        ASSERT_EQ(::sched_setaffinity(0, sizeof own, &own), 0);
        termios raw{};
        ASSERT_TRUE(run.wait_for_raw_mode(raw));
        int threads = 0;
        for ([[maybe_unused]] const auto& task :
             fs::directory_iterator("/proc/" + std::to_string(run.pid()) + "/task")) {
            ++threads;
        }
        EXPECT_EQ(threads, c.threads) << c.cpus << " CPUs";
        run.type("   ");
        EXPECT_EQ(run.wait_for_exit(), ' ');
    }
}

}  // namespace
