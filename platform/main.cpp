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

#include "platform/display/clock.h"
#include "platform/display/display.h"
#include "platform/display/page_images.h"
#include "platform/display/text_rows.h"
#include "platform/glyphs/user_fonts.h"
#include "platform/machine/console.h"
#include "platform/machine/exit_signals.h"
#include "platform/machine/input_file.h"
#include "platform/machine/video_memory.h"
#include "platform/messages.h"
#include "platform/portable/embedded_fonts.h"
#include "platform/portable/settings.h"
#include "platform/portable/text_cells.h"
#include "platform/services.h"
#include "viewer/viewer.h"

namespace {

// Opens /dev/null (read-only) on any of the descriptors 0, 1 and 2 that is closed, so that no
// file opened later takes its place (a file opened as 0 would be read as keys). Read-only, all
// three: input reads as ended at once, and a write fails as it would have on the closed
// descriptor (a usage line that can't be written says so, with status 1).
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

// --pages DIR FILE (or --pages=DIR FILE): every page of FILE into DIR as page images, each
// pause answered as a space would answer it, with no key read and nothing shown.
struct pages_run {
    bool on = false;
    std::string dir;
};
pages_run pages;

// Takes --pages and its folder off the command line, leaving the program's name and the file
// as the core wants them. False with the reason in error when the option lacks its folder or
// the file.
bool take_pages_option(int& argc, char**& argv, std::string& error) {
    if (argc < 2) return true;
    const std::string first = argv[1];
    int taken = 0;
    if (first == "--pages") {
        if (argc < 3) {
            error = "--pages: a folder and a file are needed: ruvel --pages DIR FILE";
            return false;
        }
        pages.dir = argv[2];
        taken = 2;
    } else if (first.rfind("--pages=", 0) == 0) {
        pages.dir = first.substr(8);
        taken = 1;
    } else {
        return true;
    }
    pages.on = true;
    if (pages.dir.empty()) {
        error = "--pages: the folder's name is empty";
        return false;
    }
    if (argc <= taken + 1) {
        error = "--pages: a file is needed: ruvel --pages DIR FILE";
        return false;
    }
    argv[taken] = argv[0];
    argv += taken;
    argc -= taken;
    return true;
}

// For --pages, whether the file can be opened as the viewer will open it, before anything is
// made: false with the reason in error.
bool file_opens(const char* name, std::string& error) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st = {};
    int failed = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (fd >= 0) ::close(fd);
    if (failed == 0) return true;
    error = std::string(name) + ": " + std::strerror(failed);
    return false;
}

// Settings are checked before anything else happens: a bad one ends the run with status 2
// and nothing drawn, read or written.
bool set_up(settings& config, const char* viewed_file, std::string& error) {
    if (!read_settings(config, error)) return false;
    if (pages.on) {
        if (!file_opens(viewed_file, error)) return false;
        config.page_image_dir = pages.dir;
        config.display = display_mode::none;
    }
    // The video memory file last: it is the one setting that creates or changes a file.
    const char* label = pages.on ? "--pages" : "RUVEL_SNAPSHOT";
    if (!config.page_image_dir.empty() && !start_page_images(config.page_image_dir, label, error)) {
        error = label + (": " + error);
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

// A standard output that isn't a terminal, with no display asked for: ruvel is a filter, which
// writes the grid's rows as text (text_rows.h), answers every pause itself as a space would,
// and reads no key.
bool filter = false;
constexpr std::uint8_t key_space = 0x20;

// Pauses met so far, each a page (and a page image); the one at which key input ran out, if it
// did; and whether the run ended there, before the end of the file.
int pages_met = 0, keys_ran_out_at = 0;
bool keys_ran_out_early = false;

// The status of a run whose keys, from a pipe or a file, ran out before the end of the file:
// the byte of Ctrl-D, end of input at a terminal. No run that had its keys ends so but by
// that very key at the end; and it is none of the statuses for the usage line (10), a file
// that can't be opened (14 and up), Ctrl-C at a pause (0) or at the end (3), or a bad setting (2).
constexpr int keys_ran_out_status = 4;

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
    if (filter) {
        flush_text_rows();  // the rows so far reach the reader while the file keeps ruvel waiting
        return;
    }
    show_page_while_drawing(video_memory);
}

// After a stop, the shell has written below the page: it is shown again below that.
void redraw_page() { show_page_again(video_memory); }

// The line that --pages rewrites in place on a standard error that is a terminal: the pages
// written, how much of the file is read, and the rate. None on any other standard error.
struct progress_line {
    bool on = false;
    volatile sig_atomic_t shown = 0;  // read by the way out, which a signal may run
    long long started_ms = 0, shown_ms = 0;
};
progress_line progress;

// An amount of bytes as the progress line gives it: "512 bytes", "2.7 kB", "12.3 MB".
std::string amount(long long bytes) {
    char text[32];
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%lld bytes", bytes);
    } else {
        const bool mb = bytes >= 1000000;
        std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / (mb ? 1e6 : 1e3),
                      mb ? "MB" : "kB");
    }
    return text;
}

