// One handler for the signals that end the process, and atexit, running the registered steps.
#include "platform/machine/way_out.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace {

constexpr int most_steps = 8;
void (*steps[most_steps])() = {};
int step_count = 0;
volatile std::sig_atomic_t steps_run = 0;

void run_steps() {
    if (steps_run) return;
    steps_run = 1;
    for (int i = step_count - 1; i >= 0; --i) steps[i]();
}

void on_ending_signal(int sig) {
    run_steps();
    std::signal(sig, SIG_DFL);
    std::raise(sig);  // delivered once the handler returns: the process ends by sig
}

}  // namespace

void run_on_the_way_out(void (*step)()) {
    if (step_count == most_steps) return;
    if (step_count == 0) {
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        sigemptyset(&action.sa_mask);
        for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&action.sa_mask, sig);
        for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) ::sigaction(sig, &action, nullptr);
        std::atexit(run_steps);
    }
    steps[step_count++] = step;
}
