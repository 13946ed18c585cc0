/*
 * Starts the program under test in a child process with a controlled environment, descriptors,
 * limits and directory, then feeds its input and gathers its output until both output pipes end.
 * Everything exec needs is built before the fork; the child then only rearranges itself and execs,
 * while the parent runs one poll loop over the pipes and reaps the child. The same test for
 * cleared variables serves the child's environment and the calling process's own. Scratch
 * directories for such runs live as long as their object.
 */
#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

bool is_cleared_variable(const char* entry) {
    if (std::strncmp(entry, "RUVEL_", 6) == 0) return true;
    // The names carry their "=", so these match whole names: TMUX=... is cleared, TMUX_PANE=...
    // stays.
    for (const char* name :
         {"TMUX=", "STY=", "KITTY_WINDOW_ID=", "TERM_PROGRAM=", "KONSOLE_VERSION="}) {
        if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
    }
    return false;
}

void clear_variables() {
    // Names are collected first because unsetenv may shift the entries of environ during the walk.
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
        if (is_cleared_variable(*e)) names.emplace_back(*e, std::strcspn(*e, "="));
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
}

run_result run_ruvel(const run_options& opts) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        if (is_cleared_variable(*e)) continue;
        // A variable the run sets is the run's alone: the first of two would win.
        const bool overridden = std::any_of(opts.env.begin(), opts.env.end(), [&](const auto& v) {
            // The "=" check keeps longer names: setting TERM drops TERM=xterm but not TERMINFO=/x.
            return std::strncmp(*e, v.first.c_str(), v.first.size()) == 0 &&
                   (*e)[v.first.size()] == '=';
        });
        if (!overridden) env_strings.emplace_back(*e);
    }
    // These skip the filter, so a test can still set a RUVEL_ variable itself.
    for (const auto& [name, value] : opts.env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    // Pointers are taken only once env_strings is complete, since its growth would move the
    // strings.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> wrapper = opts.wrapper;
    for (auto& w : wrapper) argv.push_back(w.data());
    std::string program = RUVEL_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> args = opts.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it, not as this test ignores it
        if (opts.no_terminal) ::setsid();
        if (opts.stdin_path.empty()) {
            ::dup2(in[0], 0);
        } else {
            const int fd = ::open(opts.stdin_path.c_str(), O_RDWR);
            if (fd < 0) ::_exit(127);
            ::dup2(fd, 0);
            ::close(fd);
        }
        if (opts.close_stdout) {
            ::close(1);
        } else if (opts.broken_stdout) {
            // With its read end closed, this pipe makes the child's first write raise SIGPIPE or
            // fail with EPIPE.
            int unread[2];
            if (::pipe(unread) != 0) ::_exit(127);
            ::dup2(unread[1], 1);
            ::close(unread[0]);
            ::close(unread[1]);
        } else if (!opts.stdout_path.empty()) {
            const int fd = ::open(opts.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
        } else {
            ::dup2(out[1], 1);
        }
        ::dup2(err[1], 2);
        // A write end of its own input left open here would keep the child from ever seeing end of
        // input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        if (opts.close_stdin) ::close(0);
        if (opts.close_stderr) ::close(2);
        for (const auto& [resource, value] : opts.limits) {
            const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (::setrlimit(resource, &limit) != 0) ::_exit(127);
        }
        // Changing directory after the redirections keeps relative stdin_path and stdout_path
        // relative to the test's directory.
        if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(127);
        // Set before execvp, which hands environ to the new program and searches its PATH.
        environ = envp.data();
        ::execvp(argv[0], argv.data());  // a wrapper is found on PATH
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::signal(SIGPIPE, SIG_IGN);
    run_result result;
    std::size_t written = 0;
    int to_child = in[1];
    if (opts.keys.empty()) {
        ::close(to_child);
        to_child = -1;
    }
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
        if (::poll(fds, to_child >= 0 ? 3 : 2, 60000) <= 0) break;  // a run never takes a minute
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts too: read still returns what is buffered, then 0 marks the end.
            if (fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            } else {
                (i == 0 ? out_open : err_open) = false;
            }
        }
        if (to_child >= 0 && fds[2].revents != 0) {
            const ssize_t n =
                ::write(to_child, opts.keys.data() + written, opts.keys.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A child that stops reading makes write fail, as SIGPIPE is ignored; the remaining
            // keys are dropped.
            if (n <= 0 || written == opts.keys.size()) {
                ::close(to_child);
                to_child = -1;
            }
        }
    }
    if (to_child >= 0) ::close(to_child);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    // A stream still open means poll timed out or failed, so the child is killed lest waitpid
    // block.
    if (out_open || err_open) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // SIGKILL (9) gives 137; 127 also reports a failed setup step or exec.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruvel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    // Restores access a test may have removed from the directory, which would block deletion;
    // errors are ignored.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::string temp_dir::file(const std::string& name, const std::string& contents) const {
    const std::string full = path + "/" + name;
    std::ofstream(full, std::ios::binary) << contents;
    return full;
}

// A file that can't be opened reads as an empty string.
std::string temp_dir::read(const std::string& name) const {
    std::ifstream in(path + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
