// The console: one key byte per read, as DOS's unechoed console input gives them.
//
// From a terminal, keys are read raw: no echo, no line editing, no signals from keys, no CR to
// LF translation, so Enter is 13, Ctrl-C 3 and Ctrl-Z 26. Each key is read whole and handed
// over as the PC's key bytes (key_decoder.h): the keys that a terminal sends as escape
// sequences and Alt keys as a 0, then the key's scan code; other characters as their Shift JIS
// bytes. From a pipe or a file, bytes arrive as they are.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/machine/console.h"
#include "platform/machine/key_decoder.h"
#include "platform/machine/way_out.h"

namespace {

constexpr std::uint8_t key_ctrl_c = 3;

// Everything the console knows, in one place.
struct console_state {
    int input_fd = 0;            // where keys come from
    bool from_terminal = false;  // input_fd is a terminal, read raw
    bool input_ended = false;    // end of input or a read error: no key can come any more
    // Raw input read ahead and put back (by the display's terminal query), read again before
    // input_fd, and parsed as keys like any input.
    std::uint8_t unread[256];
    int unread_count = 0;
    // Key bytes already decoded but not yet delivered, delivered as they are: a scan code after
    // its 0, the second byte of a Shift JIS character. A ring.
    std::uint8_t pending[64];
    int pending_head = 0, pending_count = 0;
    // The terminal's settings as we found them. Written once, before raw mode, and only read
    // after (by restore_console, also from a signal's handler).
    struct termios saved_settings;
    volatile std::sig_atomic_t raw_mode_on = 0;  // the terminal is in raw mode
};
console_state console;

void push_pending(std::uint8_t byte) {
    if (console.pending_count < static_cast<int>(sizeof console.pending)) {
        console.pending[(console.pending_head + console.pending_count++) % sizeof console.pending] = byte;
    }
}

std::uint8_t pop_pending() {
    const std::uint8_t byte = console.pending[console.pending_head];
    console.pending_head = static_cast<int>((console.pending_head + 1) % sizeof console.pending);
    --console.pending_count;
    return byte;
}

constexpr int timed_out = -1, no_more_input = -2;

// One byte from the input, waiting at most timeout_ms (forever when negative).
int read_byte(int timeout_ms) {
    if (console.unread_count > 0) {
        const std::uint8_t byte = console.unread[0];
        std::memmove(console.unread, console.unread + 1, static_cast<std::size_t>(--console.unread_count));
        return byte;
    }
    if (console.input_ended) return no_more_input;
    for (;;) {
        if (timeout_ms >= 0) {
            pollfd p{console.input_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeout_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return timed_out;
        }
        unsigned char byte;
        const ssize_t n = ::read(console.input_fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        console.input_ended = true;  // end of input or a read error: no key can come any more
        return no_more_input;
    }
}

// Whatever of the terminal's input ruvel has not read when it ends is dropped: the rest of a
// key, an answer that came too late, and keys typed ahead for the viewer. None of it is the
// shell's. tcflush is async-signal-safe.
void drop_unread_input() {
    if (console.from_terminal) ::tcflush(console.input_fd, TCIFLUSH);
}

}  // namespace

void start_console(int fd) {
    console.input_fd = fd;
    console.from_terminal = ::isatty(fd) == 1 && ::tcgetattr(fd, &console.saved_settings) == 0;
    if (!console.from_terminal || console.raw_mode_on) return;
    struct termios raw = console.saved_settings;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // The way back first, so that no moment passes in raw mode without it.
    run_on_the_way_out(restore_console);
    run_on_the_way_out(drop_unread_input);
    // TCSANOW, not TCSAFLUSH: keys typed before we started are the user's, and stay queued.
    if (::tcsetattr(fd, TCSANOW, &raw) == 0) console.raw_mode_on = 1;
}

void restore_console() {
    if (!console.raw_mode_on) return;
    // tcsetattr is async-signal-safe, so this serves the signal handlers too.
    ::tcsetattr(console.input_fd, TCSANOW, &console.saved_settings);
    console.raw_mode_on = 0;
}

int console_terminal_fd() {
    return console.from_terminal ? console.input_fd : -1;
}

int read_raw_input(int timeout_ms) {
    return read_byte(timeout_ms);
}

void unread_raw_input(const std::uint8_t* bytes, int count) {
    if (count <= 0) return;
    if (count > static_cast<int>(sizeof console.unread) - console.unread_count) {
        count = static_cast<int>(sizeof console.unread) - console.unread_count;
    }
    std::memmove(console.unread + count, console.unread, static_cast<std::size_t>(console.unread_count));
    std::memcpy(console.unread, bytes, static_cast<std::size_t>(count));
    console.unread_count += count;
}

namespace {

// Reads one key whole from the terminal and queues its bytes for delivery: none for a
// terminal's answer. Bytes read past the key go back to be read as the next keys. False once
// input has ended.
bool read_whole_key() {
    std::uint8_t in[64];
    int length = 0;
    const int first = read_byte(-1);
    if (first < 0) return false;
    in[length++] = static_cast<std::uint8_t>(first);
    decoded_key key = decode_key(in, length, false);
    while (key.used == 0) {
        const int byte = length < static_cast<int>(sizeof in) ? read_byte(key.wait_ms) : timed_out;
        if (byte >= 0) {
            in[length++] = static_cast<std::uint8_t>(byte);
            key = decode_key(in, length, false);
        } else {
            key = decode_key(in, length, true);
        }
    }
    for (int i = 0; i < key.count; ++i) push_pending(key.bytes[i]);
    unread_raw_input(in + key.used, length - key.used);
    return true;
}

std::uint8_t next_key() {
    for (;;) {
        if (console.pending_count > 0) return pop_pending();
        if (!console.from_terminal) {
            const int byte = read_byte(-1);
            // Once input has ended every read is Ctrl-C, so that a run with scripted keys ends.
            return byte < 0 ? key_ctrl_c : static_cast<std::uint8_t>(byte);
        }
        if (!read_whole_key()) return key_ctrl_c;
    }
}

}  // namespace

std::uint8_t read_key() { return next_key(); }
