// The machine's services in the browser: video memory in the module's memory, the console as a
// queue of key bytes that the page fills, and the input file as the bytes of the file the user
// chose, handed over by the page as the browser reads them (a read waits, suspended, for bytes
// not yet read), through the Linux layer's text filter when the page's choices ask for it. The font
// service and the embedded fonts are the Linux layer's own (font_service.cpp,
// embedded_fonts.cpp); nothing here knows about terminals.
//
// The core's loop runs as it is: a key read suspends it (Asyncify) until the page has a key, and
// a long stretch of drawing, or of keys the page already holds (a key script), gives the page
// its turn every few milliseconds, so that it stays responsive and can stop the run.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/portable/embedded_fonts.h"
#include "platform/portable/settings.h"
#include "platform/portable/text_filter.h"
#include "platform/services.h"
#include "platform/web/web_input.h"
#include "viewer/viewer.h"

// Aligned as the Linux layer's: each scan line's 160 bytes then span 3 cache lines, not 4 (at an
// offset of 48, where the linker put it with alignas(16), the scroll's copies cost a tenth more).
alignas(65536) std::uint8_t video_memory[video_memory_size];

// What the page does for the platform (page.js hands these in as Module.page).

// Shows the frame buffer and says the viewer waits for a key (at_end: the last key of the run);
// returns the next key byte that the page already holds (the key script, keys typed ahead), or
// -1. One call for the two: a key script answers thousands of pauses.
EM_JS(int, page_key_wait, (bool at_end), { return Module.page.keyWait(at_end); });

// The next key byte, once the page has one.
EM_ASYNC_JS(int, page_next_key, (), { return await Module.page.nextKey(); });

// Lets the page's events run (a click on Stop, a key, a frame drawn), then comes back.
EM_ASYNC_JS(void, page_turn, (), { await Module.page.turn(); });

// Shows what has been drawn so far, while a long stretch of the file is drawn.
EM_JS(void, page_show_drawing, (), { Module.page.showDrawing(); });

// Copies the file's next bytes, most of them at most, to out: how many, 0 at the end of the
// file, or -1 when the browser hasn't read them yet.
EM_JS(int, page_file_bytes, (std::uint8_t * out, std::size_t most),
      { return Module.page.fileBytes(HEAPU8, out, most); });

// Comes back once the browser has read more of the file, or all of it (or Stop was pressed).
EM_ASYNC_JS(void, page_file_arrived, (), { await Module.page.fileArrived(); });

// Whether the user asked the run to stop.
EM_JS(bool, page_stop_requested, (), { return Module.page.stopRequested(); });

// Ends the run where it stands: nothing of it runs again, and the page shows it as stopped.
EM_JS(void, page_stop_run, (), { throw Module.page.stopped; });

