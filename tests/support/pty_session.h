// ruvel on the slave side of a real pseudo-terminal, as its controlling terminal, with the test
// holding the other side: it types, reads what ruvel writes, and sees the terminal's settings.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <utility>
#include <vector>

struct winsize;

// How the terminal and the descriptors around ruvel differ from a plain session.
struct pty_options {
    int stdout_fd = -1;                    // >= 0: standard output goes there, not to the terminal
    const struct winsize* size = nullptr;  // the window size from the start (else 0 x 0)
    std::string stdin_path;                // non-empty: standard input from this file instead
};

class pty_session {
  public:
    // Runs ruvel with args, TERM=xterm-256color, no RUVEL_* or terminal-detection variables of
    // the test's own, and then env (a value of "" leaves the variable unset).
    pty_session(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env,
                const pty_options& options = {});
    ~pty_session();
    pty_session(const pty_session&) = delete;
    pty_session& operator=(const pty_session&) = delete;

    // Every wait is for an event, and its deadline is long enough for a loaded machine: a test
    // is slow when the machine is, and fails only when ruvel is wrong.
    static constexpr int a_minute_ms = 60000;

    // Waits until ruvel has the terminal in raw mode, for at most a minute.
    bool wait_for_raw_mode(termios& now);
    void type(const std::string& keys);
    // The exit status, or 128 + the signal; -1 if it doesn't end within timeout_ms.
    int wait_for_exit(int timeout_ms = a_minute_ms);
    // Waits until ruvel has written text, for at most timeout_ms; the time it took, or -1.
    int wait_for_output(const std::string& text, int timeout_ms = a_minute_ms);
    void signal(int sig);
    // The terminal takes no more output from now on, as one paused with Ctrl-S: nothing more
    // is read from its other side, so that ruvel's writes fill it and then wait.
    void stop_reading() { reading_ = false; }

    pid_t pid() const { return pid_; }
    const termios& before() const { return before_; }
    termios after() const;
    void restore_settings() const;  // what `stty sane` would do after a SIGKILL
    const std::string& output();
    // Bytes typed that nobody has read: what the shell would read next.
    int unread_input() const;

  private:
    void drain();
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool reading_ = true;
    termios before_{};
    std::string output_;
};

// ruvel on a pseudo-terminal with a file (or none) and no display, unless display names one
// ("" for the default, auto).
struct pty_run : pty_session {
    explicit pty_run(const std::string& file, const char* display = "none")
        : pty_session(file.empty() ? std::vector<std::string>{} : std::vector<std::string>{file},
                      {{"RUVEL_DISPLAY", display}}) {}
};

bool same_settings(const termios& a, const termios& b);
