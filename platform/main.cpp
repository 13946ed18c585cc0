// ruvel on Linux: sets up the machine's services from the settings, then runs the viewer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/display/display.h"
#include "platform/display/page_images.h"
#include "platform/display/text_cells.h"
#include "platform/glyphs/user_fonts.h"
#include "platform/machine/console.h"
#include "platform/machine/exit_signals.h"
#include "platform/machine/input_file.h"
#include "platform/machine/video_memory.h"
#include "platform/messages.h"
#include "platform/services.h"
#include "platform/settings.h"
#include "viewer/viewer.h"

namespace {

// Opens /dev/null (read-only) on any of the descriptors 0, 1 and 2 that is closed, so that no
// file opened later takes its place (a file opened as 0 would be read as keys). Read-only, all
// three: input reads as ended at once, and a write fails as it would have on the closed
// descriptor (the usage line that can't be written still gives its status).
void open_missing_standard_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// Whether a and b are one file: the same device and inode, whatever the names.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file at a is the file at b.
bool same_file(const std::string& a, const char* b) {
    struct stat sa = {};
    struct stat sb = {};
    return b != nullptr && ::stat(a.c_str(), &sa) == 0 && ::stat(b, &sb) == 0 && same_file(sa, sb);
}

// Whether the names a and b lead to one place, for files that may not exist yet: the same
// directory (device and inode) and the same last part.
bool same_place(const std::string& a, const char* b) {
    if (b == nullptr) return false;
    const auto split = [](const std::string& name, std::string& dir, std::string& last) {
        const auto slash = name.find_last_of('/');
        dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
        last = slash == std::string::npos ? name : name.substr(slash + 1);
    };
    std::string dir_a, last_a, dir_b, last_b;
    split(a, dir_a, last_a);
    split(b, dir_b, last_b);
    struct stat sa = {};
    struct stat sb = {};
    return !last_a.empty() && last_a == last_b && ::stat(dir_a.c_str(), &sa) == 0 &&
           ::stat(dir_b.c_str(), &sb) == 0 && same_file(sa, sb);
}

// Settings are checked before anything else happens: a bad one ends the run with status 2
// and nothing drawn, read or written.
bool set_up(settings& config, const char* viewed_file, std::string& error) {
    if (!read_settings(config, error)) return false;
    // The video memory file last: it is the one setting that creates or changes a file.
    if (!config.page_image_dir.empty() && !start_page_images(config.page_image_dir, error)) {
        error = "RUVEL_SNAPSHOT: " + error;
        return false;
    }
    const std::string viewed = "is the file being viewed";
    if (!config.vram_path.empty() &&
        (same_file(config.vram_path, viewed_file) || same_place(config.vram_path, viewed_file))) {
        error = "RUVEL_VRAM: " + config.vram_path + ": " + viewed;
        return false;
    }
    // Once the file is open: the viewed file's name may reach it only now (a link to where it
    // was made), and keys must not be read from it.
    const auto refused = [&](const struct stat& vram) -> std::string {
        struct stat other = {};
        if (viewed_file != nullptr && ::stat(viewed_file, &other) == 0 && same_file(vram, other)) {
            return viewed;
        }
        if (::fstat(0, &other) == 0 && same_file(vram, other)) return "is the key input";
        return "";
    };
    if (!config.vram_path.empty() && !map_video_memory_file(config.vram_path, refused, error)) {
        error = "RUVEL_VRAM: " + error;
        return false;
    }
    return true;
}

// Where keys come from: standard input, unless it is the file being viewed (`... | ruvel
// /dev/stdin`); then, as for any pager, the controlling terminal, if there is one.
int key_input_fd(const char* viewed_file) {
    struct stat input = {};
    struct stat viewed = {};
    if (viewed_file == nullptr || ::fstat(0, &input) != 0 || ::stat(viewed_file, &viewed) != 0 ||
        !same_file(input, viewed) || ::isatty(0) == 1) {
        return 0;
    }
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    return tty >= 0 ? tty : 0;
}

// A slow file keeps the viewer waiting inside the core's read of a byte, where main has no say:
// the input file runs this hook while it waits, so that what is drawn so far is shown.
// A page that a stop took away is shown again, too.
void while_input_waits() {
    run_continue_hook_if_continued();
    show_page_while_drawing(video_memory);
}

// After a stop, the shell has written below the page: it is shown again below that.
void redraw_page() { show_page_again(video_memory); }

// A resize at a wait: the page is drawn again whole at once, not at the next key.
void redraw_after_resize() { show_page_after_resize(video_memory); }

// A stop gives the terminal back as it was: the display's modes and the console's settings.
void before_stop() {
    give_terminal_modes_back();
    restore_console();
}

// Every key answers the page as it stands, and so does Ctrl-C typed while the file is read: the
// page goes to the page images and to the screen.
void take_and_show_page() {
    write_next_page_image(video_memory);
    show_page(video_memory);
}

// --help and --version, as the only argument: no file could have been meant (`ruvel ./--help`
// views one). Returns the exit status, or -1 when argv asks for neither.
int answer_help_or_version(int argc, char** argv) {
    if (argc != 2) return -1;
    const char* text = nullptr;
    std::string version;
    if (std::strcmp(argv[1], "--help") == 0) {
        text = usage_text;
    } else if (std::strcmp(argv[1], "--version") == 0) {
        version = std::string("ruvel ") + RUVEL_VERSION + "\n";
        text = version.c_str();
    } else {
        return -1;
    }
    const bool ok = std::fputs(text, stdout) != EOF && std::fflush(stdout) == 0;
    return ok ? 0 : 255;
}

// A word as a shell takes it: quoted unless it is only letters, digits and -_./,:+=@%.
std::string shell_word(const std::string& word) {
    bool plain = !word.empty();
    for (const char c : word) {
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                          std::strchr("-_./,:+=@%", c) != nullptr);
    }
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

const char* viewed_name = nullptr;
settings run_settings;  // a copy: the hint can come at exit(), after main's own is gone

// The hint that the file is of today, when no encoding was asked for: one line, with the exact
// settings that show it as text. Nothing when the settings given already do.
void give_hint() {
    bool at_end = false;
    const text_survey& seen = input_survey(at_end);
    const settings& config = run_settings;
    if (config.encoding_given) return;
    const std::string name = viewed_name;
    std::string what, words;
    if (seen.looks_utf8(at_end)) {
        what = "looks like UTF-8";
        words = "RUVEL_ENCODING=utf-8 ";
    } else if (!config.line_ends_given && seen.lone_lf() && !seen.cr_lf()) {
        what = "looks like Shift JIS";
    } else {
        return;
    }
    const char* with = " with ";
    if (seen.lone_lf()) {
        what += std::string(with) + "LF line ends";
        words += "RUVEL_LINE_ENDS=lf ";
        with = " and ";
    }
    if (seen.tab()) {
        what += std::string(with) + "TABs";
        words += "RUVEL_TABS=8 ";
    }
    print_message(name + " " + what + "; to see it as text: " + words + "ruvel " +
                  shell_word(name));
}

// What is said on standard error once the terminal is given back: why the file couldn't be
// opened, or the hint. Once, whether the run returns or Ctrl-C ends it while the file is read.
void say_after_run() {
    static bool said = false;
    if (said || viewed_name == nullptr) return;
    said = true;
    restore_console();
    if (const int error = input_open_error(); error != 0) {
        print_message(std::string(viewed_name) + ": " + std::strerror(error));
        return;
    }
    if (const std::string note = display_note_after_run(); !note.empty()) print_message(note);
    give_hint();
}

}  // namespace