// Shows the progress line, at most every 100 ms.
void show_progress() {
    if (!progress.on) return;
    const long long ms = monotonic_ms();
    if (progress.shown && ms - progress.shown_ms < 100) return;
    progress.shown_ms = ms;
    long long read = 0, size = 0;
    input_progress(read, size);
    const unsigned written = page_images_in_place();
    std::string line = "\rruvel: " + std::to_string(written) + " pages, " + amount(read);
    if (size >= 0) line += " of " + amount(size);
    line += " read";
    if (ms > progress.started_ms) {
        line += ", " + std::to_string(written * 1000LL / (ms - progress.started_ms)) + " pages/s";
    }
    line += "\x1b[K";
    write_briefly(2, line.data(), line.size());
    progress.shown = 1;
}

// The progress line goes before anything else is said. Async-signal-safe, for the way out.
void clear_progress() {
    if (progress.shown == 0) return;
    progress.shown = 0;
    write_briefly(2, "\r\x1b[K", 4);
}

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
    if (std::fputs(text, stdout) != EOF && std::fflush(stdout) == 0) return 0;
    print_message(std::string("standard output: ") + std::strerror(errno));
    return 1;
}

// The length of the UTF-8 character at text[at] that may stand in a pasted command as it is:
// 0 for a byte that must be written as an escape: a byte of no valid character, or one of a
// character that a message shows as escapes (printable: a control, C0, DEL or C1; a character
// that reorders the text after it; one outside the locale's charset).
std::size_t pastable_length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(at);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    std::size_t length = 0;
    std::uint32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = c << 6 | (byte(at + i) & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = c >= least[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    // Shown as escapes, a character would no longer name the file when the line is pasted.
    const std::string character = text.substr(at, length);
    return valid && printable(character) == character ? length : 0;
}

// A file name as a word that a shell, pasted, takes for that very file: as it is when it is only
// letters, digits and -_./,:+=@%; else in '...'; and where a byte can't stand in a pasted line
// as it is (pastable_length), as $'...' with that byte as \xNN. A name that would read as an
// option is written ./NAME; "-" stays, for it is standard input.
std::string shell_word(const std::string& name) {
    const std::string word = name.size() > 1 && name[0] == '-' ? "./" + name : name;
    bool plain = !word.empty(), pastable = true;
    for (std::size_t i = 0; i < word.size();) {
        const auto c = static_cast<unsigned char>(word[i]);
        plain = plain && (std::isalnum(c) != 0 || std::strchr("-_./,:+=@%", c) != nullptr);
        const std::size_t length = pastable_length(word, i);
        pastable = pastable && length > 0;
        i += length > 0 ? length : 1;
    }
    if (plain) return word;
    if (pastable) {
        std::string quoted = "'";
        for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    std::string quoted = "$'";
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t length = pastable_length(word, i);
        if (length == 0) {
            static const char hex[] = "0123456789ABCDEF";
            const auto c = static_cast<unsigned char>(word[i++]);
            quoted += std::string("\\x") + hex[c >> 4] + hex[c & 0x0F];
        } else {
            if (word[i] == '\'' || word[i] == '\\') quoted += '\\';
            quoted.append(word, i, length);
            i += length;
        }
    }
    return quoted + "'";
}

const char* viewed_name = nullptr;
settings run_settings;  // a copy: the hint can come at exit(), after main's own is gone
int output_error = 0;   // why the core's usage line or " NAME can't open" wasn't written

// The hint that the file is of today, when no encoding was asked for: one line, with the exact
// settings that show it as text, judged on what was read (at_end: the whole file). Nothing
// when the settings given already do.
void give_hint(bool at_end) {
    const settings& config = run_settings;
    if (config.encoding_given) return;
    const text_hint hint = hint_for(input_survey().judge(at_end), config.line_ends_given);
    if (!hint.given) return;
    std::string words;
    if (hint.encoding != nullptr) words += std::string("RUVEL_ENCODING=") + hint.encoding + " ";
    if (hint.lf) words += "RUVEL_LINE_ENDS=lf ";
    if (hint.tabs) words += "RUVEL_TABS=8 ";
    const std::string name = viewed_name;
    print_message(name + " " + hint.what + "; to see it as text: " + words + "ruvel " +
                  shell_word(name));
}

// When the first bytes of the file reach the viewer: today's glyphs for text converted from
// today's encodings, and the hint at once, where those bytes already show a file of today and
// no page is shown yet (a slow file may have had one shown while it waited).
void on_first_bytes() {
    const text_options& reading = input_reading();
    if (reading.todays_glyphs && converts(reading.encoding)) {
        use_todays_single_byte_glyphs(true);
        set_todays_single_byte_glyphs(true);
    }
    if (!page_shown_yet()) give_hint(input_at_end());
}

// What is said on standard error once the terminal is given back: why the file couldn't be
// opened, or the hint. Once, whether the run returns or Ctrl-C ends it while the file is read.
void say_after_run() {
    static bool said = false;
    if (said || viewed_name == nullptr) return;
    said = true;
    restore_console();
    if (keys_ran_out_early) {
        print_message("key input ended at page " + std::to_string(keys_ran_out_at) +
                      ", before the end of " + viewed_name);
    }
    if (const int error = input_open_error(); error != 0) {
        // One line, also when " NAME can't open" itself could not be written.
        print_message(std::string(viewed_name) + ": " + std::strerror(error) +
                      (output_error != 0
                           ? std::string(" (standard output: ") + std::strerror(output_error) + ")"
                           : std::string()));
        return;
    }
    if (const std::string note = display_note_after_run(); !note.empty()) print_message(note);
    give_hint(input_at_end());
}

}  // namespace

