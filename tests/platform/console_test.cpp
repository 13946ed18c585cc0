// The console's terminal path, through a real pseudo-terminal: raw mode, the keys as a PC
// delivers them, and the terminal's settings given back, also when a signal ends the run.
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
#include <utility>

#include "tests/support/pty_session.h"
#include "tests/support/run_binary.h"
#include "tests/support/within_a_minute.h"

namespace {

TEST(console_terminal, raw_mode_while_viewing) {
    temp_dir dir;
    pty_run run(dir.file("empty.txt", ""));
    termios raw{};
    ASSERT_TRUE(run.wait_for_raw_mode(raw));
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | INLCR | IGNCR | IXON), 0u);
    run.type("q");
    EXPECT_EQ(run.wait_for_exit(), 'q');
    EXPECT_TRUE(same_settings(run.after(), run.before()));
    EXPECT_EQ(run.output(), "") << "no echo, and nothing else written";
}

TEST(console_terminal, keys_arrive_as_a_pc_delivers_them) {
    temp_dir dir;
    // An empty file: the end wait's key is the exit status. Fifteen lines: the first read is
    // the pause, the second the end wait, so an extended key's 0 answers the pause and its scan
    // code becomes the status.
    const std::string empty = dir.file("empty.txt", "");
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "line\r\n";
    const std::string page = dir.file("fifteen.txt", fifteen);
    struct key_case {
        std::string file, keys;
        int status;
    };
    const key_case cases[] = {
        {empty, "\r", 13},        {empty, "\x03", 3},       {empty, "\x1a", 26},
        {empty, "\x1c", 28},      {empty, "\x1b", 27},      {page, "\x1bx", 0x2D},
        {page, "\x1b[A", 0x48},   {page, "\x1b[B", 0x50},   {page, "\x1bOC", 0x4D},
        {page, "\x1b[D", 0x4B},   {page, "\x1b[H", 0x47},   {page, "\x1b[4~", 0x4F},
        {page, "\x1b[5~", 0x49},  {page, "\x1b[6~", 0x51},  {page, "\x1b[2~", 0x52},
        {page, "\x1b[3~", 0x53},  {page, "\x1bOP", 0x3B},   {page, "\x1b[15~", 0x3F},
        {page, "\x1b[21~", 0x44}, {page, "\x1b[24~", 0x86}, {page, "\x1b[1;5A", 0x48},
        {page, "\x1b[[A", 0x3B},  {page, "\x1b[99~z", 'z'},
    };
    for (const key_case& c : cases) {
        pty_run run(c.file);
        termios raw{};
        ASSERT_TRUE(run.wait_for_raw_mode(raw));
        run.type(c.keys);
        EXPECT_EQ(run.wait_for_exit(), c.status) << "keys " << testing::PrintToString(c.keys);
        EXPECT_TRUE(same_settings(run.after(), run.before()));
    }
}

// A key is read whole: what the run didn't take of it never reaches the shell, nor do keys
// typed ahead.
TEST(console_terminal, nothing_of_a_key_is_left_for_the_shell) {
    temp_dir dir;
    const std::string empty = dir.file("empty.txt", "");
    struct key_case {
        const char* name;
        std::string keys;
        int status;  // the first key byte ends the end wait
    };
    const key_case cases[] = {
        {"あ, two Shift JIS bytes", "\xe3\x81\x82", 0x82},
        {"半角ｱ, one byte", "\xef\xbd\xb1", 0xB1},
        {"é, no Shift JIS form", "\xc3\xa9", '?'},
        {"an arrow", "\x1b[A", 0},
        {"Alt+x", "\x1bx", 0},
        {"keys typed ahead", "qwerty\r", 'q'},
    };
    for (const key_case& c : cases) {
        pty_run run(empty);
        termios raw{};
        ASSERT_TRUE(run.wait_for_raw_mode(raw));
        run.type(c.keys);
        EXPECT_EQ(run.wait_for_exit(), c.status) << c.name;
        EXPECT_EQ(run.unread_input(), 0) << c.name << ": left for the shell";
        EXPECT_TRUE(same_settings(run.after(), run.before())) << c.name;
    }
}

TEST(console_terminal, settings_come_back_after_a_signal_at_a_pause) {
    temp_dir dir;
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "line\r\n";
    const std::string file = dir.file("forty.txt", forty);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        pty_run run(file);
        termios raw{};
        ASSERT_TRUE(run.wait_for_raw_mode(raw));
        run.signal(sig);
        EXPECT_EQ(run.wait_for_exit(), 128 + sig) << strsignal(sig);
        EXPECT_TRUE(same_settings(run.after(), run.before())) << strsignal(sig);
    }
}

// The process's state letter in /proc: 'T' when stopped.
char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    const auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() ? all[close + 2] : '?';
}

TEST(console_terminal, a_stop_gives_the_terminal_back_and_continuing_redraws_in_raw_mode) {
    temp_dir dir;
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "line\r\n";
    pty_run run(dir.file("forty.txt", forty), "text");
    termios raw{};
    ASSERT_TRUE(run.wait_for_raw_mode(raw));
    ASSERT_GE(run.wait_for_output("\x1b[?25h"), 0) << "the first page";
    run.signal(SIGTSTP);
    EXPECT_TRUE(within_a_minute([&] { return process_state(run.pid()) == 'T'; })) << "stopped";
    EXPECT_TRUE(same_settings(run.after(), run.before()))
        << "the terminal given back while stopped";
    const std::size_t before_continue = run.output().size();
    run.signal(SIGCONT);
    ASSERT_TRUE(run.wait_for_raw_mode(raw));
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u) << "raw again";
    within_a_minute(
        [&] { return run.output().find("line", before_continue) != std::string::npos; });
    EXPECT_NE(run.output().find("line", before_continue), std::string::npos)
        << "the page drawn again";
    run.type("\x1a");  // Ctrl-Z at a pause is a key: the next 15 lines
    run.type("\x03");
    EXPECT_EQ(run.wait_for_exit(), 0) << "Ctrl-C at the next pause, not a signal";
    EXPECT_TRUE(same_settings(run.after(), run.before()));
}

