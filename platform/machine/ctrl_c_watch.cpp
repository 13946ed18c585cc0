// Ctrl-C polling while the file is read: the terminal's keys taken as they are typed.
#include "platform/machine/ctrl_c_watch.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/machine/console.h"

namespace {

void (*before_exit_hook)() = nullptr;
bool terminal_gone = false;

}  // namespace

void set_interrupt_hook(void (*before_exit)()) { before_exit_hook = before_exit; }

int interrupt_watch_fd() {
    if (terminal_gone || raw_input_room() <= 0) return -1;
    return console_terminal_fd();
}

void take_typed_keys() {
    const int fd = interrupt_watch_fd();
    if (fd < 0) return;
    std::uint8_t typed[256];
    int room = raw_input_room();
    if (room > static_cast<int>(sizeof typed)) room = static_cast<int>(sizeof typed);
    // The terminal is raw with VMIN 1: a read takes what has been typed, without waiting.
    const ssize_t n = ::read(fd, typed, static_cast<std::size_t>(room));
    if (n <= 0) {
        terminal_gone = n == 0;  // a hang-up: nothing more to watch
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (typed[i] == 3) {
            if (before_exit_hook != nullptr) before_exit_hook();
            std::exit(0);  // the terminal is given back on the way out
        }
    }
    queue_raw_input(typed, static_cast<int>(n));
}
