// The terminal display end to end, ruvel on a real pseudo-terminal: shown while the file is
// still drawing, and the detection of what the terminal draws, from its answers to the query.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "tests/support/pty_session.h"
#include "tests/support/run_binary.h"
#include "tests/support/within_a_minute.h"

namespace {

// Whether process pid waits with no time limit: in read(2), or in poll(2) with a timeout of -1
// (its third argument, as /proc/PID/syscall gives it).
bool waits_without_a_limit(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    int number = -1;
    std::string fds, count, timeout;
    if (!(in >> number)) return false;
    if (number == 0) return true;
    // The timeout, an int: -1 is 0xffffffff.
    return number == 7 && static_cast<bool>(in >> fds >> count >> timeout) &&
           (std::stoull(timeout, nullptr, 16) & 0xffffffffu) == 0xffffffffu;
}

TEST(display_while_drawing, a_slow_file_is_shown_before_any_key_is_read) {
    temp_dir dir;
    const std::string fifo = dir.path + "/slow";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pty_run run(fifo, "text");
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "slow line\r\n", 11), 11);
    // The file stays open and quiet: no key read is near, yet the page is shown.
    EXPECT_GE(run.wait_for_output("slow line"), 0);
    ::close(writer);
    run.type("q");
    EXPECT_EQ(run.wait_for_exit(), 'q');
}

// The terminal's side of the device-attributes query, played by the test: what it answers and
// when, and the keys typed around the answer.
TEST(display_detection, answers_late_never_or_mixed_with_keys) {
    temp_dir dir;
    const std::string empty = dir.file("empty.txt", "");
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "line\r\n";
    const std::string page = dir.file("fifteen.txt", fifteen);
    // Each part of an answer is either there before ruvel looks for it (typed as soon as the
    // terminal is raw: the query's wait finds it at once, however slow the machine) or comes
    // only after the page is shown, when the wait is over for certain. Nothing depends on how
    // long anything takes.
    struct answer_case {
        const char* name;
        std::string file;
        std::string answer;  // typed at once, keys included
        std::string late;    // typed once the page is shown: the rest of an answer, and keys
        std::string keys_after;
        bool sixel;
        int status;
        bool after_the_gap = false;  // late comes only once the wait for an answer's rest is over
    };
    const answer_case cases[] = {
        {"answers with sixel", empty, "\x1b[?63;1;2;4;6c", "", "q", true, 'q'},
        {"answers without sixel", empty, "\x1b[?1;2c", "", "q", false, 'q'},
        {"never answers", empty, "", "", "k", false, 'k'},
        {"answers late", empty, "", "\x1b[?63;4c", "z", false, 'z'},
        {"a key typed before the answer", empty, "a\x1b[?62;4c", "", "", true, 'a'},
        {"a key typed after the answer", empty, "\x1b[6;20;10t\x1b[?62;4cb", "", "", true, 'b'},
        {"an arrow typed before the answer", page, "\x1b[A\x1b[?62;4c", "", "", true, 0x48},
        {"answers in two pieces, the end late", empty, "\x1b[?62;4", "c", "z", false, 'z'},
        {"answers in two pieces, a key after", empty, "\x1b[?6", "2;4;6cy", "", false, 'y'},
        {"an answer that never ends", empty, "\x1b[?62;4", "x", "", false, 'x', true},
    };
    for (const answer_case& c : cases) {
        pty_run run(c.file, "");
        termios raw{};
        ASSERT_TRUE(run.wait_for_raw_mode(raw)) << c.name;
        run.type(c.answer);
        ASSERT_GE(run.wait_for_output("\x1b[c"), 0) << c.name << ": the query";
        // The page comes after the bounded wait (a minute here: a page at all, not how soon),
        // in the way the answer chose.
        EXPECT_GE(run.wait_for_output("\x1b[?25h"), 0) << c.name << ": a page is shown";
        // The rest of an answer may come some time after its start; once that wait is over,
        // ruvel waits for its keys with no time limit (in /proc/PID/syscall).
        if (c.after_the_gap) {
            EXPECT_TRUE(within_a_minute([&] { return waits_without_a_limit(run.pid()); }))
                << c.name;
        }
        run.type(c.late);
        run.type(c.keys_after);
        EXPECT_EQ(run.wait_for_exit(), c.status) << c.name;
        EXPECT_EQ(run.output().find("\x1bP") != std::string::npos, c.sixel) << c.name;
        EXPECT_TRUE(same_settings(run.after(), run.before())) << c.name;
    }
}

