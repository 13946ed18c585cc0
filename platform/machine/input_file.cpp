// The input file, read through a stream of our own (fopencookie) so that the page can be shown
// while a slow file keeps the viewer waiting: a read that has waited 100 ms shows the page and
// waits on.
#include "platform/machine/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/services.h"

namespace {

void (*waiting_hook)() = nullptr;
int (*watched_fd)() = nullptr;
void (*on_watched_input)() = nullptr;

ssize_t read_input(void* cookie, char* buf, size_t size) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    for (;;) {
        if (waiting_hook != nullptr) {
            // The terminal is watched in the same wait: Ctrl-C ends even a read that never
            // returns.
            const int keys = watched_fd != nullptr ? watched_fd() : -1;
            pollfd p[2] = {{fd, POLLIN, 0}, {keys, POLLIN, 0}};
            const int ready = ::poll(p, keys >= 0 ? 2 : 1, 100);
            const bool typed = ready > 0 && keys >= 0 && p[1].revents != 0;
            if (typed) on_watched_input();
            waiting_hook();
            // After keys were taken, the file is asked again: it may be that same terminal.
            if (typed || (ready < 0 ? errno == EINTR : p[0].revents == 0)) continue;
        }
        const ssize_t n = ::read(fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return n;  // 0 at the end, -1 on a read error: both read as the end of the file
    }
}

int close_input(void* cookie) {
    return ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)));
}

}  // namespace

void set_input_wait_hook(void (*hook)()) { waiting_hook = hook; }

void set_input_watch(int (*fd)(), void (*on_input)()) {
    watched_fd = fd;
    on_watched_input = on_input;
}

std::FILE* open_input_file(const char* name) {
    // O_NOCTTY: a terminal named as the file is read, never taken as our controlling terminal.
    // O_NONBLOCK: a FIFO with no writer yet doesn't hold the open; its first read waits, in
    // the wait that watches for Ctrl-C.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // The original machine can't open a directory; neither do we, although Linux would.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    cookie_io_functions_t io{};
    io.read = read_input;
    io.close = close_input;
    std::FILE* stream =
        ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "rb", io);
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    // The viewer reads one byte at a time; a larger buffer makes each read a memory access.
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    // And without taking the stream's lock: only the viewer's thread ever uses the stream (the
    // page-image threads and the signal handlers never touch it), and the lock was a tenth of
    // paging a file headless.
    ::__fsetlocking(stream, FSETLOCKING_BYCALLER);
    return stream;
}