// The console key of services.h: every key answers the page as it stands, so the page goes to
// the page images and to the screen first, then the key is read, then drawing starts again.
// For --pages, a space answers every pause, and no key is read.
std::uint8_t console_read_key() {
    ++pages_met;
    if (filter) {
        write_next_page_image(video_memory);
        return key_space;
    }
    take_and_show_page();
    if (pages.on) {
        show_progress();
        return key_space;
    }
    const std::uint8_t key = read_key();
    if (keys_ran_out_at == 0 && key_input_ran_out()) keys_ran_out_at = pages_met;
    note_key_read();
    return key;
}

namespace {

void while_pages_are_made() { show_progress(); }

// ruvel --pages: the viewer runs with a space for every key, the terminal left alone. The status
// is the run's own: 0 once every page is in place; a page that can't be written has ended the
// run with page_image_failure_status, from the writers.
int make_pages(settings config, int argc, char** argv) {
    // Today's glyphs where the text is converted from today's encodings, as in a viewing.
    config.text.todays_glyphs = config.font_sbcs.empty();
    const chosen_fonts fonts = load_user_fonts(config.font_dbcs, config.font_sbcs);
    set_single_byte_font_is_ascii(fonts.single_byte_ascii);
    start_display(config, 1);
    progress.on = ::isatty(2) == 1;
    progress.started_ms = monotonic_ms();
    run_on_the_way_out(clear_progress);
    set_input_wait_hook(while_pages_are_made);
    set_input_text(config.text, !config.encoding_given);
    set_first_bytes_hook(on_first_bytes);
    viewed_name = argv[1];
    run_settings = config;
    std::atexit(say_after_run);
    ruvel_main(argc, argv);  // the end wait's space, or the machine's line for a file not opened
    clear_progress();
    say_after_run();
    return input_open_error() != 0 ? 2 : 0;
}

// The exit status of a viewing, from the core's result: a failed write of the machine's own
// lines, the filter's end of the file, keys that ran out. Right after the core returns: errno is
// still the failed write's.
int status_after_viewing(int result, int argc) {
    // The core gives -1 for a usage line or " NAME can't open" it could not write; the stream
    // says whether that was it, and the failed write's errno is still the last one.
    const int write_error = errno;
    if (result == -1 && std::ferror(stdout) != 0)
        output_error = write_error != 0 ? write_error : EIO;
    const bool opened = argc > 1 && input_open_error() == 0;
    if (filter && opened) {
        finish_text_rows();  // the end of the file: the rows still on the screen
        result = 0;
    }
    // After Ctrl-C for keys that had run out: at a pause the viewer gives fclose's 0 (or -1),
    // at the end wait the key itself, 3, as for a Ctrl-C typed there.
    keys_ran_out_early = opened && keys_ran_out_at > 0 && result != 3;
    if (keys_ran_out_early) result = keys_ran_out_status;
    say_after_run();
    restore_console();
    if (output_error == 0) return result;  // its low 8 bits are the exit status
    if (input_open_error() == 0) {
        print_message(std::string("standard output: ") + std::strerror(output_error));
    }
    return 1;
}

// A viewing: the display or, for a standard output that isn't a terminal, the filter; the
// console, the hooks and the input file's reading; then the core.
int view(settings config, const char* viewed_file, int argc, char** argv) {
    filter = argc > 1 && config.display == display_mode::automatic && ::isatty(1) != 1;
    const chosen_fonts fonts = load_user_fonts(config.font_dbcs, config.font_sbcs);
    set_single_byte_font_is_ascii(fonts.single_byte_ascii);
    if (filter) {
        start_text_rows(1, video_memory);
    } else {
        start_display(config, 1);
    }
    set_input_wait_hook(while_input_waits);
    set_ctrl_c_hook(take_and_show_page);
    set_input_watch(ctrl_c_watch_fd, take_typed_keys);
    set_continue_hook(redraw_page);
    set_wait_event(display_resize_fd(), redraw_after_resize);
    on_stop_and_continue(before_stop, resume_console);
    if (!filter) start_console(key_input_fd(viewed_file));
    // Today's glyphs where the text is converted from today's encodings, unless a single-byte
    // font is asked for.
    config.text.todays_glyphs = config.font_sbcs.empty();
    set_input_text(config.text, !config.encoding_given);
    set_first_bytes_hook(on_first_bytes);
    viewed_name = argc > 1 ? argv[1] : nullptr;
    run_settings = config;
    std::atexit(say_after_run);  // Ctrl-C while the file is read ends by exit()
    return status_after_viewing(ruvel_main(argc, argv), argc);
}

}  // namespace

int main(int argc, char** argv) {
    open_missing_standard_fds();  // before anything else is opened
    // A write to a pipe nobody reads fails, and says so, instead of ending ruvel.
    std::signal(SIGPIPE, SIG_IGN);
    // A file that outgrows the file-size limit (ulimit -f) fails to grow, and says so, as on a
    // full disk, instead of ending ruvel.
    std::signal(SIGXFSZ, SIG_IGN);
    if (const int status = answer_help_or_version(argc, argv); status >= 0) return status;
    std::string error;
    if (!take_pages_option(argc, argv, error)) {
        print_message(error);
        return 2;
    }
    const char* viewed_file = input_path(argc > 1 ? argv[1] : nullptr);
    settings config;
    if (!set_up(config, viewed_file, error)) {
        print_message(error);
        return 2;
    }
    if (argc > 2) {
        // As on the machine, only the first file is shown; the others are not lost unsaid.
        print_message(std::string("only the first file is shown, ") + argv[1] + "; not " + argv[2] +
                      (argc > 3 ? " and " + std::to_string(argc - 3) + " more" : ""));
    }
    if (pages.on) return make_pages(config, argc, argv);
    return view(config, viewed_file, argc, argv);
}
