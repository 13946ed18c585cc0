// The console: one key byte per read, as DOS's unechoed console input gives them.
//
// From a terminal, keys are read raw: no echo, no line editing, no signals from keys, no CR to
// LF translation, so Enter is 13, Ctrl-C 3 and Ctrl-Z 26. Each key is read whole and handed
// over as the PC's key bytes (key_decoder.h): the keys that a terminal sends as escape
// sequences and Alt keys as a 0, then the key's scan code; other characters as their Shift JIS
// bytes. From a pipe or a file, bytes arrive as they are.
#include "platform/machine/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/machine/exit_signals.h"
#include "platform/portable/key_decoder.h"

namespace {

constexpr std::uint8_t key_ctrl_c = 3;

// Everything the console knows, in one place.
struct console_state {
    int input_fd = 0;            // where keys come from
    bool from_terminal = false;  // input_fd is a terminal, read raw
    bool input_ended = false;    // end of input or a read error: no key can come any more
    // Input read ahead, oldest first, taken before input_fd. A raw byte (put back by the
    // display's terminal query, or read past the end of a key) is parsed as key input again; a
    // decoded one (a scan code after its 0, the second byte of a Shift JIS character) is a key
    // byte, delivered as it is.
    struct held_byte {
        std::uint8_t byte;
        bool decoded;
    };
    held_byte ahead[256];
    int ahead_count = 0;
    // The terminal's settings as we found them. Written once, before raw mode, and only read
    // after (by restore_console, also from a signal's handler).
    struct termios saved_settings;
    volatile std::sig_atomic_t raw_mode_on = 0;  // the terminal is in raw mode
    // Raw mode as set, for coming back to it after a stop; written once, before raw mode.
    struct termios raw_settings;
    volatile std::sig_atomic_t raw_mode_wanted = 0;
    volatile std::sig_atomic_t continued = 0;  // raw again after a stop: the page wants redrawing
    bool keys_ran_out = false;  // keys from a pipe or a file ended, and a read gave Ctrl-C
    void (*continue_hook)() = nullptr;
    int event_fd = -1;             // watched during a wait for a key, as well as the input
    void (*on_event)() = nullptr;  // run when it is readable; reads it
};
console_state console;

// A read or wait broken off by a signal: after a stop, the page is shown again.
void after_interrupted_wait() {
    if (!console.continued) return;
    console.continued = 0;
    if (console.continue_hook != nullptr) console.continue_hook();
}

// Puts bytes in front of the input read ahead, in order; what there is no room for is dropped.
void put_ahead(const std::uint8_t* bytes, int count, bool decoded) {
    const int room = static_cast<int>(std::size(console.ahead)) - console.ahead_count;
    if (count > room) count = room;
    if (count <= 0) return;
    std::memmove(console.ahead + count, console.ahead,
                 static_cast<std::size_t>(console.ahead_count) * sizeof console.ahead[0]);
    for (int i = 0; i < count; ++i) console.ahead[i] = {bytes[i], decoded};
    console.ahead_count += count;
}

std::uint8_t take_ahead() {
    const std::uint8_t byte = console.ahead[0].byte;
    --console.ahead_count;
    std::memmove(console.ahead, console.ahead + 1,
                 static_cast<std::size_t>(console.ahead_count) * sizeof console.ahead[0]);
    return byte;
}

bool decoded_ahead() { return console.ahead_count > 0 && console.ahead[0].decoded; }

constexpr int timed_out = -1, no_more_input = -2;

// One byte of raw input, waiting at most timeout_ms (forever when negative): the raw bytes read
// ahead first. Only called with no decoded byte in front: those are delivered first.
int read_byte(int timeout_ms) {
    if (console.ahead_count > 0) return take_ahead();
    if (console.input_ended) return no_more_input;
    for (;;) {
        // A stop that came while the page was drawn, not in a wait, broke off no wait: the page
        // is shown again before a key is read all the same.
        after_interrupted_wait();
        const bool watch_event = timeout_ms < 0 && console.event_fd >= 0;
        if (timeout_ms >= 0 || watch_event) {
            pollfd p[2] = {{console.input_fd, POLLIN, 0}, {console.event_fd, POLLIN, 0}};
            const int ready = ::poll(p, watch_event ? 2 : 1, timeout_ms);
            if (ready < 0 && errno == EINTR) {
                after_interrupted_wait();
                continue;
            }
            if (ready == 0) return timed_out;
            if (watch_event && (p[1].revents & POLLIN) != 0 && (p[0].revents & POLLIN) == 0) {
                console.on_event();
                // It may have read input meanwhile (a terminal's answer) and put keys back.
                if (console.ahead_count > 0) return take_ahead();
                continue;
            }
        }
        unsigned char byte;
        const ssize_t n = ::read(console.input_fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) {
            after_interrupted_wait();
            continue;
        }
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
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // The way back first, so that no moment passes in raw mode without it.
    run_on_the_way_out(restore_console);
    run_on_the_way_out(drop_unread_input);
    // TCSANOW, not TCSAFLUSH: keys typed before we started are the user's, and stay queued.
    console.raw_settings = raw;
    console.raw_mode_wanted = 1;
    if (::tcsetattr(fd, TCSANOW, &raw) == 0) console.raw_mode_on = 1;
}

void restore_console() {
    if (!console.raw_mode_on) return;
    // tcsetattr is async-signal-safe, so this serves the signal handlers too.
    ::tcsetattr(console.input_fd, TCSANOW, &console.saved_settings);
    console.raw_mode_on = 0;
}

void resume_console(bool after_our_stop) {
    if (!console.raw_mode_wanted) return;
    if (!after_our_stop) {
        // tcgetattr is async-signal-safe. Still raw: nobody had the terminal, nothing was
        // written below the page, and drawing it again would only draw it twice.
        struct termios now;
        if (::tcgetattr(console.input_fd, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0) {
            return;
        }
    }
    // Async-signal-safe, for the handler of SIGCONT.
    if (::tcsetattr(console.input_fd, TCSANOW, &console.raw_settings) == 0) console.raw_mode_on = 1;
    console.continued = 1;
}

void set_continue_hook(void (*hook)()) { console.continue_hook = hook; }

void run_continue_hook_if_continued() { after_interrupted_wait(); }

bool key_input_ran_out() { return console.keys_ran_out; }

void set_wait_event(int fd, void (*on_ready)()) {
    console.event_fd = on_ready != nullptr ? fd : -1;
    console.on_event = on_ready;
}

int console_terminal_fd() { return console.from_terminal ? console.input_fd : -1; }

int read_raw_input(int timeout_ms) { return read_byte(timeout_ms); }

void unread_raw_input(const std::uint8_t* bytes, int count) { put_ahead(bytes, count, false); }

namespace {

// Queues bytes typed ahead behind those already put back, to be read, in order, as keys, as
// many as there is room for.
void queue_raw_input(const std::uint8_t* bytes, int count) {
    const int room = static_cast<int>(std::size(console.ahead)) - console.ahead_count;
    if (count > room) count = room;
    for (int i = 0; i < count; ++i) console.ahead[console.ahead_count++] = {bytes[i], false};
}

void (*ctrl_c_hook)() = nullptr;
bool terminal_gone = false;

}  // namespace

void set_ctrl_c_hook(void (*before_exit)()) { ctrl_c_hook = before_exit; }

int ctrl_c_watch_fd() { return terminal_gone ? -1 : console_terminal_fd(); }

void take_typed_keys() {
    const int fd = ctrl_c_watch_fd();
    if (fd < 0) return;
    // Read whole even when the keys already queued fill the look-ahead: what has no room is
    // dropped, as typing past a full type-ahead buffer was, but a Ctrl-C in it still counts.
    std::uint8_t typed[256];
    // The terminal is raw with VMIN 1: a read takes what has been typed, without waiting.
    const ssize_t n = ::read(fd, typed, sizeof typed);
    if (n <= 0) {
        terminal_gone = n == 0;  // a hang-up: nothing more to watch
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (typed[i] == key_ctrl_c) {
            if (ctrl_c_hook != nullptr) ctrl_c_hook();
            std::exit(0);  // the terminal is given back on the way out
        }
    }
    queue_raw_input(typed, static_cast<int>(n));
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
    put_ahead(in + key.used, length - key.used, false);
    put_ahead(key.bytes, key.count, true);
    return true;
}

}  // namespace

std::uint8_t read_key() {
    for (;;) {
        if (decoded_ahead()) return take_ahead();
        if (!console.from_terminal) {
            const int byte = read_byte(-1);
            // Once input has ended every read is Ctrl-C, so that a run with scripted keys ends.
            if (byte >= 0) return static_cast<std::uint8_t>(byte);
            console.keys_ran_out = true;
            return key_ctrl_c;
        }
        if (!read_whole_key()) return key_ctrl_c;
    }
}
