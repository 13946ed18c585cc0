// The input file, read through a stream of our own (fopencookie) so that the page can be shown
// while a slow file keeps the viewer waiting: a read that has waited 100 ms shows the page and
// waits on. The same stream runs the text filter when a setting asks for it, and the survey
// for the hint, on each read.
#include "platform/machine/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/files/fd.h"
#include "platform/services.h"

namespace {

void (*waiting_hook)() = nullptr;
int (*watched_fd)() = nullptr;
void (*on_watched_input)() = nullptr;

text_options text;
text_options reading;  // as decided: text, or what automatic made of it
void (*first_bytes_hook)() = nullptr;
bool first_bytes_given = false;
bool surveying = false;
text_survey survey;
bool read_to_end = false;
int open_error = 0;
long long bytes_read = 0, file_size = -1;  // of the file last opened, for input_progress

// The bytes the filter is given at a time.
constexpr std::size_t input_piece = 8192;

// What the stream reads from: the file, and the filter its bytes go through, if any.
struct input_source {
    unique_fd fd;
    std::unique_ptr<text_filter> filter;  // null: the bytes as they are
    // What the filter made and the stream hasn't taken yet: room for a piece and the window
    // that RUVEL_ENCODING=auto holds while it decides.
    std::vector<std::uint8_t> made;
    std::size_t made_at = 0, made_length = 0;
    bool finished = false;  // the filter has given its last bytes
    bool fifo = false;      // a FIFO or a pipe
    bool pauses = false;    // not a regular file: its bytes may pause
    bool got_data = false;  // a read has given bytes
};

// A read of fd that doesn't wait: the bytes, 0 at the end, -1 with EAGAIN when none are there.
// The descriptor is this stream's own (open_input_file opened it), so its flags are ours.
ssize_t read_without_waiting(int fd, char* buf, size_t size) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        errno = EAGAIN;
        return -1;
    }
    const ssize_t n = ::read(fd, buf, size);
    const int saved = errno;
    ::fcntl(fd, F_SETFL, flags);
    errno = saved;
    return n;
}

// What a read gave: surveyed, and noted.
ssize_t took(input_source& source, const char* buf, ssize_t n) {
    if (n > 0) source.got_data = true;
    if (n > 0) bytes_read += n;
    if (n > 0 && surveying) survey.take(reinterpret_cast<const std::uint8_t*>(buf), n);
    if (n == 0) read_to_end = true;
    return n;  // 0 at the end, -1 on a read error: both read as the end of the file
}

ssize_t read_file(input_source& source, char* buf, size_t size) {
    const int fd = source.fd.get();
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
            if (typed || (ready < 0 && errno == EINTR)) continue;
            if (ready >= 0 && p[0].revents == 0) {
                // A FIFO whose last writer left before it was opened here never tells poll of
                // its end (`ruvel /dev/stdin < fifo`). Once it has given bytes, a read that
                // doesn't wait tells its end from a pause; before, no writer may have come yet.
                if (!source.fifo || !source.got_data) continue;
                const ssize_t n = read_without_waiting(fd, buf, size);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                return took(source, buf, n);
            }
        }
        const ssize_t n = ::read(fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return took(source, buf, n);
    }
}

// What goes to the viewer: the first bytes of all are told of first, once the reading is
// decided; a filter that has come to pass every byte as it is is left out from then on, once
// what it made is taken.
ssize_t give(input_source& source, ssize_t n) {
    if (source.filter != nullptr) {
        if (source.filter->decided()) reading = source.filter->options();
        if (source.filter->passes_through() && source.made_at == source.made_length) {
            source.filter = nullptr;
        }
    }
    if (n > 0 && !first_bytes_given) {
        first_bytes_given = true;
        if (first_bytes_hook != nullptr) first_bytes_hook();
    }
    return n;
}

