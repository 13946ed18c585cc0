// Standard output as scripts and pipes see it: the grid's rows when it isn't a terminal, a
// write that fails, standard input as the file, the names after the first, the hint's command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pty_session.h"
#include "tests/support/run_binary.h"
#include "tests/support/within_a_minute.h"

namespace {

// A file that shows each way a row is laid out, and the rows the screen shows for it, written
// from the rules: a line is a row; a line longer than 80 columns wraps after the 80th, also on
// the last row, where it scrolls without a pause; a line of exactly 80 leaves a blank row after
// it; a carriage return blanks the row's tail and writes over it from column 0; a line feed
// keeps the column, but on the last row its scroll leaves the cursor at column 0; a double-byte
// character takes two columns; the last line needs no line end.
struct laid_out {
    std::string file, rows;
};

laid_out rows_fixture() {
    laid_out f;
    f.file += "ab\ncd\r\n";  // the line feed keeps the column: cd starts where b ended
    f.rows += "ab\n  cd\n";
    for (int i = 1; i <= 20; ++i) {
        f.file += "row " + std::to_string(i) + "\r\n";
        f.rows += "row " + std::to_string(i) + "\n";
    }
    f.file += std::string(200, 'x') + "\r\n";
    f.rows +=
        std::string(80, 'x') + "\n" + std::string(80, 'x') + "\n" + std::string(40, 'x') + "\n";
    f.file += "abc\rZ\r\n";
    f.rows += "Z\n";
    f.file += std::string(80, 'y') + "\r\n";
    f.rows += std::string(80, 'y') + "\n\n";
    f.file += "ef\ngh\r\n";  // on the last row the line feed scrolls, to column 0
    f.rows += "ef\ngh\n";
    f.file += "\x91\x53\x8a\x70 kanji\r\n";  // 全角 in Shift JIS
    f.rows += "\xe5\x85\xa8\xe8\xa7\x92 kanji\n";
    for (int i = 1; i <= 16; ++i) {
        f.file += "tail " + std::to_string(i) + "\r\n";
        f.rows += "tail " + std::to_string(i) + "\n";
    }
    f.file += "end";
    f.rows += "end\n";
    return f;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads fd to its end, for at most a minute.
std::string read_to_end(int fd) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    while (::poll(&p, 1, pty_session::a_minute_ms) > 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(filter, a_file_or_a_pipe_gets_the_grids_rows_each_once_and_no_key_is_read) {
    const laid_out f = rows_fixture();
    temp_dir dir;
    const std::string file = dir.file("f.txt", f.file);
    for (const bool to_pipe : {false, true}) {
        SCOPED_TRACE(to_pipe ? "a pipe" : "a file");
        int out[2] = {-1, -1};
        const std::string out_path = dir.path + "/out.txt";
        if (to_pipe) {
            ASSERT_EQ(::pipe(out), 0);
        } else {
            out[1] = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(out[1], 0);
        }
        {
            // Standard input the terminal, on which nothing is typed: the run ends by itself.
            pty_session run({file}, {}, {.stdout_fd = out[1], .size = nullptr, .stdin_path = ""});
            EXPECT_EQ(run.wait_for_exit(), 0) << "the end of the file, with no key";
            EXPECT_EQ(run.output(), "") << "nothing on the terminal";
            EXPECT_TRUE(same_settings(run.after(), run.before())) << "the terminal untouched";
        }
        ::close(out[1]);
        const std::string got = to_pipe ? read_to_end(out[0]) : dir.read("out.txt");
        if (to_pipe) ::close(out[0]);
        EXPECT_EQ(got, f.rows);
    }
    // RUVEL_DISPLAY=auto is the default: the same rows through a pipe, keys or none.
    run_options opts;
    opts.args = {file};
    opts.env = {{"RUVEL_DISPLAY", "auto"}};
    opts.keys = "q";
    const run_result r = run_ruvel(opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, f.rows);
    EXPECT_EQ(r.err, "");
}

TEST(filter, keys_typed_meanwhile_are_left_for_the_pager) {
    // `ruvel f | less`: less reads the terminal, ruvel never does. A key typed before a pause
    // stays unread past it (the pause's row comes through the pipe), and the terminal is as
    // it was.
    temp_dir dir;
    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pty_session run({fifo}, {}, {.stdout_fd = out[1], .size = nullptr, .stdin_path = ""});
    ::close(out[1]);
    run.type("q\r");  // a whole line, which the cooked terminal then counts as unread
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    std::string text, rows;
    for (int i = 1; i <= 20; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
        rows += "line " + std::to_string(i) + "\n";
    }
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string got;
    char buf[4096];
    pollfd p{out[0], POLLIN, 0};
    while (got.find("line 6\n") == std::string::npos && ::poll(&p, 1, 60000) > 0) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(got.find("line 6\n"), std::string::npos) << "rows past the first pause: " << got;
    EXPECT_EQ(run.unread_input(), 2) << "the line typed is the pager's";
    EXPECT_TRUE(same_settings(run.after(), run.before()));
    ::close(writer);
    EXPECT_EQ(run.wait_for_exit(), 0);
    EXPECT_EQ(got + read_to_end(out[0]), rows);
    ::close(out[0]);
}

TEST(filter, the_rows_of_a_short_file_and_of_an_empty_one) {
    temp_dir dir;
    struct short_case {
        std::string file, rows;
    };
    for (const short_case& c :
         {short_case{"", ""}, short_case{"one\r\n", "one\n"}, short_case{"a\r\n\r\nb", "a\n\nb\n"},
          short_case{"a\r\n\r\n\r\n", "a\n"}}) {
        run_options opts;
        opts.args = {dir.file("short.txt", c.file)};
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 0) << c.file;
        EXPECT_EQ(r.out, c.rows) << "down to the last row that shows anything: " << c.file;
    }
}

TEST(filter, its_page_images_are_those_of_a_space_at_every_pause) {
    // The sample's pages and a long line's wraps, each page image byte for byte as a run that
    // answers every pause with a space, the end wait too, writes it.
    temp_dir dir;
    std::string text = file_bytes(std::string(RUVEL_SOURCE_DIR) + "/samples/sample.txt");
    text += std::string(3000, 'w') + "\r\n";
    const std::string file = dir.file("f.txt", text);
    temp_dir filtered, spaced;
    run_options filter;
    filter.args = {file};
    filter.env = {{"RUVEL_SNAPSHOT", filtered.path}};
    EXPECT_EQ(run_ruvel(filter).status, 0);
    run_options keys = filter;
    keys.env = {{"RUVEL_SNAPSHOT", spaced.path}, {"RUVEL_DISPLAY", "none"}};
    keys.keys = std::string(100, ' ');
    EXPECT_EQ(run_ruvel(keys).status, ' ');
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(spaced.path))
        names.push_back(entry.path().filename().string());
    ASSERT_GT(names.size(), 2u);
    for (const std::string& name : names) {
        EXPECT_EQ(filtered.read(name), spaced.read(name)) << name;
    }
    EXPECT_EQ(static_cast<std::size_t>(
                  std::distance(std::filesystem::directory_iterator(filtered.path), {})),
              names.size());
}

TEST(filter, head_ends_it_within_a_second_of_its_exit) {
    // ruvel /dev/urandom | head -1: an input without end, so only head's going can end it.
    int pipe_fds[2], head_out[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_EQ(::pipe(head_out), 0);
    const pid_t ruvel = ::fork();
    if (ruvel == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(pipe_fds[1], 1);
        for (int fd : {pipe_fds[0], pipe_fds[1], head_out[0], head_out[1]}) ::close(fd);
        clear_variables();
        ::execl(RUVEL_BINARY, RUVEL_BINARY, "/dev/urandom", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const pid_t head = ::fork();
    if (head == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(pipe_fds[0], 0);
        ::dup2(head_out[1], 1);
        for (int fd : {pipe_fds[0], pipe_fds[1], head_out[0], head_out[1]}) ::close(fd);
        ::execlp("head", "head", "-1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int fd : {pipe_fds[0], pipe_fds[1], head_out[1]}) ::close(fd);
    int head_status = 0;
    ASSERT_EQ(::waitpid(head, &head_status, 0), head);
    const auto head_gone = std::chrono::steady_clock::now();
    EXPECT_TRUE(WIFEXITED(head_status) && WEXITSTATUS(head_status) == 0);
    EXPECT_EQ(read_to_end(head_out[0]).back(), '\n') << "head's one line";
    ::close(head_out[0]);
    int status = 0;
    const bool ended = within_a_minute([&] { return ::waitpid(ruvel, &status, WNOHANG) == ruvel; });
    const auto took = std::chrono::steady_clock::now() - head_gone;
    if (!ended) {
        ::kill(ruvel, SIGKILL);
        ::waitpid(ruvel, &status, 0);
    }
    ASSERT_TRUE(ended) << "ruvel reads on after head has gone";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "as cat ends: " << status;
    EXPECT_LT(took, std::chrono::seconds(1));
}

TEST(filter, a_full_non_blocking_pipe_is_waited_for_not_failed) {
    // A pipe that another program set non-blocking (the flag is its open file's, shared) says
    // EAGAIN when full: the rows wait for room, and come whole.
    temp_dir dir;
    std::string text, rows;
    for (int i = 0; i < 20000; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
        rows += "line " + std::to_string(i) + "\n";
    }
    const std::string file = dir.file("f.txt", text);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        clear_variables();
        ::execl(RUVEL_BINARY, RUVEL_BINARY, file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // Nothing is read until the pipe is full and ruvel waits for room (or has ended).
    const int capacity = ::fcntl(out[0], F_GETPIPE_SZ);
    const auto state = [&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field, name, state_field;
        stat >> pid_field >> name >> state_field;
        return state_field;
    };
    EXPECT_TRUE(within_a_minute([&] {
        int held = 0;
        const std::string now = state();
        return now == "Z" ||
               (now == "S" && ::ioctl(out[0], FIONREAD, &held) == 0 && held >= capacity / 2);
    }));
    const std::string got = read_to_end(out[0]);
    EXPECT_TRUE(got == rows) << got.size() << " bytes of " << rows.size();
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A tmpfs of 64 KiB, for standard output to fill: mounted where the test may (as root, also
// inside a chroot), else in a mount namespace of its own, around the run (wrap).
struct small_disk {
    temp_dir dir;
    bool mounted = false;
    small_disk() { mounted = ::mount("ruvel-test", dir.path.c_str(), "tmpfs", 0, "size=64k") == 0; }
    ~small_disk() {
        if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
    }
    // Has opts write standard output into a file on the disk. False where there is none.
    bool wrap(run_options& opts) const {
        if (mounted) {
            opts.stdout_path = dir.path + "/out.txt";
            return true;
        }
        const char* script =
            "mount -t tmpfs -o size=64k ruvel-test \"$1\" || exit 77; out=$1/out.txt; shift;"
            " exec \"$@\" >\"$out\"";
        run_options probe;
        probe.wrapper = {"unshare", "-rm", "sh", "-c", script, "sh", dir.path, "true"};
        if (run_ruvel(probe).status != 0) return false;
        opts.wrapper = {"unshare", "-rm", "sh", "-c", script, "sh", dir.path};
        return true;
    }
};

TEST(failed_writes, end_the_run_on_every_output_for_every_display) {
    // A file much larger than the small disk, for the filter; the displays fail at their first
    // show, before any key is read.
    temp_dir dir;
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\r\n";
    const std::string file = dir.file("big.txt", big);
    const small_disk disk;
    struct output_case {
        const char* name;
        int status;
        const char* said;  // after "ruvel: standard output: "; null for nothing said
    };
    const output_case outputs[] = {
        {"/dev/full", 1, "No space left on device"},
        {"closed", 1, "Bad file descriptor"},
        {"a pipe whose reader has gone", 128 + SIGPIPE, nullptr},
        {"a full small disk", 1, "No space left on device"},
    };
    for (const char* display : {"auto", "text", "sixel", "kitty"}) {
        for (const output_case& c : outputs) {
            SCOPED_TRACE(std::string(display) + ", " + c.name);
            run_options opts;
            opts.args = {c.status == 1 ? file : "/dev/urandom"};
            opts.env = {{"RUVEL_DISPLAY", display}, {"TERM", "xterm"}};
            // Keys for every page, so that a display fills the small disk before they run out.
            opts.keys = std::string(2000, ' ');
            if (c.name == std::string("/dev/full")) opts.stdout_path = "/dev/full";
            if (c.name == std::string("closed")) opts.close_stdout = true;
            if (c.status != 1) opts.broken_stdout = true;
            if (c.name == std::string("a full small disk") && !disk.wrap(opts)) {
                std::fprintf(stderr, "skipped: a full small disk, no tmpfs to mount\n");
                continue;
            }
            const run_result r = run_ruvel(opts);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.err, c.said == nullptr
                                 ? std::string()
                                 : "ruvel: standard output: " + std::string(c.said) + "\n");
        }
    }
}

TEST(command_line, a_dash_is_standard_input_and_dot_slash_dash_the_file_of_that_name) {
    temp_dir dir;
    dir.file("-", "the file named dash\r\n");
    struct dash_case {
        const char* name;
        const char* rows;
    };
    for (const dash_case& c :
         {dash_case{"-", "from standard input\n"}, dash_case{"/dev/stdin", "from standard input\n"},
          dash_case{"./-", "the file named dash\n"}}) {
        run_options opts;
        opts.args = {c.name};
        opts.cwd = dir.path;
        opts.keys = "from standard input\r\n";
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, c.rows) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(command_line, the_names_after_the_first_are_not_shown_and_said_so) {
    temp_dir dir;
    const std::string a = dir.file("a.txt", "first\r\n");
    const std::string b = dir.file("b.txt", "second\r\n");
    struct names_case {
        std::vector<std::string> args;
        std::string said;
    };
    const std::string only = "ruvel: only the first file is shown, " + a + "; not ";
    for (const names_case& c : {names_case{{a, b}, only + b + "\n"},
                                names_case{{a, b, b, "missing"}, only + b + " and 2 more\n"}}) {
        run_options opts;
        opts.args = c.args;
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "first\n");
        EXPECT_EQ(r.err, c.said);
    }
}

// The word after the hint's last "ruvel ", as bash takes it when the line is pasted.
std::string pasted_word(const std::string& hint) {
    const std::size_t at = hint.rfind("ruvel ");
    if (at == std::string::npos) return "";
    std::string word = hint.substr(at + 6);
    if (!word.empty() && word.back() == '\n') word.pop_back();
    run_options bash;
    bash.wrapper = {"bash", "-c", "printf %s " + word, "--"};
    // bash runs with ruvel's path as $1 and nothing uses it: the command is the printf alone.
    return run_ruvel(bash).out;
}

TEST(command_line, the_hints_command_names_the_very_file_when_pasted) {
    temp_dir dir;
    const char* names[] = {
        "plain.txt",
        "it's here.txt",
        "\xe6\x97\xa5\xe6\x9c\xac.txt",  // 日本, as it is
        "esc\x1b[31mred.txt",
        "tab\tand\nnew line.txt",
        "right\xe2\x80\xaeto left.txt",  // U+202E
        "isolate\xe2\x81\xa6x.txt",      // U+2066
        "back\\slash and quote' \x7f.txt",
        "not utf-8 \xff\x83.txt",
        "-dash.txt",
        "--help",
    };
    // In a UTF-8 locale and in C, where every byte 0x80-0x9F of a message is shown as \xNN.
    for (const char* locale : {"C.UTF-8", "C"}) {
        for (const std::string name : names) {
            SCOPED_TRACE(std::string(locale) + ": " + name);
            dir.file(name, "\xe3\x81\x82 utf-8 with LF\n");
            run_options opts;
            opts.args = {name, "extra"};  // --help alone would be the usage
            opts.env = {{"RUVEL_DISPLAY", "none"}, {"LC_ALL", locale}};
            opts.cwd = dir.path;
            const run_result r = run_ruvel(opts);
            std::istringstream lines(r.err);
            std::string line, hint;
            while (std::getline(lines, line)) {
                if (line.find("only the first file") == std::string::npos) hint = line;
            }
            ASSERT_NE(hint, "") << r.err;
            for (const char* control : {"\x1b", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
                EXPECT_EQ(hint.find(control), std::string::npos) << "nothing acts on the line";
            }
            EXPECT_EQ(pasted_word(hint), name[0] == '-' ? "./" + name : name) << hint;
        }
    }
}

}  // namespace
