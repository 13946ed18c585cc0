// The terminal display: decides how pages are shown, makes room for the page below the line the
// cursor is on, and redraws that same area in place at every show.
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/display/display.h"

#include "platform/display/frame.h"
#include "platform/display/kitty.h"
#include "platform/display/sixel.h"
#include "platform/display/terminal_query.h"
#include "platform/display/text_frame.h"
#include "platform/machine/clock.h"
#include "platform/machine/console.h"
#include "platform/machine/way_out.h"

namespace {

constexpr int query_timeout_ms = 150;

// The terminal's size as a frame is built for it.
struct terminal_geometry {
    int cols = 80, rows = 24;  // text cells
    int cell_height = 16;      // pixels a text row
};

// Rows of the terminal that the page takes in each way.
int page_rows(display_mode kind, const terminal_geometry& size, int scale) {
    if (kind == display_mode::none) return 0;
    const int wanted = kind == display_mode::text
                           ? grid_rows
                           : (picture_height * scale + size.cell_height - 1) / size.cell_height;
    // The page never takes the whole terminal: the cursor waits on the line below it.
    const int room = size.rows - 1;
    return wanted < room ? wanted : (room > 0 ? room : 1);
}

constexpr std::uint32_t kitty_image_id = 0x52564C;  // "RVL"

struct display_state {
    display_mode wanted = display_mode::none;  // RUVEL_DISPLAY
    color_palette palette{};
    int scale = 1;
    int fd = 1;
    bool decided = false;
    display_mode shown = display_mode::none;  // how pages are shown, once decided: never automatic
    int area_rows = 0;  // terminal rows the page takes
    terminal_geometry size;
    int told_cell_height = 0;                 // from the terminal's answer, if any
    std::vector<std::string> shown_text;      // text mode: what each grid row shows
    std::vector<std::uint8_t> shown_picture;  // the picture as last shown
    long long last_show_ms = 0, drawing_since_ms = 0;
    std::string frame;
};
display_state state;
volatile sig_atomic_t resized = 0;

void on_resize(int) {
    resized = 1;
}

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strcmp(v, value) == 0;
}

bool env_starts(const char* name, const char* prefix) {
    const char* v = std::getenv(name);
    return v != nullptr && std::strncmp(v, prefix, std::strlen(prefix)) == 0;
}

// auto: kitty graphics where the environment says so, sixel where the terminal says so, text
// everywhere else, and always under tmux or screen and on the Linux console.
display_mode detect() {
    if (std::getenv("TMUX") != nullptr || std::getenv("STY") != nullptr ||
        env_starts("TERM", "screen") || env_starts("TERM", "tmux") || env_is("TERM", "linux")) {
        return display_mode::text;
    }
    if (std::getenv("KITTY_WINDOW_ID") != nullptr || env_is("TERM", "xterm-kitty") ||
        env_is("TERM_PROGRAM", "WezTerm") || env_is("TERM_PROGRAM", "ghostty")) {
        return display_mode::kitty;
    }
    // The answer comes in with the keys, so ask only the terminal the keys come from.
    const int keys = console_terminal_fd();
    if (keys < 0 || ::isatty(state.fd) != 1) return display_mode::text;
    const terminal_answers answers = query_terminal(state.fd, query_timeout_ms);
    state.told_cell_height = answers.cell_height;
    return answers.sixel ? display_mode::sixel : display_mode::text;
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

// Writes the frame in one write, with the signals that end the program held off until it is
// all out: a sequence is never left half-sent.
void write_frame(const std::string& frame) {
    sigset_t hold, old;
    sigemptyset(&hold);
    add_sent_ending_signals(hold);
    sigaddset(&hold, SIGWINCH);
    sigaddset(&hold, SIGTSTP);
    sigprocmask(SIG_BLOCK, &hold, &old);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::write(state.fd, frame.data() + done, frame.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            state.shown = display_mode::none;  // the terminal is gone: stop showing
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void decide() {
    state.decided = true;
    if (state.wanted == display_mode::automatic) {
        state.shown = ::isatty(state.fd) == 1 ? detect() : display_mode::none;
    } else {
        state.shown = state.wanted;
    }
    if (state.shown == display_mode::none) return;
    read_size();
    state.area_rows = page_rows(state.shown, state.size, state.scale);
    // Room for the page below the cursor's line, scrolling the terminal if it must; the cursor
    // then waits on the line below the area.
    std::string room = "\r";
    for (int i = 0; i <= state.area_rows; ++i) room += '\n';
    write_frame(room);
}

}  // namespace

void start_display(const settings& config, int out_fd) {
    state.wanted = config.display;
    state.palette = config.palette;
    state.scale = config.scale;
    state.fd = out_fd;
    state.drawing_since_ms = monotonic_ms();
    if (state.wanted == display_mode::none) return;
    ::signal(SIGPIPE, SIG_IGN);  // a display that has gone away is noticed at the write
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
        // The next show fits the new size; text is rewritten whole.
        resized = 0;
        read_size();
        const int rows = page_rows(state.shown, state.size, state.scale);
        if (rows < state.area_rows) state.area_rows = rows;
        state.shown_text.clear();
        state.shown_picture.clear();
    }
    const bool unchanged =
        !state.shown_picture.empty() &&
        std::memcmp(state.shown_picture.data(), vram, state.shown_picture.size()) == 0;
    if (unchanged) return;
    state.shown_picture.assign(vram, vram + picture_bytes);

    std::string& frame = state.frame;
    frame.assign("\x1b[?25l");
    if (state.shown == display_mode::text) {
        append_text_frame(vram, state.area_rows, state.size.cols, state.shown_text, frame);
    } else {
        frame += "\x1b[" + std::to_string(state.area_rows) +
                 "A\r\x1b"
                 "7";
        if (state.shown == display_mode::sixel) {
            encode_sixel(vram, state.palette, state.scale, frame);
        } else {
            encode_kitty(vram, state.palette, state.scale, kitty_image_id, frame);
        }
        frame +=
            "\x1b"
            "8\x1b[" +
            std::to_string(state.area_rows) + "B\r";
    }
    frame += "\x1b[0m\x1b[?25h";  // after every frame: colours reset, cursor visible
    write_frame(frame);
}

void show_page_again(const std::uint8_t* vram) {
    if (!state.decided || state.shown == display_mode::none) return;
    std::string room = "\r";
    for (int i = 0; i <= state.area_rows; ++i) room += '\n';
    write_frame(room);
    state.shown_text.clear();
    state.shown_picture.clear();
    show_page(vram);
}

void show_page_while_drawing(const std::uint8_t* vram) {
    if (state.shown == display_mode::none && state.decided) return;
    if (state.wanted == display_mode::none) return;
    const long long now = monotonic_ms();
    if (now - state.drawing_since_ms >= 50 && now - state.last_show_ms >= 100) show_page(vram);
}

void note_key_read() {
    state.drawing_since_ms = monotonic_ms();
}
