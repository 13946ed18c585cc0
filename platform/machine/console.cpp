// The console: one key byte per read, as DOS's unechoed console input gives them.
//
// From a terminal, keys are read raw: no echo, no line editing, no signals from keys, no CR to
// LF translation, so Enter is 13, Ctrl-C 3 and Ctrl-Z 26. The keys that a terminal sends as
// escape sequences (arrows, Home, End, PgUp, PgDn, Insert, Delete, F1-F12) arrive as a PC's
// extended keys: a 0, then the key's scan code. From a pipe or a file, bytes arrive as they are.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/machine/console.h"
#include "platform/machine/pc_keys.h"
#include "platform/machine/way_out.h"

namespace {

constexpr std::uint8_t key_ctrl_c = 3;
constexpr std::uint8_t key_escape = 0x1B;
// How long the rest of an escape sequence may take to follow its ESC. Terminals send a
// sequence in one write; a lone ESC press is followed by nothing.
constexpr int sequence_gap_ms = 40;

// Everything the console knows, in one place.
struct console_state {
    int input_fd = 0;            // where keys come from
    bool from_terminal = false;  // input_fd is a terminal, read raw
    bool input_ended = false;    // end of input or a read error: no key can come any more
    // Raw input read ahead and put back (by the display's terminal query), read again before
    // input_fd, and parsed as keys like any input.
    std::uint8_t unread[256];
    int unread_count = 0;
    // Keys already parsed but not yet delivered, delivered as they are: a scan code after its
    // 0, or the bytes of an escape sequence that turned out to be something else. A ring.
    std::uint8_t pending[64];
    int pending_head = 0, pending_count = 0;
    // The terminal's settings as we found them. Written once, before raw mode, and only read
    // after (by restore_console, also from a signal's handler).
    struct termios saved_settings;
    volatile std::sig_atomic_t raw_mode_on = 0;  // the terminal is in raw mode
    // Raw mode as set, for coming back to it after a stop; written once, before raw mode.
    struct termios raw_settings;
    volatile std::sig_atomic_t raw_mode_wanted = 0;
    volatile std::sig_atomic_t continued = 0;  // raw again after a stop: the page wants redrawing
    void (*continue_hook)() = nullptr;
};
console_state console;

// A read or wait broken off by a signal: after a stop, the page is shown again.
void after_interrupted_wait() {
    if (!console.continued) return;
    console.continued = 0;
    if (console.continue_hook != nullptr) console.continue_hook();
}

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
constexpr int reply_swallowed = 256;  // read_escape_sequence: no key, read on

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
            if (ready < 0 && errno == EINTR) {
                after_interrupted_wait();
                continue;
            }
            if (ready == 0) return timed_out;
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

// A key a terminal sends as an escape sequence, and its PC scan code.
struct key_scan_code {
    int sent;  // the number n of "ESC [ n ~", or the final byte X of "ESC [ X" / "ESC O X"
    std::uint8_t scan;
};

// The keys a terminal sends as "ESC [ n ~".
constexpr key_scan_code tilde_keys[] = {
    {1, pc_key::home},  {7, pc_key::home},  {2, pc_key::insert}, {3, pc_key::del},
    {4, pc_key::end},   {8, pc_key::end},   {5, pc_key::page_up}, {6, pc_key::page_down},
    {11, pc_key::f1},   {12, pc_key::f2},   {13, pc_key::f3},    {14, pc_key::f4},
    {15, pc_key::f5},   {17, pc_key::f6},   {18, pc_key::f7},    {19, pc_key::f8},
    {20, pc_key::f9},   {21, pc_key::f10},  {23, pc_key::f11},   {24, pc_key::f12},
};

// The keys a terminal sends as "ESC [ X" or "ESC O X".
constexpr key_scan_code final_keys[] = {
    {'A', pc_key::up},   {'B', pc_key::down}, {'C', pc_key::right}, {'D', pc_key::left},
    {'H', pc_key::home}, {'F', pc_key::end},  {'P', pc_key::f1},    {'Q', pc_key::f2},
    {'R', pc_key::f3},   {'S', pc_key::f4},
};

// The scan code of what was sent, or 0 for a key we don't know.
template <std::size_t count>
std::uint8_t scan_code_in(const key_scan_code (&keys)[count], int sent) {
    for (const key_scan_code& key : keys) {
        if (key.sent == sent) return key.scan;
    }
    return 0;
}

std::uint8_t scan_code_for_tilde(int n) { return scan_code_in(tilde_keys, n); }
std::uint8_t scan_code_for_final(int final) { return scan_code_in(final_keys, final); }

// Reads what follows an ESC from the terminal. A known key becomes 0 and its scan code; a
// complete sequence of a key we don't know becomes one ESC, one key press; anything else is
// delivered byte for byte, so nothing typed is lost.
int read_escape_sequence() {
    std::uint8_t seen[32];
    int length = 0;
    auto give_back_all = [&]() {
        for (int i = 0; i < length; ++i) push_pending(seen[i]);
        return key_escape;
    };
    const int intro = read_byte(sequence_gap_ms);
    if (intro < 0) return key_escape;  // a lone ESC
    seen[length++] = static_cast<std::uint8_t>(intro);
    if (intro == 'O') {
        const int final = read_byte(sequence_gap_ms);
        if (final < 0) return give_back_all();
        const std::uint8_t scan = scan_code_for_final(final);
        if (scan == 0) {
            seen[length++] = static_cast<std::uint8_t>(final);
            return give_back_all();
        }
        push_pending(scan);
        return 0;
    }
    if (intro != '[') return give_back_all();  // ESC then an ordinary key (Alt+key)

    // CSI: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, then a final byte 0x40-0x7E.
    // The Linux console sends F1-F5 as "ESC [ [ A" to "ESC [ [ E".
    int first_param = -1, params = 0;
    bool linux_function_key = false;
    for (;;) {
        const int byte = read_byte(sequence_gap_ms);
        if (byte < 0) return give_back_all();
        if (length < static_cast<int>(sizeof seen)) seen[length++] = static_cast<std::uint8_t>(byte);
        if (length == 2 && byte == '[') {
            linux_function_key = true;
            continue;
        }
        if (byte >= '0' && byte <= '9') {
            if (params == 0) first_param = (first_param < 0 ? 0 : first_param) * 10 + (byte - '0');
            if (first_param > 1000) first_param = 1000;
            continue;
        }
        if (byte == ';') {
            ++params;
            continue;
        }
        if (byte >= 0x20 && byte <= 0x3F) continue;
        if (byte < 0x40 || byte > 0x7E) return give_back_all();  // not a sequence after all
        // A terminal's answer to a query (device attributes "ESC [ ? ... c", window size
        // "ESC [ ... t") that came too late for the query: no key sends these.
        if (!linux_function_key && (byte == 'c' || byte == 't')) return reply_swallowed;
        std::uint8_t scan = 0;
        if (linux_function_key) {
            scan = byte >= 'A' && byte <= 'E' ? static_cast<std::uint8_t>(pc_key::f1 + (byte - 'A')) : 0;
        } else if (byte == '~') {
            scan = scan_code_for_tilde(first_param);
        } else {
            scan = scan_code_for_final(byte);  // modifiers ("1;5A") are dropped
        }
        if (scan == 0) return key_escape;
        push_pending(scan);
        return 0;
    }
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

void resume_console() {
    if (!console.raw_mode_wanted) return;
    // Async-signal-safe, for the handler of SIGCONT.
    if (::tcsetattr(console.input_fd, TCSANOW, &console.raw_settings) == 0) console.raw_mode_on = 1;
    console.continued = 1;
}

void set_continue_hook(void (*hook)()) { console.continue_hook = hook; }

void run_continue_hook_if_continued() { after_interrupted_wait(); }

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

void queue_raw_input(const std::uint8_t* bytes, int count) {
    if (count > raw_input_room()) count = raw_input_room();
    if (count <= 0) return;
    std::memcpy(console.unread + console.unread_count, bytes, static_cast<std::size_t>(count));
    console.unread_count += count;
}

int raw_input_room() { return static_cast<int>(sizeof console.unread) - console.unread_count; }

namespace {

std::uint8_t next_key() {
    if (console.pending_count > 0) return pop_pending();
    for (;;) {
        const int byte = read_byte(-1);
        if (byte == no_more_input) return key_ctrl_c;  // so that a run with scripted keys ends
        if (!console.from_terminal || byte != key_escape) return static_cast<std::uint8_t>(byte);
        const int key = read_escape_sequence();
        if (key != reply_swallowed) return static_cast<std::uint8_t>(key);
    }
}

}  // namespace

std::uint8_t read_key() { return next_key(); }