// The console key of services.h: every key answers the page as it stands, so the page goes to
// the page images and to the screen first, then the key is read, then drawing starts again.
std::uint8_t console_read_key() {
    take_and_show_page();
    const std::uint8_t key = read_key();
    note_key_read();
    return key;
}

int main(int argc, char** argv) {
    open_missing_standard_fds();  // before anything else is opened
    // A write to a pipe nobody reads fails, and says so, instead of ending ruvel.
    std::signal(SIGPIPE, SIG_IGN);
    // A file that outgrows the file-size limit (ulimit -f) fails to grow, and says so, as on a
    // full disk, instead of ending ruvel.
    std::signal(SIGXFSZ, SIG_IGN);
    if (const int status = answer_help_or_version(argc, argv); status >= 0) return status;
    const char* viewed_file = argc > 1 ? argv[1] : nullptr;
    std::string error;
    settings config;
    if (!set_up(config, viewed_file, error)) {
        print_message(error);
        return 2;
    }
    const chosen_fonts fonts = load_user_fonts(config.font_dbcs, config.font_sbcs);
    set_single_byte_font_is_ascii(fonts.single_byte_ascii);
    start_display(config, 1);
    set_input_wait_hook(while_input_waits);
    set_ctrl_c_hook(take_and_show_page);
    set_input_watch(ctrl_c_watch_fd, take_typed_keys);
    set_continue_hook(redraw_page);
    set_wait_event(display_resize_fd(), redraw_after_resize);
    on_stop_and_continue(before_stop, resume_console);
    start_console(key_input_fd(viewed_file));
    set_input_text(config.text, !config.encoding_given);
    viewed_name = viewed_file;
    run_settings = config;
    std::atexit(say_after_run);  // Ctrl-C while the file is read ends by exit()
    const int result = ruvel_main(argc, argv);
    say_after_run();
    restore_console();
    return result;  // its low 8 bits are the exit status
}
