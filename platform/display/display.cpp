// The terminal display: decides how pages are shown, makes room for the page below the line the
// cursor is on, and redraws that same area in place at every show.
#include "platform/display/display.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/display/clock.h"
#include "platform/display/kitty.h"
#include "platform/display/sixel.h"
#include "platform/display/terminal_query.h"
#include "platform/display/text_show.h"
#include "platform/files/fd.h"
#include "platform/machine/console.h"
#include "platform/machine/exit_signals.h"
#include "platform/picture.h"

namespace {

// Every terminal of today answers the device attributes at once; a loaded machine may take its
// time over it, so the wait is long enough for that, and only a terminal that never answers
// pays it, once.
constexpr int query_timeout_ms = 500;

// The terminal's size as a show is built for it.
struct terminal_geometry {
    int cols = 80, rows = 24;  // text cells
    int cell_height = 16;      // pixels a text row
};

// Rows of the terminal that the page takes in each way.
int page_rows(display_mode kind, const terminal_geometry& size, int scale) {
    if (kind == display_mode::none || kind == display_mode::plain) return 0;
    const int wanted = kind == display_mode::text
                           ? grid_rows
                           : (picture_height * scale + size.cell_height - 1) / size.cell_height;
    // The page never takes the whole terminal: the cursor waits on the line below it.
    const int room = size.rows - 1;
    return wanted < room ? wanted : (room > 0 ? room : 1);
}

struct display_state {
    display_mode wanted = display_mode::none;  // RUVEL_DISPLAY
    color_palette palette{};
    int scale = 1;
    int fd = 1;
    bool out_is_terminal = false;  // fd was a terminal at the start (a hung-up one no longer says)
    bool decided = false;
    display_mode shown = display_mode::none;  // how pages are shown, once decided: never automatic
    int area_rows = 0;                        // terminal rows the page takes
    terminal_geometry size;
    int told_cell_height = 0;                 // from the terminal's answer, if any
    std::vector<std::string> shown_text;      // text mode: what each grid row shows
    std::vector<std::uint8_t> shown_picture;  // the picture as last shown
    long long last_show_ms = 0, drawing_since_ms = 0;
    std::string show;                  // the show being built, kept for its room
    std::uint32_t kitty_image_id = 0;  // this run's own: a later run leaves the page standing
};
display_state state;
volatile sig_atomic_t resized = 0;

void on_resize(int) { resized = 1; }

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, value) == 0;
}

bool env_starts(const char* name, const char* prefix) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strncmp(v, prefix, std::strlen(prefix)) == 0;
}

// A kitty image id for this run: random, never 0. Every run has its own, so that showing a
// page replaces only this run's picture and the page an earlier run left stays.
std::uint32_t new_kitty_image_id() {
    std::uint32_t id = 0;
    if (::getrandom(&id, sizeof id, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof id)) {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        id = static_cast<std::uint32_t>(t.tv_nsec) * 2654435761u ^
             static_cast<std::uint32_t>(::getpid());
    }
    return id != 0 ? id : 1;
}

