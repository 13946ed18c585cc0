// One handler for the signals that end the process, and atexit, running the registered steps.
#include "platform/machine/exit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/messages.h"

namespace {

constexpr int most_steps = 8;
void (*steps[most_steps])() = {};
int step_count = 0;
std::atomic<bool> steps_run{false};

// Every signal whose default action ends the process, but KILL (it can't be caught), PIPE and XFSZ
// (ignored: a write to a pipe nobody reads, or past the file-size limit, fails and says so), and
// the real-time ones besides.
constexpr int sent_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGABRT,   SIGUSR1, SIGUSR2, SIGALRM,
                                SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

const void* bus_error_begin = nullptr;
std::size_t bus_error_size = 0;
const char* bus_error_line = nullptr;
std::size_t bus_error_length = 0;

// Set by end_with_status, for the signal it sends itself.
std::atomic<int> ending_status{-1};
int status_signal() { return SIGRTMAX; }

void (*before_stop_step)() = nullptr;
void (*after_continue_step)(bool) = nullptr;
volatile sig_atomic_t stopped_by_us = 0;  // SIGTSTP's handler has stopped the process

void on_continue(int) {
    const int saved_errno = errno;
    const bool ours = stopped_by_us != 0;
    stopped_by_us = 0;
    if (after_continue_step != nullptr) after_continue_step(ours);
    errno = saved_errno;
}

void on_stop(int) {
    const int saved_errno = errno;
    if (before_stop_step != nullptr) before_stop_step();
    stopped_by_us = 1;
    // SIGSTOP, not SIGTSTP again: a stop signal's default action is dropped for a process
    // group with no parent to continue it, and the terminal is given back already.
    ::raise(SIGSTOP);
    // Continued: SIGCONT's handler has run, unless the signal came some other way.
    if (stopped_by_us != 0) {
        stopped_by_us = 0;
        if (after_continue_step != nullptr) after_continue_step(true);
    }
    errno = saved_errno;
}

// Runs the steps once. When end_with_status asked for an ending, the process then exits with
// its status, also when the steps were already under way at exit() as it asked.
void run_steps() {
    if (steps_run.exchange(true)) return;
    for (int i = step_count - 1; i >= 0; --i) steps[i]();
    if (const int status = ending_status.load(); status >= 0) ::_exit(status);
}

bool in_bus_error_range(const void* address) {
    const auto* p = static_cast<const char*>(address);
    const auto* begin = static_cast<const char*>(bus_error_begin);
    return begin != nullptr && p >= begin && p < begin + bus_error_size;
}

void on_ending_signal(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    run_steps();
    if (sig == SIGBUS && info != nullptr && in_bus_error_range(info->si_addr)) {
        write_briefly(2, bus_error_line, bus_error_length);
    }
    if (sig == status_signal() && ending_status.load() >= 0) {
        // Steps this signal cut into (at exit()) go on when it returns, and exit with the status.
        errno = saved_errno;
        return;
    }
    // Ends the process as the signal would have: pending until this handler returns, then the
    // default action. A fault that recurs on return meets the default action too.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = saved_errno;
}

void take_the_ending_signals() {
    static bool taken = false;
    if (taken) return;
    taken = true;
    struct sigaction action {};
    action.sa_sigaction = on_ending_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    add_sent_ending_signals(action.sa_mask);  // one handler at a time
    for (int sig : sent_signals) ::sigaction(sig, &action, nullptr);
    for (int sig : fault_signals) ::sigaction(sig, &action, nullptr);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) ::sigaction(sig, &action, nullptr);
    std::atexit(run_steps);
}

}  // namespace

void run_on_the_way_out(void (*step)()) {
    take_the_ending_signals();
    if (step_count == most_steps) return;
    steps[step_count++] = step;
}

void add_sent_ending_signals(sigset_t& set) {
    for (int sig : sent_signals) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
}

void end_with_status(int status) {
    take_the_ending_signals();
    int none = -1;
    ending_status.compare_exchange_strong(none, status);
    // To the process: the thread that doesn't block it takes it.
    ::kill(::getpid(), status_signal());
}

void end_after_failed_write(const char* output, int error) {
    run_steps();
    if (error == EPIPE) {
        // SIGPIPE is ignored for the run, so that the write could fail and be seen here.
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        ::sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
        ::raise(SIGPIPE);
    } else {
        print_message(std::string(output) + ": " + std::strerror(error));
    }
    ::_exit(1);
}

void write_briefly(int fd, const void* bytes, std::size_t size) {
    // Without waiting in write() itself: a blocking write to a reader that has stopped never
    // returns. The file's flags are shared with other processes, so they are put back after.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
    const auto* p = static_cast<const char*>(bytes);
    for (int waits = 0; size > 0 && waits < 5;) {
        const ssize_t n = ::write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, 100);
            ++waits;
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
}

void say_on_bus_error(const void* begin, std::size_t size, const char* line, std::size_t length) {
    take_the_ending_signals();
    bus_error_size = size;
    bus_error_line = line;
    bus_error_length = length;
    bus_error_begin = begin;
}

void on_stop_and_continue(void (*before_stop)(), void (*after_continue)(bool after_our_stop)) {
    before_stop_step = before_stop;
    after_continue_step = after_continue;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_stop;
    ::sigaction(SIGTSTP, &action, nullptr);
    // No SA_RESTART: a key read that was waiting is broken off, and the page shown again.
    action.sa_handler = on_continue;
    ::sigaction(SIGCONT, &action, nullptr);
}