// Keys from one terminal, the page to another: the other terminal is never asked, as its answer
// would stay there as typed input.
TEST(display_detection, only_the_terminal_the_keys_come_from_is_asked) {
    temp_dir dir;
    int other_master = -1, other_slave = -1;
    ASSERT_EQ(::openpty(&other_master, &other_slave, nullptr, nullptr, nullptr), 0);
    std::string shown;
    {
        pty_options to_other;
        to_other.stdout_fd = other_slave;
        pty_session run({dir.file("empty.txt", "")}, {}, to_other);
        termios raw{};
        ASSERT_TRUE(run.wait_for_raw_mode(raw));
        // The page on the other terminal: after it, no query can come any more.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        char buf[65536];
        while (shown.find("\x1b[?25h") == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            pollfd p{other_master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0 || (p.revents & POLLIN) == 0) continue;
            const ssize_t n = ::read(other_master, buf, sizeof buf);
            if (n > 0) shown.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_NE(shown.find("\x1b[?25h"), std::string::npos) << "the page, on the other terminal";
        run.type("q");
        EXPECT_EQ(run.wait_for_exit(), 'q');
    }
    char buf[65536];
    pollfd p{other_master, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
        const ssize_t n = ::read(other_master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(shown.find("\x1b[c"), std::string::npos) << "no query to the other terminal";
    EXPECT_NE(shown.find("\x1b[?25h"), std::string::npos) << "the page is shown there, as text";
    EXPECT_EQ(shown.find("\x1bP"), std::string::npos);
    ::close(other_master);
    ::close(other_slave);
}

// A dumb terminal (TERM dumb or none: Emacs's shell, a log) gets each page as the rows of its
// text, one page after another, and not one escape sequence: no query, no cursor movement.
TEST(display_detection, a_dumb_terminal_gets_pages_as_plain_rows) {
    temp_dir dir;
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + "\r\n";
    const std::string file = dir.file("twenty.txt", twenty);
    std::string first_page;
    for (int i = 1; i <= 15; ++i) first_page += "line " + std::to_string(i) + "\r\n";
    std::string last_page;
    // Six scrolls since: the pause's line feed, then one for each of the last five lines.
    for (int i = 7; i <= 20; ++i) last_page += "line " + std::to_string(i) + "\r\n";
    last_page += "\r\n";
    struct dumb_case {
        const char* term;
        const char* display;
    };
    for (const dumb_case& c :
         {dumb_case{"dumb", ""}, dumb_case{"", ""}, dumb_case{"dumb", "text"}}) {
        const std::string name = std::string("TERM=") + c.term + " RUVEL_DISPLAY=" + c.display;
        pty_session run({file}, {{"TERM", c.term}, {"RUVEL_DISPLAY", c.display}});
        ASSERT_GE(run.wait_for_output("line 15\r\n"), 0) << name;
        run.type(" ");
        ASSERT_GE(run.wait_for_output("line 20\r\n"), 0) << name;
        run.type("q");
        EXPECT_EQ(run.wait_for_exit(), 'q') << name;
        EXPECT_EQ(run.output(), first_page + last_page) << name;
    }
}

// kitty: every run shows its page as an image of its own, so that a later run never replaces the
// page an earlier one left standing.
TEST(display_detection, each_kitty_run_has_its_own_image_id) {
    temp_dir dir;
    const std::string file = dir.file("one.txt", "one line\r\n");
    std::set<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        pty_run run(file, "kitty");
        ASSERT_GE(run.wait_for_output("\x1b\\"), 0);
        run.type("q");
        EXPECT_EQ(run.wait_for_exit(), 'q');
        const std::string& out = run.output();
        const std::size_t at = out.find(",i=");
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = out.find_first_not_of("0123456789", at + 3);
        const std::string id = out.substr(at + 3, end - at - 3);
        ASSERT_FALSE(id.empty());
        EXPECT_NE(std::stoull(id), 0u);
        EXPECT_LE(std::stoull(id), 0xFFFFFFFFull);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 4u) << "a run's image id is its own";
}

// kitty: the picture sits right above the cursor's row, as a sixel terminal draws it: the frame
// goes up the area's rows, places the picture there without moving the cursor, and comes back
// down as many. The picture is never cut by the window: in one too small for it at the scale
// asked for (its height above the cursor's row, its width), it comes at the largest smaller
// scale that fits, and where none does the page comes as text.
TEST(display_detection, kitty_picture_ends_right_above_the_cursors_row) {
    temp_dir dir;
    const std::string file = dir.file("one.txt", "one line\r\n");
    struct window_case {
        unsigned short cols, rows, cell_height;
        const char* scale;
        int picture_height;  // the picture's pixel rows; 0: the page as text
    };
    const window_case cases[] = {
        {90, 30, 18, "1", 240},
        {90, 8, 18, "1", 0},
        {90, 2, 18, "1", 0},
        {150, 36, 18, "2", 480},
        {150, 20, 16, "2", 240},  // 19 rows of 16 px above the cursor's:
                                  // scale 1
        {150, 36, 18, "4", 480},  // 1,350 px across: scale 2
    };
    for (const window_case& c : cases) {
        const std::string name = std::to_string(c.rows) + " rows of " +
                                 std::to_string(c.cell_height) + " px, scale " + c.scale;
        const winsize size{c.rows, c.cols, static_cast<unsigned short>(c.cols * 9),
                           static_cast<unsigned short>(c.rows * c.cell_height)};
        pty_options sized;
        sized.size = &size;
        pty_session run({file}, {{"RUVEL_DISPLAY", "kitty"}, {"RUVEL_SCALE", c.scale}}, sized);
        ASSERT_GE(run.wait_for_output("\x1b[?25h"), 0) << name;
        run.type("q");
        EXPECT_EQ(run.wait_for_exit(), 'q') << name;
        const std::string& out = run.output();
        if (c.picture_height == 0) {
            EXPECT_EQ(out.find("\x1b_G"), std::string::npos) << name << ": no picture";
            continue;
        }
        const std::size_t start = out.find("\x1b[?25l"), end = out.find("\x1b[0m\x1b[?25h");
        ASSERT_NE(start, std::string::npos) << name;
        ASSERT_NE(end, std::string::npos) << name;
        const std::string frame = out.substr(start, end - start);
        int up = 0, down = 0;
        ASSERT_EQ(std::sscanf(frame.c_str(),
                              "\x1b[?25l\x1b[%dA\r\x1b"
                              "7",
                              &up),
                  1)
            << name;
        const std::size_t back = frame.rfind(
            "\x1b"
            "8\x1b[");
        ASSERT_NE(back, std::string::npos) << name;
        ASSERT_EQ(std::sscanf(frame.c_str() + back,
                              "\x1b"
                              "8\x1b[%dB\r",
                              &down),
                  1)
            << name;
        EXPECT_EQ(frame.substr(frame.size() - 1), "\r")
            << name << ": the frame ends at the row's start";
        // The first command's keys, up to its payload.
        const std::size_t keys_at = frame.find("\x1b_G");
        ASSERT_NE(keys_at, std::string::npos) << name;
        std::string keys(1, ',');
        keys.append(frame, keys_at + 3, frame.find(';', keys_at) - keys_at - 3);
        keys += ',';
        auto key = [&](const char* k) {
            const std::size_t at = keys.find(std::string(",") + k + "=");
            return at == std::string::npos ? -1 : std::atoi(keys.c_str() + at + std::strlen(k) + 2);
        };
        const int shown_rows = (c.picture_height + c.cell_height - 1) / c.cell_height;
        EXPECT_EQ(up, down) << name << ": the cursor comes back to the row it left";
        EXPECT_EQ(shown_rows, down) << name << ": the row under the picture is the cursor's";
        EXPECT_LE(down, c.rows > 1 ? c.rows - 1 : 1) << name << ": the area fits the window";
        EXPECT_EQ(key("C"), 1) << name;
        EXPECT_EQ(key("h"), -1) << name << ": the whole picture, never cut";
        EXPECT_EQ(key("y"), -1) << name;
    }
}

// The sixel image is drawn at the largest scale, up to the one asked for, that the terminal says
// it can draw (XTSMGRAPHICS), asked after its device attributes said sixel.
TEST(display_detection, sixel_scale_fits_the_largest_image_the_terminal_draws) {
    temp_dir dir;
    const std::string file = dir.file("one.txt", "one line\r\n");
    struct scale_case {
        const char* display;
        const char* scale;
        std::string answer;  // to the second round trip
        const char* size;    // the image's raster attributes
    };
    const std::string da = "\x1b[?63;1;2;4;6c";
    const scale_case cases[] = {
        {"", "2", "\x1b[?2;0;800;480S" + da, "640;240"},
        {"", "2", "\x1b[?2;0;1280;480S" + da, "1280;480"},
        {"", "4", "\x1b[?2;0;2000;1000S" + da, "1920;720"},
        {"", "3", "\x1b[?2;0;600;200S" + da, "640;240"},  // not even scale 1 fits: 1
        {"", "2", da, "1280;480"},                        // no limit told
        {"", "2", "\x1b[?2;3;0;0S" + da, "1280;480"},     // an error status
        {"", "2", "", "1280;480"},                        // no second answer at all
        {"sixel", "2", "\x1b[?2;0;800;480S" + da, "640;240"},
    };
    for (const scale_case& c : cases) {
        const std::string name =
            std::string(c.display) + " scale " + c.scale + " " + testing::PrintToString(c.answer);
        pty_session run({file}, {{"RUVEL_DISPLAY", c.display}, {"RUVEL_SCALE", c.scale}});
        ASSERT_GE(run.wait_for_output("\x1b[c"), 0) << name << ": the first round trip";
        EXPECT_NE(run.output().find("\x1b[16t"), std::string::npos) << name << ": the cell size";
        EXPECT_EQ(run.output().find("\x1b[?2;1;0S"), std::string::npos)
            << name << ": the graphics query waits for the device attributes";
        // Both answers at once: the second is read only after the second query is written, so
        // the test's own pace under load can't make it late.
        run.type(da + c.answer);
        ASSERT_GE(run.wait_for_output("\x1b[?2;1;0S\x1b[c"), 0) << name << ": the second";
        ASSERT_GE(run.wait_for_output("\x1b\\"), 0) << name;
        EXPECT_NE(run.output().find(std::string("\"1;1;") + c.size + "#"), std::string::npos)
            << name;
        run.type("q");
        EXPECT_EQ(run.wait_for_exit(), 'q') << name;
    }
}

// auto's choice from the environment alone, with no graphics query (the cell size, CSI 16 t):
// kitty graphics in kitty, WezTerm, ghostty and konsole 22.12 or later (whose sixel pictures can
// stay under the next page after a resize), text under tmux whatever terminal it runs in;
// anything else asks the terminal. Every one of them is asked the start-up round trip's other
// questions (how wide ─ is, whether Alt sends ESC), which end with the device attributes.
TEST(display_detection, the_environment_picks_kitty_graphics_or_text) {
    temp_dir dir;
    const std::string file = dir.file("one.txt", "one line\r\n");
    enum class shown { kitty, sixel, text };
    struct env_case {
        std::vector<std::pair<std::string, std::string>> env;
        bool asks;
        shown way;
    };
    const env_case cases[] = {
        {{{"KONSOLE_VERSION", "221203"}}, false, shown::kitty},
        {{{"KONSOLE_VERSION", "240802"}}, false, shown::kitty},
        {{{"KONSOLE_VERSION", "220401"}}, true, shown::sixel},  // older: as its answer says
        {{{"KONSOLE_VERSION", "22.12"}}, true, shown::sixel},
        {{{"KITTY_WINDOW_ID", "1"}}, false, shown::kitty},
        {{{"TERM", "xterm-kitty"}}, false, shown::kitty},
        {{{"TERM_PROGRAM", "WezTerm"}}, false, shown::kitty},
        {{{"TMUX", "/tmp/tmux-0/default,1,0"}, {"KONSOLE_VERSION", "221203"}}, false, shown::text},
        {{}, true, shown::sixel},
    };
    for (const env_case& c : cases) {
        const std::string name = testing::PrintToString(c.env);
        std::vector<std::pair<std::string, std::string>> env = c.env;
        env.emplace_back("RUVEL_DISPLAY", "");
        pty_session run({file}, env);
        ASSERT_GE(run.wait_for_output("\x1b[c"), 0) << name << ": the query";
        run.type("\x1b[?62;1;4c");
        ASSERT_GE(run.wait_for_output("\x1b[?25h"), 0) << name << ": a page is shown";
        run.type("q");
        EXPECT_EQ(run.wait_for_exit(), 'q') << name;
        const std::string& out = run.output();
        EXPECT_EQ(out.find("\x1b[16t") != std::string::npos, c.asks) << name;
        EXPECT_EQ(out.find("\x1b_G") != std::string::npos, c.way == shown::kitty) << name;
        EXPECT_EQ(out.find("\x1bP") != std::string::npos, c.way == shown::sixel) << name;
    }
}

// The graphics query (CSI ? 2 ; 1 ; 0 S) is a scroll up by 2 in a terminal that ignores its `?`,
// as st does: it goes only to a terminal whose device attributes said sixel, and only when a
// scale above 1 is wanted. A key typed before the answer is kept.
TEST(display_detection, only_a_sixel_terminal_is_asked_its_graphics_limit) {
    temp_dir dir;
    const std::string file = dir.file("one.txt", "one line\r\n");
    struct quiet_case {
        const char* display;
        const char* scale;
        std::string answer;  // to the first round trip, keys included
        bool sixel;
    };
    const quiet_case cases[] = {
        {"", "1", "\x1b[6;18;9t\x1b[?63;1;2;4;6c", true},  // sixel, at scale 1: no limit needed
        {"", "2", "\x1b[?6c", false},                      // st's answer
        {"", "2", "\x1b[?64;1;9;15;21;22c", false},        // zutty's
        {"sixel", "2", "\x1b[?1;2c", true},  // sixel asked for, of a terminal that doesn't say so
        {"sixel", "3", "", true},            // no answer at all
    };
    for (const quiet_case& c : cases) {
        const std::string name =
            std::string(c.display) + " scale " + c.scale + " " + testing::PrintToString(c.answer);
        pty_session run({file}, {{"RUVEL_DISPLAY", c.display}, {"RUVEL_SCALE", c.scale}});
        ASSERT_GE(run.wait_for_output("\x1b[c"), 0) << name << ": the query";
        run.type("a" + c.answer);
        ASSERT_GE(run.wait_for_output("\x1b[?25h"), 0) << name << ": a page is shown";
        EXPECT_EQ(run.wait_for_exit(), 'a') << name << ": the key typed before the answer";
        EXPECT_EQ(run.output().find("\x1b[?2;1;0S"), std::string::npos) << name;
        EXPECT_EQ(run.output().find("\x1bP") != std::string::npos, c.sixel) << name;
    }
}

// Before the first picture the rows of the page's area are blanked, and only those: where the
// picture doesn't fill its last row, the strip under it shows no old text.
TEST(display_detection, the_page_area_is_blanked_before_the_first_picture) {
    temp_dir dir;
    const std::string file = dir.file("one.txt", "one line\r\n");
    for (const char* display : {"sixel", "kitty"}) {
        pty_run run(file, display);
        ASSERT_GE(run.wait_for_output("\x1b\\"), 0) << display;
        run.type("q");
        EXPECT_EQ(run.wait_for_exit(), 'q') << display;
        const std::string& out = run.output();
        // After the start-up round trip, which ends with the device attributes.
        const std::size_t asked = out.find("\x1b[c");
        ASSERT_NE(asked, std::string::npos) << display;
        const std::string before = out.substr(asked + 3, out.find("\x1b[?25l") - asked - 3);
        // No window size on this terminal: 24 rows of 16 pixels, so 15 rows for the picture.
        // (The terminal's output processing makes each line feed CR LF.)
        std::string want = "\r";
        for (int i = 0; i < 16; ++i) want += "\r\n";
        want += "\x1b[15A";
        // kitty drops blank rows above the cursor when it rewraps at a resize: each row there
        // also holds a space, under the picture.
        const bool kitty = std::string(display) == "kitty";
        for (int i = 0; i < 15; ++i) want += kitty ? "\x1b[2K \r\r\n" : "\x1b[2K\r\n";
        EXPECT_EQ(testing::PrintToString(before), testing::PrintToString(want)) << display;
        EXPECT_EQ(out.find("\x1b[J"), std::string::npos) << display;
        EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << display;
    }
}

}  // namespace
