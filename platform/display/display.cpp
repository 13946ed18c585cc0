// The terminal display: decides how pages are shown, makes room for the page below the line the
// cursor is on, and redraws that same area in place at every show.
#include "platform/display/display.h"

#include <fcntl.h>
#include <poll.h>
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

// A resize is drawn once the terminal has settled: no other resize for this long.
constexpr int resize_settled_ms = 100;

// The terminal's size as a show is built for it.
struct terminal_geometry {
    int cols = 80, rows = 24;  // text cells
    int cell_height = 16;      // pixels a text row
    int width_px = 0;          // pixels of the window's cells across; 0: not known
    bool cell_height_known = false;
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
    int told_cell_height = 0, told_cell_width = 0;  // from the terminal's answer, if any
    // How the page is drawn at the window's present size: as shown, at a scale that fits it,
    // or, where no scale of the picture fits, as text.
    display_mode drawn = display_mode::none;
    int drawn_scale = 1;
    bool asked = false;  // the start-up round trip is done
    // The terminal's Alt sends ESC (mode 1036) was reset when found, and is set for the run
    // (but while stopped).
    bool alt_found_reset = false;
    volatile sig_atomic_t alt_set = 0;
    // The cursor's row, 1-based from the top, where it waits below the area; 0: not known.
    int cursor_row = 0;
    // The terminal keeps its top rows on a shrink, and the cursor comes up to its last row
    // (rxvt-unicode); the others push the top rows out and keep the cursor's row with it.
    bool keeps_top_rows = false;
    bool too_small = false;  // the picture at the scale in use didn't fit the window, some time
    std::string too_small_line;
    int resize_pipe[2] = {-1, -1};  // a resize writes a byte, for the wait to wake on
    // Rows of earlier pages that a shrink pushed into the scrollback, beyond an erase's reach.
    int stale_above = 0;
    std::vector<std::string> shown_text;      // text mode: what each grid row shows
    std::vector<std::uint8_t> shown_picture;  // the picture as last shown
    long long last_show_ms = 0, drawing_since_ms = 0;
    std::string show;                  // the show being built, kept for its room
    std::uint32_t kitty_image_id = 0;  // this run's own: a later run leaves the page standing
};
display_state state;
volatile sig_atomic_t resized = 0;

void on_resize(int) {
    resized = 1;
    const int saved = errno;
    if (state.resize_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(state.resize_pipe[1], &byte, 1);
    }
    errno = saved;
}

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

// Alt sends ESC again as the terminal had it: on every way out and before a stop.
// Async-signal-safe.
void put_alt_key_back() {
    if (!state.alt_set) return;
    static const char reset[] = "\x1b[?1036l";
    write_briefly(state.fd, reset, sizeof reset - 1);
    state.alt_set = 0;
}

// The start-up round trip, once: how wide the terminal draws ─ (for the text cells), where the
// cursor is, whether its Alt sends ESC, and with graphics its cell size and whether it draws
// sixel, and above scale 1 the largest sixel image it draws, which the scale is fitted to.
// Returns whether it draws sixel. REQUIRES: can_ask_terminal().
bool ask_terminal(bool graphics) {
    state.asked = true;
    terminal_questions asked;
    asked.graphics = graphics;
    asked.graphics_limit = graphics && state.scale > 1;
    asked.alt_key = true;
    asked.ambiguous_width = true;
    const terminal_answers answers = query_terminal(state.fd, query_timeout_ms, asked);
    if (answers.cell_height > 0) state.told_cell_height = answers.cell_height;
    if (answers.cell_width > 0) state.told_cell_width = answers.cell_width;
    state.scale =
        sixel_scale_that_fits(state.scale, answers.graphics_width, answers.graphics_height);
    set_ambiguous_width(answers.ambiguous_width);
    state.cursor_row = answers.cursor_row;
    if (answers.alt_sends_escape == 2) {
        state.alt_found_reset = true;
        // Reset: Alt+x would come as one character with the eighth bit set, not as ESC x,
        // which the keys take as the extended key. Set for the run, and put back on the way out.
        run_on_the_way_out(put_alt_key_back);
        static const char set[] = "\x1b[?1036h";
        if (write_all(state.fd, set, sizeof set - 1) == 0) state.alt_set = 1;
    }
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
    return ask_terminal(true) ? display_mode::sixel : display_mode::text;
}