namespace {

// The chosen file, whose bytes the page hands over as the browser reads them; none when the
// browser couldn't read it.
struct chosen_file {
    std::size_t size = 0;  // the browser's size for it, until its end is read
    bool readable = false;
    std::size_t at = 0;
    bool ended = false;  // a read found the end: the core's next key read is the last one
};
chosen_file file;

// How the file's bytes are read: the page's choices, the filter they ask for, and the survey
// for the hint, which is taken only when no encoding was chosen.
struct file_reading {
    text_options text;
    bool surveying = true;
    bool line_ends_given = false;
    std::unique_ptr<text_filter> filter;  // null: the bytes as they are
    bool finished = false;                // the filter has given its last bytes
    text_survey survey;
};
file_reading reading;

// How long the core may draw before the page gets its turn.
constexpr double turn_ms = 8;
double last_turn = 0;

// The page's turn: show what has been drawn, let events run, and stop here if asked.
void give_page_its_turn() {
    const double now = emscripten_get_now();
    if (now - last_turn < turn_ms) return;
    page_show_drawing();
    page_turn();
    last_turn = emscripten_get_now();
    if (page_stop_requested()) page_stop_run();  // does not return
}

// The file's next bytes as they are, at most most of them, surveyed for the hint; 0 at the
// end. Bytes the browser hasn't read yet are waited for.
std::size_t take_bytes(std::uint8_t* out, std::size_t most) {
    // Fewer than the stream asks for: the page's turns come about every 16 KiB.
    if (most > 16384) most = 16384;
    int n;
    while ((n = page_file_bytes(out, most)) < 0) {
        page_file_arrived();
        last_turn = emscripten_get_now();
        if (page_stop_requested()) page_stop_run();  // does not return
    }
    const auto taken = static_cast<std::size_t>(n);
    file.at += taken;
    if (taken == 0) file.size = file.at;  // the end, wherever the browser found it
    if (taken > 0 && reading.surveying) reading.survey.take(out, taken);
    return taken;
}

// The file's next bytes, as the core reads them, into out: size of them at most, and 0 only at
// the end.
std::size_t read_next(std::uint8_t* out, std::size_t size) {
    give_page_its_turn();
    if (reading.filter == nullptr) {
        const std::size_t n = take_bytes(out, size);
        if (n == 0) file.ended = true;
        return n;
    }
    // As the terminal's input file does: few enough bytes that what they become fits in out.
    std::uint8_t in[2048];
    for (;;) {
        std::size_t room = reading.filter->input_room(size);
        if (room > sizeof in) room = sizeof in;
        if (reading.finished) {
            file.ended = true;
            return 0;
        }
        const std::size_t n = take_bytes(in, room);
        if (n == 0) {
            reading.finished = true;
            const std::size_t last = reading.filter->finish(out);
            if (last == 0) file.ended = true;
            return last;
        }
        const std::size_t made = reading.filter->convert(in, n, out);
        if (reading.filter->decided()) {
            const text_options& decided = reading.filter->options();
            use_todays_single_byte_glyphs(decided.todays_glyphs && converts(decided.encoding));
        }
        if (made > 0) return made;  // 0 would read as the end
    }
}

// The window's bytes (web_input.h): room for what the text filter makes of the bytes it holds
// while it decides how to read them.
std::uint8_t window_bytes[65536];

// Fills the empty window with the file's next bytes; false at the end.
bool fill_window() {
    const std::size_t n = read_next(window_bytes, sizeof window_bytes);
    web_input.at = window_bytes;
    web_input.end = window_bytes + n;
    return n > 0;
}

// The stream's own reads, which nothing of the core makes: the window's bytes first.
ssize_t read_chosen(void*, char* buf, size_t size) {
    if (web_input.at == web_input.end && !fill_window()) return 0;
    std::size_t n = static_cast<std::size_t>(web_input.end - web_input.at);
    if (n > size) n = size;
    std::memcpy(buf, web_input.at, n);
    web_input.at += n;
    return static_cast<ssize_t>(n);
}

int close_chosen(void*) {
    web_input = web_input_window{};
    return 0;
}

}  // namespace

web_input_window web_input;

int web_input_next(std::FILE* stream) {
    if (stream != web_input.stream) return (getc_unlocked)(stream);
    if (!fill_window()) return EOF;
    return *web_input.at++;
}

std::FILE* open_input_file(const char*) {
    if (!file.readable) return nullptr;
    reading.filter = filters(reading.text) ? std::make_unique<text_filter>(reading.text) : nullptr;
    use_todays_single_byte_glyphs(false);
    reading.finished = false;
    reading.survey = text_survey{};
    cookie_io_functions_t io{};
    io.read = read_chosen;
    io.close = close_chosen;
    std::FILE* stream = ::fopencookie(nullptr, "rb", io);
    // Unbuffered: the stream's reads take the window's bytes as they need them, and keep none.
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    web_input = web_input_window{stream, nullptr, nullptr};
    return stream;
}

