/*
 * Starts ruvel in a child process on a new pseudo-terminal and lets the test watch it from the
 * parent. The parent keeps both sides open: it types and reads through the master, and looks at
 * settings and unread input through the slave. What ruvel writes collects in output_ whenever
 * drain runs, which the waits for exit and for output do on each round.
 */
#include "tests/support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/run_binary.h"

pty_session::pty_session(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         const pty_options& options) {
    // The settings are saved before the fork, so before_ can't already show a change made by
    // ruvel.
    if (::openpty(&master_, &slave_, nullptr, nullptr, options.size) != 0) std::abort();
    ::tcgetattr(slave_, &before_);
    pid_ = ::fork();
    // The parent leaves here; the rest runs in the child and ends in execv or in _exit(127), which
    // a test sees as exit status 127.
    if (pid_ != 0) return;
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    // All three descriptors go to the terminal first, so that the options then replace just the
    // ones they name.
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave_, fd);
    if (options.stdout_fd >= 0) ::dup2(options.stdout_fd, 1);
    if (!options.stdin_path.empty()) {
        const int in = ::open(options.stdin_path.c_str(), O_RDONLY);
        if (in < 0) ::_exit(127);
        ::dup2(in, 0);
        ::close(in);
    }
    ::close(master_);
    ::close(slave_);
    clear_variables();
    ::setenv("TERM", "xterm-256color", 1);
    // Applied last, so env can change or remove even TERM.
    for (const auto& [name, value] : env) {
        if (value.empty()) {
            ::unsetenv(name.c_str());
        } else {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    std::vector<char*> argv{const_cast<char*>(RUVEL_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(RUVEL_BINARY, argv.data());
    ::_exit(127);
}

pty_session::~pty_session() {
    // Once reaped, the process number may belong to another process and must not be signalled.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
}

bool pty_session::wait_for_raw_mode(termios& now) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_minute_ms);
    do {
        ::tcgetattr(slave_, &now);
        // Leaving canonical mode is taken as the sign of raw mode.
        if ((now.c_lflag & ICANON) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

void pty_session::type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        std::abort();
}

int pty_session::wait_for_exit(int timeout_ms) {
    // By the clock, not by counting sleeps: on a loaded machine each sleep takes longer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Draining on each round keeps ruvel from blocking on a full terminal and so never ending.
        drain();
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            // A death by SIGKILL, signal 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int pty_session::wait_for_output(const std::string& text, int timeout_ms) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        drain();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        // Searches everything since the start, so text that came before the call is found at once.
        // It is checked before the deadline, so late text still counts.
        if (output_.find(text) != std::string::npos) return static_cast<int>(waited);
        if (waited > timeout_ms) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void pty_session::signal(int sig) { ::kill(pid_, sig); }

termios pty_session::after() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

int pty_session::unread_input() const {
    int n = -1;
    ::ioctl(slave_, FIONREAD, &n);
    return n;
}

void pty_session::restore_settings() const { ::tcsetattr(slave_, TCSANOW, &before_); }

const std::string& pty_session::output() {
    drain();
    return output_;
}

void pty_session::drain() {
    if (!reading_) return;
    pollfd p{master_, POLLIN, 0};
    char buf[4096];
    // A timeout of 0 makes poll return at once, so drain takes what is there and never waits.
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        output_.append(buf, static_cast<std::size_t>(n));
    }
}

bool same_settings(const termios& a, const termios& b) {
    // Compares the flags and control characters; line speeds are left out.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