// The window's size in cells, and in pixels where the terminal tells them (TIOCGWINSZ, or the
// cell size it answered): read at the first show and again at every resize.
void read_size() {
    winsize ws{};
    const bool known = ::ioctl(state.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
    if (known) {
        state.size.cols = ws.ws_col;
        state.size.rows = ws.ws_row;
    }
    state.size.cell_height_known = true;
    if (known && ws.ws_ypixel > 0 && ws.ws_ypixel / ws.ws_row > 0) {
        state.size.cell_height = ws.ws_ypixel / ws.ws_row;
    } else if (state.told_cell_height > 0) {
        state.size.cell_height = state.told_cell_height;
    } else {
        state.size.cell_height = 16;
        state.size.cell_height_known = false;
    }
    if (known && ws.ws_xpixel > 0) {
        state.size.width_px = ws.ws_xpixel;
    } else {
        state.size.width_px = state.told_cell_width * state.size.cols;
    }
}

// Whether the picture at scale fits the window: its width, and its height above the cursor's
// row. A size the terminal doesn't tell counts as room enough.
bool picture_fits(int scale) {
    const terminal_geometry& size = state.size;
    if (size.width_px > 0 && picture_width * scale > size.width_px) return false;
    return !size.cell_height_known || picture_height * scale <= (size.rows - 1) * size.cell_height;
}

// How the page is drawn at the window's present size: a picture never cut by the window, at
// the scale asked for or the largest smaller one that fits, or the page as text until the
// window is large enough again. A smaller window than the scale asked for is said after the run.
void fit_to_window() {
    state.drawn = state.shown;
    state.drawn_scale = state.scale;
    if (state.shown != display_mode::sixel && state.shown != display_mode::kitty) return;
    while (state.drawn_scale > 0 && !picture_fits(state.drawn_scale)) --state.drawn_scale;
    if (state.drawn_scale == state.scale) return;
    if (state.drawn_scale == 0) {
        state.drawn = display_mode::text;
        state.drawn_scale = 1;
    }
    if (state.too_small) return;
    state.too_small = true;
    const terminal_geometry& size = state.size;
    const int width = picture_width * state.scale, height = picture_height * state.scale;
    std::string line = "the window was too small for the picture at scale ";
    line += std::to_string(state.scale);
    line += state.drawn == display_mode::text ? ", shown as text" : ", shown smaller";
    line += " until it was large enough: it must be at least ";
    const int cell_width = size.width_px > 0 ? size.width_px / size.cols : 0;
    if (cell_width > 0) {
        line += std::to_string((width + cell_width - 1) / cell_width);
        line += size.cell_height_known ? " columns and " : " columns";
    }
    if (size.cell_height_known) {
        line += std::to_string((height + size.cell_height - 1) / size.cell_height + 1);
        line += " rows";
    }
    line += " (";
    line += std::to_string(width);
    line += " x ";
    line += std::to_string(height);
    line += " pixels above the cursor's row)";
    state.too_small_line = line;
}

// Set while a show is being written: an ending signal that comes then cuts it short.
volatile sig_atomic_t show_in_flight = 0;

// Writes the show, with resizes and stops held off until it is all out, so that neither
// comes between its sequences. The signals that end ruvel are not held off: a write can wait
// for ever (a pipe nobody reads, a terminal paused with Ctrl-S), and they must end the run
// whatever the output is doing. One that cuts a show short has it closed on the way out.
// unless_resized: a resize that came since the show's size was read (it was built for a size
// that is gone) has it not written at all, and false returned.
bool write_show(const std::string& show, bool unless_resized = false) {
    sigset_t hold, old;
    sigemptyset(&hold);
    sigaddset(&hold, SIGWINCH);
    sigaddset(&hold, SIGTSTP);
    sigprocmask(SIG_BLOCK, &hold, &old);
    if (unless_resized && resized) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return false;
    }
    show_in_flight = 1;
    const int error = write_all_waiting(state.fd, show.data(), show.size());
    show_in_flight = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (error == 0) return true;
    // A terminal that hung up is gone, and the run goes on without it, as after a SIGHUP's
    // steps. Any other failure (a full disk, a closed descriptor, a pipe whose reader has gone)
    // would lose the page's text without a word: the run ends.
    if (state.out_is_terminal && (error == EIO || error == ENXIO)) {
        state.shown = display_mode::none;
        return true;
    }
    end_after_failed_write("standard output", error);
    return true;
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
        room += state.drawn == display_mode::kitty ? " \r\n" : "\n";
    }
}