// The filter's next bytes into source.made: how many, 0 at the end, -1 on a read error.
ssize_t make(input_source& source) {
    text_filter& filter = *source.filter;
    std::uint8_t* out = source.made.data();
    const std::size_t room = filter.input_room(source.made.size());
    std::uint8_t in[input_piece];
    auto* into = reinterpret_cast<char*>(in);
    for (;;) {
        if (source.finished) return 0;
        ssize_t n;
        if (source.pauses && source.got_data && !filter.decided()) {
            // A pipe or a terminal that has no more bytes yet decides the reading on those it
            // gave.
            n = read_without_waiting(source.fd.get(), into, room < sizeof in ? room : sizeof in);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                const std::size_t made = filter.settle(out);
                if (made > 0) return static_cast<ssize_t>(made);
                continue;
            }
            n = took(source, into, n);
        } else {
            n = read_file(source, into, room < sizeof in ? room : sizeof in);
        }
        if (n < 0) return n;
        if (n == 0) {
            source.finished = true;
            return static_cast<ssize_t>(filter.finish(out));
        }
        const std::size_t made = filter.convert(in, static_cast<std::size_t>(n), out);
        if (made > 0) return static_cast<ssize_t>(made);  // 0 would read as the end
    }
}

ssize_t read_input(void* cookie, char* buf, size_t size) {
    auto* source = static_cast<input_source*>(cookie);
    if (source->filter == nullptr) return give(*source, read_file(*source, buf, size));
    if (source->made_at == source->made_length) {
        const ssize_t n = make(*source);
        if (n <= 0) return give(*source, n);
        source->made_at = 0;
        source->made_length = static_cast<std::size_t>(n);
    }
    std::size_t n = source->made_length - source->made_at;
    if (n > size) n = size;
    std::memcpy(buf, source->made.data() + source->made_at, n);
    source->made_at += n;
    return give(*source, static_cast<ssize_t>(n));
}

int close_input(void* cookie) {
    const std::unique_ptr<input_source> source(static_cast<input_source*>(cookie));
    return source->fd.close() ? 0 : -1;
}

}  // namespace

void set_input_wait_hook(void (*hook)()) { waiting_hook = hook; }

void set_input_text(const text_options& options, bool survey_it) {
    text = options;
    reading = options;
    surveying = survey_it;
}

void set_first_bytes_hook(void (*hook)()) { first_bytes_hook = hook; }

const text_options& input_reading() { return reading; }

const text_survey& input_survey() { return survey; }

bool input_at_end() { return read_to_end; }

int input_open_error() { return open_error; }

void set_input_watch(int (*fd)(), void (*on_input)()) {
    watched_fd = fd;
    on_watched_input = on_input;
}

const char* input_path(const char* name) {
    return name != nullptr && std::strcmp(name, "-") == 0 ? "/dev/stdin" : name;
}

std::FILE* open_input_file(const char* name) {
    name = input_path(name);
    // O_NOCTTY: a terminal named as the file is read, never taken as our controlling terminal.
    // O_NONBLOCK: a FIFO with no writer yet doesn't hold the open; its first read waits, in
    // the wait that watches for Ctrl-C.
    open_error = 0;
    unique_fd fd(::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        open_error = errno;
        return nullptr;
    }
    auto fail = [](int error) -> std::FILE* {
        open_error = error;
        return nullptr;
    };
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
    // The original machine can't open a directory; neither do we, although Linux would.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(errno);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    bytes_read = 0;
    file_size = S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
    auto source = std::make_unique<input_source>();
    source->fd = std::move(fd);
    source->fifo = S_ISFIFO(st.st_mode);
    source->pauses = !S_ISREG(st.st_mode);
    if (filters(text)) {
        source->filter = std::make_unique<text_filter>(text);
        source->made.resize((input_piece + text_survey::window_bytes) * most_bytes_per_byte);
    }
    cookie_io_functions_t io{};
    io.read = read_input;
    io.close = close_input;
    std::FILE* stream = ::fopencookie(source.get(), "rb", io);
    if (stream == nullptr) return fail(errno);
    source.release();  // the stream's now: close_input deletes it
    // The viewer reads one byte at a time; a larger buffer makes each read a memory access.
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    // And without taking the stream's lock: only the viewer's thread ever uses the stream (the
    // page-image threads and the signal handlers never touch it), and taking the lock for each
    // byte was a large part of paging a file headless (doc/figures.md).
    ::__fsetlocking(stream, FSETLOCKING_BYCALLER);
    return stream;
}

void input_progress(long long& read, long long& size) {
    read = bytes_read;
    size = file_size;
}
