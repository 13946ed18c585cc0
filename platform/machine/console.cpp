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
#include "platform/machine/way_out.h"

namespace {

constexpr std::uint8_t key_ctrl_c = 3;
constexpr std::uint8_t key_escape = 0x1B;
// How long the rest of an escape sequence may take to follow its ESC. Terminals send a
// sequence in one write; a lone ESC press is followed by nothing.
constexpr int sequence_gap_ms = 40;

int input_fd = 0;
bool from_terminal = false;
bool input_ended = false;

// Input bytes read ahead and put back (by the display's terminal queries), read before fd.
std::uint8_t unread[256];
int unread_count = 0;

// The terminal's settings as we found them. Written once, before raw mode, and only read after.
struct termios saved_settings;
volatile std::sig_atomic_t raw_mode_on = 0;

// Bytes already read but not yet delivered: a scan code after its 0, or the bytes of an
// escape sequence that turned out to be something else.
std::uint8_t pending[64];
int pending_head = 0, pending_count = 0;

void push_pending(std::uint8_t byte) {
    if (pending_count < static_cast<int>(sizeof pending)) {
        pending[(pending_head + pending_count++) % sizeof pending] = byte;
    }
}

std::uint8_t pop_pending() {
    const std::uint8_t byte = pending[pending_head];
    pending_head = static_cast<int>((pending_head + 1) % sizeof pending);
    --pending_count;
    return byte;
}

constexpr int timed_out = -1, no_more_input = -2;
constexpr int reply_swallowed = 256;  // read_escape_sequence: no key, read on

// One byte from the input, waiting at most timeout_ms (forever when negative).
int read_byte(int timeout_ms) {
    if (unread_count > 0) {
        const std::uint8_t byte = unread[0];
        std::memmove(unread, unread + 1, static_cast<std::size_t>(--unread_count));
        return byte;
    }
    if (input_ended) return no_more_input;
    for (;;) {
        if (timeout_ms >= 0) {
            pollfd p{input_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeout_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return timed_out;
        }
        unsigned char byte;
        const ssize_t n = ::read(input_fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        input_ended = true;  // end of input or a read error: no key can come any more
        return no_more_input;
    }
}

// PC scan codes of the keys a terminal sends as "ESC [ n ~".
std::uint8_t scan_code_for_tilde(int n) {
    switch (n) {
        case 1: case 7: return 0x47;  // Home
        case 2: return 0x52;          // Insert
        case 3: return 0x53;          // Delete
        case 4: case 8: return 0x4F;  // End
        case 5: return 0x49;          // PgUp
        case 6: return 0x51;          // PgDn
        case 11: return 0x3B; case 12: return 0x3C; case 13: return 0x3D; case 14: return 0x3E;
        case 15: return 0x3F; case 17: return 0x40; case 18: return 0x41; case 19: return 0x42;
        case 20: return 0x43; case 21: return 0x44;  // F1-F10
        case 23: return 0x85; case 24: return 0x86;  // F11, F12
        default: return 0;
    }
}

// PC scan codes of the keys a terminal sends as "ESC [ X" or "ESC O X".
std::uint8_t scan_code_for_final(int final) {
    switch (final) {
        case 'A': return 0x48;  // Up
        case 'B': return 0x50;  // Down
        case 'C': return 0x4D;  // Right
        case 'D': return 0x4B;  // Left
        case 'H': return 0x47;  // Home
        case 'F': return 0x4F;  // End
        case 'P': return 0x3B; case 'Q': return 0x3C; case 'R': return 0x3D; case 'S': return 0x3E;
        default: return 0;
    }
}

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
            scan = byte >= 'A' && byte <= 'E' ? static_cast<std::uint8_t>(0x3B + (byte - 'A')) : 0;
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
    input_fd = fd;
    from_terminal = ::isatty(fd) == 1 && ::tcgetattr(fd, &saved_settings) == 0;
    if (!from_terminal || raw_mode_on) return;
    struct termios raw = saved_settings;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // The way back first, so that no moment passes in raw mode without it.
    run_on_the_way_out(restore_console);
    // TCSANOW, not TCSAFLUSH: keys typed before we started are the user's, and stay queued.
    if (::tcsetattr(fd, TCSANOW, &raw) == 0) raw_mode_on = 1;
}

void restore_console() {
    if (!raw_mode_on) return;
    // tcsetattr is async-signal-safe, so this serves the signal handlers too.
    ::tcsetattr(input_fd, TCSANOW, &saved_settings);
    raw_mode_on = 0;
}

int console_terminal_fd() {
    return from_terminal ? input_fd : -1;
}

int read_raw_input(int timeout_ms) {
    return read_byte(timeout_ms);
}

void unread_raw_input(const std::uint8_t* bytes, int count) {
    if (count <= 0) return;
    if (count > static_cast<int>(sizeof unread) - unread_count) {
        count = static_cast<int>(sizeof unread) - unread_count;
    }
    std::memmove(unread + count, unread, static_cast<std::size_t>(unread_count));
    std::memcpy(unread, bytes, static_cast<std::size_t>(count));
    unread_count += count;
}

namespace {

std::uint8_t next_key() {
    if (pending_count > 0) return pop_pending();
    for (;;) {
        const int byte = read_byte(-1);
        if (byte == no_more_input) return key_ctrl_c;  // so that a run with scripted keys ends
        if (!from_terminal || byte != key_escape) return static_cast<std::uint8_t>(byte);
        const int key = read_escape_sequence();
        if (key != reply_swallowed) return static_cast<std::uint8_t>(key);
    }
}

}  // namespace

std::uint8_t read_key() { return next_key(); }