// The cursor's row after it went down rows from row, scrolling at the bottom; 0: not known.
int row_below(int row, int rows) {
    if (row <= 0) return 0;
    return row + rows < state.size.rows ? row + rows : state.size.rows;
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
    if (state.shown == display_mode::none || state.shown == display_mode::plain) {
        read_size();
        return;  // plain: pages follow one another, no room to make
    }
    // Above scale 1 a sixel picture may be over the terminal's limit, asked with the rest,
    // when it can answer through the keys; and a picture that the window can't hold is drawn
    // as text, in the cells the terminal draws.
    if (!state.asked && can_ask_terminal()) {
        ask_terminal(state.shown == display_mode::sixel);
    }
    state.keeps_top_rows = env_starts("TERM", "rxvt");
    read_size();
    fit_to_window();
    state.area_rows = page_rows(state.drawn, state.size, state.drawn_scale);
    // Room for the page below the cursor's line, scrolling the terminal if it must; the cursor
    // then waits on the line below the area.
    std::string room = "\r";
    for (int i = 0; i <= state.area_rows; ++i) room += '\n';
    state.cursor_row = row_below(state.cursor_row, state.area_rows + 1);
    if (state.drawn == display_mode::sixel || state.drawn == display_mode::kitty) {
        // What the rows held before is erased: where the picture doesn't fill its last row, the
        // strip under it would keep old text. Only the area's rows: nothing else is cleared.
        room += "\x1b[" + std::to_string(state.area_rows) + "A";
        for (int i = 0; i < state.area_rows; ++i) {
            room += state.drawn == display_mode::kitty ? "\x1b[2K \r\n" : "\x1b[2K\n";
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
// rxvt-unicode instead keeps its top rows where they are on a shrink, cuts the bottom ones and
// brings the cursor up to its last row: from there, the rows above would reach over the earlier
// output. Where the cursor's row is known (followed from the start, and asked again at each
// heal), the erase there starts at the line above the page.
// A heal is built for the size read at its start, and moves the cursor by rows of that size: a
// terminal that resized again before taking it would draw it elsewhere, and every later heal
// would start from the wrong place. One that another resize overtook before it was written is
// not written; the state is as before it, and false is returned: the next settle heals again.
bool heal_after_resize() {
    const terminal_geometry kept_size = state.size;
    const display_mode kept_drawn = state.drawn;
    const int kept_scale = state.drawn_scale, kept_area = state.area_rows;
    const int kept_cursor = state.cursor_row, kept_stale = state.stale_above;
    // The heal written, or, overtaken, the state as before it.
    const auto written = [&](const std::string& room) {
        if (!write_show(room, true)) {
            state.size = kept_size;
            state.drawn = kept_drawn;
            state.drawn_scale = kept_scale;
            state.area_rows = kept_area;
            state.cursor_row = kept_cursor;
            state.stale_above = kept_stale;
            return false;
        }
        state.shown_text.clear();
        state.shown_picture.clear();
        return true;
    };
    read_size();
    fit_to_window();
    std::string room = "\r";
    if (kept_drawn == display_mode::kitty && state.drawn != display_mode::kitty) {
        // The picture drawn as text now: the image is taken away, as text doesn't cover it.
        room += "\x1b_Ga=d,d=I,i=" + std::to_string(state.kitty_image_id) + ",q=2\x1b\\";
    }
    if (state.keeps_top_rows && state.cursor_row > 0 && state.size.cols == kept_size.cols) {
        // The cursor's row now: above where it was, the terminal cut rows below it and kept the
        // page where it stands; below, it brought rows back from its scrollback above the page,
        // which moved down with the cursor.
        const int rows = state.size.rows;
        const int asked = can_ask_terminal() ? query_cursor_row(state.fd, query_timeout_ms) : 0;
        const int now = asked > 0 ? asked : (state.cursor_row < rows ? state.cursor_row : rows);
        const int line_above = (now > state.cursor_row ? now : state.cursor_row) - kept_area - 1;
        state.area_rows = page_rows(state.drawn, state.size, state.drawn_scale);
        if (line_above <= rows) {
            room += "\x1b[" + std::to_string(line_above < 1 ? 1 : line_above) + "H\x1b[J";
        } else {  // cut off below the last row, which holds earlier output: scrolled back in
            room += "\x1b[" + std::to_string(rows) + "H";
            room.append(static_cast<std::size_t>(line_above - rows), '\n');
        }
        append_area_rows(room);
        state.cursor_row = row_below(line_above < 1 ? 1 : (line_above < rows ? line_above : rows),
                                     state.area_rows + 1);
        return written(room);
    }
    state.cursor_row = 0;
    int reach = kept_area;
    // A taller window can bring back rows from the scrollback, where a shrink pushed the top
    // of the page: those that an earlier heal in the shorter window couldn't reach, as many as
    // it grew at most. (The others that come back are earlier output, and stay.)
    const int grown = state.size.rows > kept_size.rows ? state.size.rows - kept_size.rows : 0;
    const int back = grown < state.stale_above ? grown : state.stale_above;
    reach += back;
    state.stale_above -= back;
    if (kept_drawn == display_mode::text && state.size.cols < kept_size.cols) {
        // Rows of text as wide as the old width may now wrap onto several rows.
        const int widest = kept_size.cols < grid_cols ? kept_size.cols : grid_cols;
        reach *= (widest + state.size.cols - 1) / state.size.cols;
    }
    reach += 1;  // the line above the page: blank, or the old page moved up by a row
    // What the erase can't reach, above the top of the screen (the cursor is on the last row
    // when the page doesn't fit), is in the scrollback, and a taller window may bring it back.
    if (reach > state.size.rows - 1) state.stale_above += reach - (state.size.rows - 1);
    state.area_rows = page_rows(state.drawn, state.size, state.drawn_scale);
    room += "\x1b[" + std::to_string(reach) + "A\x1b[J";  // the move stops at the top
    append_area_rows(room);
    return written(room);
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
    if (::pipe2(state.resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        state.resize_pipe[0] = state.resize_pipe[1] = -1;
    }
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
        // plain: no escape ever. A heal overtaken by another resize draws nothing: the page is
        // drawn by the heal at the next settle (the resize woke the wait).
        if (state.shown != display_mode::plain && !heal_after_resize()) return;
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
    if (state.drawn == display_mode::text) {
        append_text_show(vram, state.area_rows, state.size.cols, state.shown_text, show);
    } else {
        show += "\x1b[" + std::to_string(state.area_rows) +
                "A\r\x1b"
                "7";
        if (state.drawn == display_mode::sixel) {
            encode_sixel(vram, state.palette, state.drawn_scale, show);
        } else {
            if (state.kitty_image_id == 0) state.kitty_image_id = new_kitty_image_id();
            // The area holds the whole picture (fit_to_window); were the rows it has fewer, only
            // the picture's bottom rows would be shown, ending right above the cursor's row.
            // Out of memory, the show is left out, and the picture counts as never shown: the
            // next show tries again, even of the same page.
            if (!encode_kitty(vram, state.palette, state.drawn_scale, state.kitty_image_id,
                              state.area_rows * state.size.cell_height, show)) {
                state.shown_picture.clear();
                return;
            }
        }
        show +=
            "\x1b"
            "8\x1b[" +
            std::to_string(state.area_rows) + "B\r";
    }
    show += "\x1b[0m\x1b[?25h";  // after every show: colours reset, cursor visible
    // Built for the size the last heal read: one that a resize overtook is left for the heal
    // at the next settle, which draws it whole.
    if (!write_show(show, true)) {
        state.shown_text.clear();
        state.shown_picture.clear();
    }
}

void show_page_again(const std::uint8_t* vram) {
    if (!state.decided || state.shown == display_mode::none) return;
    std::string room = "\r";
    append_area_rows(room);
    write_show(room);
    state.cursor_row = 0;  // below what the shell wrote
    state.shown_text.clear();
    state.shown_picture.clear();
    if (state.alt_set == 0 && state.alt_found_reset) {
        static const char set[] = "\x1b[?1036h";
        if (write_all(state.fd, set, sizeof set - 1) == 0) state.alt_set = 1;
    }
    show_page(vram);
}

int display_resize_fd() { return state.resize_pipe[0]; }

void show_page_after_resize(const std::uint8_t* vram) {
    // Drained until no resize has come for a while: a window dragged to its size sends many.
    pollfd p{state.resize_pipe[0], POLLIN, 0};
    char bytes[64];
    do {
        while (::read(state.resize_pipe[0], bytes, sizeof bytes) > 0) {}
    } while (::poll(&p, 1, resize_settled_ms) > 0);
    if (!state.decided || !resized) return;
    if (state.shown == display_mode::none || state.shown == display_mode::plain) return;
    show_page(vram);
}

void give_terminal_modes_back() { put_alt_key_back(); }

std::string display_note_after_run() { return state.too_small_line; }

void show_page_while_drawing(const std::uint8_t* vram) {
    if (state.shown == display_mode::none && state.decided) return;
    if (state.shown == display_mode::plain) return;  // a page a key: half-drawn pages would pile up
    if (state.wanted == display_mode::none) return;
    const long long now = monotonic_ms();
    if (now - state.drawing_since_ms >= 50 && now - state.last_show_ms >= 100) show_page(vram);
}

void note_key_read() { state.drawing_since_ms = monotonic_ms(); }

bool page_shown_yet() { return state.last_show_ms != 0; }