std::uint8_t console_read_key() {
    int key = page_key_wait(file.ended);
    if (key >= 0) {
        // A key at hand is taken without suspending the core; a long script of them still
        // lets the page in as drawing does. The clock is looked at every 16th such key: what
        // 16 keys draw between two of the file's reads (each of which looks too) is at most
        // 240 lines, about a millisecond.
        static unsigned keys_at_hand = 0;
        if (++keys_at_hand % 16 == 0) give_page_its_turn();
        return static_cast<std::uint8_t>(key);
    }
    key = page_next_key();  // suspends the core until the page has a key
    last_turn = emscripten_get_now();
    return static_cast<std::uint8_t>(key);
}

extern "C" {

// The next run reads a file of size bytes, which the page hands over as the browser reads them
// (page_file_bytes).
EMSCRIPTEN_KEEPALIVE void web_file_chosen(std::size_t size) {
    file = chosen_file{size, true, 0, false};
}

// The browser couldn't read the chosen file: opening it fails, as for a missing file.
EMSCRIPTEN_KEEPALIVE void web_file_unreadable() { file = chosen_file{}; }

// Sets how the next file is read, from the page's choices: each read as RUVEL_ENCODING,
// RUVEL_LINE_ENDS and RUVEL_TABS are read, by the same table; an empty one is no choice.
// Returns null, or the line that says what is wrong (and then nothing is changed).
EMSCRIPTEN_KEEPALIVE const char* web_set_reading(const char* encoding, const char* line_ends,
                                                 const char* tabs) {
    static std::string error;
    error.clear();
    const auto values = [&](const char* name) -> const char* {
        if (std::strcmp(name, "RUVEL_ENCODING") == 0) return encoding;
        if (std::strcmp(name, "RUVEL_LINE_ENDS") == 0) return line_ends;
        if (std::strcmp(name, "RUVEL_TABS") == 0) return tabs;
        return nullptr;
    };
    settings config;
    if (!read_settings(values, config, error)) return error.c_str();
    reading.text = config.text;
    reading.text.todays_glyphs = true;
    reading.surveying = !config.encoding_given;
    reading.line_ends_given = config.line_ends_given;
    return nullptr;
}

// Checks the page's scale as RUVEL_SCALE is checked: null, or the line that says what is wrong.
EMSCRIPTEN_KEEPALIVE const char* web_check_scale(const char* scale) {
    static std::string error;
    error.clear();
    settings config;
    const auto values = [scale](const char* name) {
        return std::strcmp(name, "RUVEL_SCALE") == 0 ? scale : nullptr;
    };
    return read_settings(values, config, error) ? nullptr : error.c_str();
}

// The hint that the file named name is of today, judged on what has been read of it so far, as
// the terminal judges it when no encoding was chosen: the choices that show it as text. Null
// when there is nothing to say.
EMSCRIPTEN_KEEPALIVE const char* web_hint(const char* name) {
    static std::string line;
    if (!reading.surveying || !file.readable) return nullptr;
    const text_hint hint =
        hint_for(reading.survey.judge(file.at == file.size), reading.line_ends_given);
    if (!hint.given) return nullptr;
    std::string choices;
    const auto choose = [&choices](const std::string& choice) {
        choices += (choices.empty() ? "" : ", ") + choice;
    };
    if (hint.encoding_name != nullptr) choose(std::string("Encoding ") + hint.encoding_name);
    if (hint.lf) choose("Line ends LF");
    if (hint.tabs) choose("Tabs 8");
    line = std::string(name) + " " + hint.what + "; to see it as text, choose " + choices + ".";
    return line.c_str();
}

// Runs the viewer on the chosen file, shown under name, and returns its exit status.
EMSCRIPTEN_KEEPALIVE int web_run(const char* name) {
    char program[] = "ruvel";
    char* argv[] = {program, const_cast<char*>(name), nullptr};
    last_turn = emscripten_get_now();
    return ruvel_main(2, argv) & 0xFF;
}

}  // extern "C"