// Whether fds a and b are the same terminal (one device, however opened).
bool same_terminal(int a, int b) {
    struct stat sa = {};
    struct stat sb = {};
    return ::isatty(a) == 1 && ::isatty(b) == 1 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

// A terminal that takes no escape sequences: TERM dumb, or no TERM at all.
bool dumb_terminal() {
    const char* term = std::getenv("TERM");
    return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

// Whether the terminal on the display can be asked: its answer comes in with the keys, and
// another terminal's answer would stay there as input.
bool can_ask_terminal() {
    const int keys = console_terminal_fd();
    return keys >= 0 && same_terminal(keys, state.fd);
}

// Asks the terminal, takes its cell height and, above scale 1, fits the scale to the largest
// sixel image it draws. Returns whether it draws sixel. REQUIRES: can_ask_terminal().
bool ask_terminal() {
    const terminal_answers answers = query_terminal(state.fd, query_timeout_ms, state.scale > 1);
    state.told_cell_height = answers.cell_height;
    state.scale =
        sixel_scale_that_fits(state.scale, answers.graphics_width, answers.graphics_height);
    return answers.sixel;
}

// konsole 22.12 or later (KONSOLE_VERSION 221200 and up). It draws kitty graphics exactly, and
// an image shown again under its ids replaces the one it showed, wherever a resize moved that.
// Its sixel pictures stay where they were drawn: after a resize at a wait, the rows they cover
// can be erased and the picture still shows there, under the next page.
bool konsole_with_kitty_graphics() {
    const char* v = std::getenv("KONSOLE_VERSION");
    if (v == nullptr || *v == '\0') return false;
    char* end = nullptr;
    const long version = std::strtol(v, &end, 10);
    return *end == '\0' && version >= 221200;
}

// auto: kitty graphics where the environment says so, sixel where the terminal says so, text
// everywhere else, and always under tmux or screen and on the Linux console.
display_mode detect() {
    if (dumb_terminal()) return display_mode::plain;  // no query either
    if (std::getenv("TMUX") != nullptr || std::getenv("STY") != nullptr ||
        env_starts("TERM", "screen") || env_starts("TERM", "tmux") || env_is("TERM", "linux")) {
        return display_mode::text;
    }
    if (std::getenv("KITTY_WINDOW_ID") != nullptr || env_is("TERM", "xterm-kitty") ||
        env_is("TERM_PROGRAM", "WezTerm") || env_is("TERM_PROGRAM", "ghostty") ||
        konsole_with_kitty_graphics()) {
        return display_mode::kitty;
    }
    if (!can_ask_terminal()) return display_mode::text;
    return ask_terminal() ? display_mode::sixel : display_mode::text;
}

void read_size() {
    winsize ws{};
    if (::ioctl(state.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        state.size.cols = ws.ws_col;
        state.size.rows = ws.ws_row;
        if (ws.ws_ypixel > 0) {
            state.size.cell_height = ws.ws_ypixel / ws.ws_row;
        } else if (state.told_cell_height > 0) {
            state.size.cell_height = state.told_cell_height;
        }
    } else if (state.told_cell_height > 0) {
        state.size.cell_height = state.told_cell_height;
    }
    if (state.size.cell_height <= 0) state.size.cell_height = 16;
}

// Set while a show is being written: an ending signal that comes then cuts it short.
volatile sig_atomic_t show_in_flight = 0;

// Writes the show, with resizes and stops held off until it is all out, so that neither
// comes between its sequences. The signals that end ruvel are not held off: a write can wait
// for ever (a pipe nobody reads, a terminal paused with Ctrl-S), and they must end the run
// whatever the output is doing. One that cuts a show short has it closed on the way out.
void write_show(const std::string& show) {
    sigset_t hold, old;
    sigemptyset(&hold);
    sigaddset(&hold, SIGWINCH);
    sigaddset(&hold, SIGTSTP);
    sigprocmask(SIG_BLOCK, &hold, &old);
    show_in_flight = 1;
    const int error = write_all_waiting(state.fd, show.data(), show.size());
    show_in_flight = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (error == 0) return;
    // A terminal that hung up is gone, and the run goes on without it, as after a SIGHUP's
    // steps. Any other failure (a full disk, a closed descriptor, a pipe whose reader has gone)
    // would lose the page's text without a word: the run ends.
    if (state.out_is_terminal && (error == EIO || error == ENXIO)) {
        state.shown = display_mode::none;
        return;
    }
    end_after_failed_write("standard output", error);
}

// On the way out (in a signal's handler, so async-signal-safe), after a show was cut short:
// ST ends a sixel or kitty image's string and breaks off a sequence half sent, then colours
// and the cursor are put back and a new line begins, so that the shell's text is text again.
// Written only as far as the terminal takes it at once: it may be the reason for the cut.
void close_cut_show() {
    if (!show_in_flight || state.shown == display_mode::plain) return;
    static const char close[] = "\x1b\\\x1b[0m\x1b[?25h\r\n";
    write_briefly(state.fd, close, sizeof close - 1);
}

// The area's rows, from the line above them: the cursor then waits on the line below the area,
// scrolling the terminal if it must. kitty, when it rewraps at a resize, drops the blank rows
// above the cursor and moves the cursor up to the last row that holds anything: the picture
// is no text, so in kitty each row of the area holds a space (under the picture), which keeps
// the rows and the cursor where they are.
void append_area_rows(std::string& room) {
    room += '\n';
    for (int i = 0; i < state.area_rows; ++i) {
        room += state.shown == display_mode::kitty ? " \r\n" : "\n";
    }
}

void decide() {
    state.decided = true;
    if (state.wanted == display_mode::automatic) {
        // Standard output that isn't a terminal (a pipe to cat or less, a file) gets the pages
        // as plain rows of text, as a dumb terminal does.
        state.shown = ::isatty(state.fd) == 1 ? detect() : display_mode::plain;
    } else if (state.wanted == display_mode::text && dumb_terminal()) {
        state.shown = display_mode::plain;
    } else {
        state.shown = state.wanted;
    }
    // Above scale 1 a sixel picture may be over the terminal's limit: ask it, when it can
    // answer through the keys.
    if (state.wanted == display_mode::sixel && state.scale > 1 && can_ask_terminal()) {
        ask_terminal();
    }
    if (state.shown == display_mode::none) return;
    read_size();
    if (state.shown == display_mode::plain) return;  // pages follow one another: no room to make
    state.area_rows = page_rows(state.shown, state.size, state.scale);
    // Room for the page below the cursor's line, scrolling the terminal if it must; the cursor
    // then waits on the line below the area.
    std::string room = "\r";
    for (int i = 0; i <= state.area_rows; ++i) room += '\n';
    if (state.shown == display_mode::sixel || state.shown == display_mode::kitty) {
        // What the rows held before is erased: where the picture doesn't fill its last row, the
        // strip under it would keep old text. Only the area's rows: nothing else is cleared.
        room += "\x1b[" + std::to_string(state.area_rows) + "A";
        for (int i = 0; i < state.area_rows; ++i) {
            room += state.shown == display_mode::kitty ? "\x1b[2K \r\n" : "\x1b[2K\n";
        }
    }
    write_show(room);
}

// After any resizes, the next page is drawn whole, in a fresh area just above the cursor's line
// at the size the window now allows, and nothing of the earlier page stays outside it.
// Terminals treat the rows above the cursor differently on a resize: xterm and konsole push
// them into the scrollback on a shrink, and xterm brings them back as the window grows; mlterm
// moves them by a row; tmux rewraps rows that were cut at the old width, and joins them again when
// the window widens; kitty rewraps and drops blank rows above the cursor, moving it up (which
// the spaces of append_area_rows prevent). What they keep is the order of the rows above the
// cursor. So the rows that can hold the old page are erased from the top of
// where it can be, with the line above it, down to the end of the screen, and the area is made
// again from there, scrolling the terminal if it must.
void heal_after_resize() {
    const int old_cols = state.size.cols, old_rows = state.size.rows;
    read_size();
    int reach = state.area_rows;
    // A taller window can bring back rows from the scrollback, where a shrink pushed the top
    // of the page: as many as it grew.
    if (state.size.rows > old_rows) reach += state.size.rows - old_rows;
    if (state.shown == display_mode::text && state.size.cols < old_cols) {
        // Rows of text as wide as the old width may now wrap onto several rows.
        const int widest = old_cols < grid_cols ? old_cols : grid_cols;
        reach *= (widest + state.size.cols - 1) / state.size.cols;
    }
    reach += 1;  // the line above the page: blank, or the old page moved up by a row
    state.area_rows = page_rows(state.shown, state.size, state.scale);
    std::string room = "\r\x1b[" + std::to_string(reach) + "A\x1b[J";  // the move stops at the top
    append_area_rows(room);
    write_show(room);
    state.shown_text.clear();
    state.shown_picture.clear();
}

}  // namespace

void start_display(const settings& config, int out_fd) {
    state.wanted = config.display;
    state.palette = config.palette;
    state.scale = config.scale;
    state.fd = out_fd;
    state.out_is_terminal = ::isatty(out_fd) == 1;
    state.drawing_since_ms = monotonic_ms();
    if (state.wanted == display_mode::none) return;
    run_on_the_way_out(close_cut_show);
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, nullptr);
}

void show_page(const std::uint8_t* vram) {
    if (!state.decided) decide();
    if (state.shown == display_mode::none) return;
    state.last_show_ms = monotonic_ms();
    if (resized) {
        resized = 0;
        heal_after_resize();
    }
    const bool unchanged =
        !state.shown_picture.empty() &&
        std::memcmp(state.shown_picture.data(), vram, state.shown_picture.size()) == 0;
    if (unchanged) return;
    state.shown_picture.assign(vram, vram + picture_bytes);

    std::string& show = state.show;
    if (state.shown == display_mode::plain) {
        show.clear();
        append_plain_page(vram, state.size.cols, show);
        write_show(show);
        return;
    }
    show.assign("\x1b[?25l");
    if (state.shown == display_mode::text) {
        append_text_show(vram, state.area_rows, state.size.cols, state.shown_text, show);
    } else {
        show += "\x1b[" + std::to_string(state.area_rows) +
                "A\r\x1b"
                "7";
        if (state.shown == display_mode::sixel) {
            encode_sixel(vram, state.palette, state.scale, show);
        } else {
            if (state.kitty_image_id == 0) state.kitty_image_id = new_kitty_image_id();
            // In a window too short for the picture, the area is cut to the rows it has: only
            // the picture's bottom rows are shown, so that it ends right above the cursor's row
            // and never covers it (a sixel terminal scrolls the picture's top off instead).
            // Out of memory, the show is left out; the next one tries again.
            if (!encode_kitty(vram, state.palette, state.scale, state.kitty_image_id,
                              state.area_rows * state.size.cell_height, show)) {
                return;
            }
        }
        show +=
            "\x1b"
            "8\x1b[" +
            std::to_string(state.area_rows) + "B\r";
    }
    show += "\x1b[0m\x1b[?25h";  // after every show: colours reset, cursor visible
    write_show(show);
}

void show_page_again(const std::uint8_t* vram) {
    if (!state.decided || state.shown == display_mode::none) return;
    std::string room = "\r";
    append_area_rows(room);
    write_show(room);
    state.shown_text.clear();
    state.shown_picture.clear();
    show_page(vram);
}

void show_page_while_drawing(const std::uint8_t* vram) {
    if (state.shown == display_mode::none && state.decided) return;
    if (state.shown == display_mode::plain) return;  // a page a key: half-drawn pages would pile up
    if (state.wanted == display_mode::none) return;
    const long long now = monotonic_ms();
    if (now - state.drawing_since_ms >= 50 && now - state.last_show_ms >= 100) show_page(vram);
}

void note_key_read() { state.drawing_since_ms = monotonic_ms(); }

bool page_shown_yet() { return state.last_show_ms != 0; }