TEST(console_terminal, the_page_is_drawn_again_only_after_a_stop_in_which_the_terminal_was_taken) {
    // The first page shows lines 01-15, the next 16-30. Text mode writes a row only when it
    // changed, so "line 01" comes again only if the whole page is drawn again.
    temp_dir dir;
    std::string forty;
    for (int i = 1; i <= 40; ++i)
        forty += "line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    const std::string file = dir.file("forty.txt", forty);
    struct stop_case {
        const char* name;
        int stop;                   // 0: none
        bool shell_takes_terminal;  // while stopped, the terminal's settings put back
        int pages_of_line_01;
    };
    for (const stop_case c :
         {stop_case{"SIGCONT alone", 0, false, 1},
          stop_case{"SIGSTOP and SIGCONT, the terminal untouched", SIGSTOP, false, 1},
          stop_case{"SIGSTOP, the shell has the terminal, SIGCONT", SIGSTOP, true, 2},
          stop_case{"SIGTSTP and SIGCONT", SIGTSTP, false, 2}}) {
        pty_run run(file, "text");
        termios raw{};
        ASSERT_TRUE(run.wait_for_raw_mode(raw)) << c.name;
        ASSERT_GE(run.wait_for_output("line 15"), 0) << c.name << ": the first page";
        if (c.stop != 0) {
            run.signal(c.stop);
            EXPECT_TRUE(within_a_minute([&] { return process_state(run.pid()) == 'T'; })) << c.name;
            if (c.shell_takes_terminal) run.restore_settings();
        }
        run.signal(SIGCONT);
        ASSERT_TRUE(within_a_minute([&] { return process_state(run.pid()) != 'T'; })) << c.name;
        ASSERT_TRUE(run.wait_for_raw_mode(raw)) << c.name << ": raw again";
        run.type(" ");
        ASSERT_GE(run.wait_for_output("line 30"), 0) << c.name << ": the next page";
        const std::string& out = run.output();
        int count = 0;
        for (auto at = out.find("line 01"); at != std::string::npos;
             at = out.find("line 01", at + 1))
            ++count;
        EXPECT_EQ(count, c.pages_of_line_01) << c.name;
        run.type("\x03");
        EXPECT_EQ(run.wait_for_exit(), 0) << c.name;
        EXPECT_TRUE(same_settings(run.after(), run.before())) << c.name;
    }
}

TEST(console_terminal, when_the_file_is_standard_input_keys_come_from_the_terminal) {
    // `iconv ... | ruvel /dev/stdin`: the pipe is the file, and keys are typed at the terminal.
    temp_dir dir;
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "line\r\n";
    const std::string file = dir.file("forty.txt", forty);
    const std::string fifo = dir.path + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // "-" is standard input, as /dev/stdin is.
    for (const auto& [name, piped] : {std::pair{"/dev/stdin", false}, std::pair{"/dev/stdin", true},
                                      std::pair{"-", false}, std::pair{"-", true}}) {
        std::thread writer;
        if (piped) {
            writer = std::thread([&] {
                const int fd = ::open(fifo.c_str(), O_WRONLY);
                if (fd >= 0 && ::write(fd, forty.data(), forty.size()) > 0) ::close(fd);
            });
        }
        pty_session run({name}, {{"RUVEL_DISPLAY", "none"}}, {.stdin_path = piped ? fifo : file});
        termios raw{};
        EXPECT_TRUE(run.wait_for_raw_mode(raw)) << "the terminal's keys, raw";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(run.wait_for_exit(0), -1) << "waiting at the first pause for a typed key";
        run.type(" ");
        run.type("\x03");
        EXPECT_EQ(run.wait_for_exit(), 0) << "a page on, then Ctrl-C";
        EXPECT_TRUE(same_settings(run.after(), run.before()));
        if (writer.joinable()) writer.join();
    }
    // Without a controlling terminal, the keys still come from standard input.
    run_options opts;
    opts.args = {"/dev/stdin"};
    opts.env = {{"RUVEL_DISPLAY", "none"}};
    opts.keys = forty;
    opts.no_terminal = true;
    EXPECT_EQ(run_ruvel(opts).status, 4) << "the keys ran out at the first pause";
}

TEST(console_terminal, nothing_but_the_message_for_the_usage_line_and_an_open_failure) {
    for (const std::string& file : {std::string(), std::string("/nonexistent/ruvel.txt")}) {
        pty_run run(file, "");
        const int status = run.wait_for_exit();
        // The reason follows on standard error, the same terminal here.
        EXPECT_EQ(run.output(), file.empty() ? "ruvel <file name>\r\n"
                                             : " " + file + " can't open\r\nruvel: " + file +
                                                   ": No such file or directory\r\n")
            << "no escape sequence, no query";
        EXPECT_EQ(status, file.empty() ? 10 : static_cast<int>(file.size() + 13));
        EXPECT_TRUE(same_settings(run.after(), run.before()));
    }
}

}  // namespace
