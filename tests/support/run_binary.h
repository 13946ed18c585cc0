// Runs the built ruvel binary as a user would: arguments, environment, key input on a pipe.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct run_options {
    std::vector<std::string> args;                         // after the program name
    std::vector<std::pair<std::string, std::string>> env;  // set over a clean environment
    std::string keys;                                      // standard input, then its end
    std::string stdout_path;                               // if set, standard output goes here
    std::string stdin_path;      // if set, standard input is this file (read and write), not keys
    bool close_stdout = false;   // start with standard output closed
    bool broken_stdout = false;  // standard output a pipe nobody reads
    bool close_stdin = false;    // start with standard input closed
    bool close_stderr = false;   // start with standard error closed
    bool no_terminal = false;    // in a new session: no /dev/tty
    std::vector<std::string> wrapper;  // a command that runs ruvel (its path and args follow)
    std::string cwd;                   // if set, the working directory
    // Resource limits set in the child before ruvel starts (setrlimit: resource, soft and hard).
    std::vector<std::pair<int, unsigned long long>> limits;
};

struct run_result {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

// Runs ruvel with opts; the cleared variables of the test's own environment are not passed on.
run_result run_ruvel(const run_options& opts);

// Whether the environment entry "NAME=value" is one that no test passes on to ruvel from its own
// environment: every RUVEL_* variable, and those by which a terminal or multiplexer names itself
// (TMUX, STY, KITTY_WINDOW_ID, TERM_PROGRAM, KONSOLE_VERSION). The one list, for every way a test
// runs ruvel.
bool is_cleared_variable(const char* entry);

// Unsets every cleared variable of this process's environment.
void clear_variables();

// A fresh directory under the system's temporary directory, removed by its destructor.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name, const std::string& contents) const;
    std::string read(const std::string& name) const;
};
