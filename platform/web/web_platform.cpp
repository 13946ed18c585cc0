// The machine's services in the browser: video memory in the module's memory, the console as a
// queue of key bytes that the page fills, and the input file as the bytes of the file the user
// chose. The font service and the embedded fonts are the Linux layer's own (font_service.cpp,
// embedded_fonts.cpp); nothing here knows about terminals.
//
// The core's loop runs as it is: a key read suspends it (Asyncify) until the page has a key, and
// a long stretch of drawing, or of keys the page already holds (a key script), gives the page
// its turn every few milliseconds, so that it stays responsive and can stop the run.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/services.h"
#include "viewer/viewer.h"

alignas(16) std::uint8_t video_memory[video_memory_size];

// What the page does for the platform (page.js hands these in as Module.page).

// Shows the frame buffer and says the viewer waits for a key; at_end: the last key of the run.
EM_JS(void, page_show_key_wait, (bool at_end), { Module.page.showKeyWait(at_end); });

// The next key byte that the page already holds (the key script, keys typed ahead), or -1.
EM_JS(int, page_ready_key, (), { return Module.page.readyKey(); });

// The next key byte, once the page has one.
EM_ASYNC_JS(int, page_next_key, (), { return await Module.page.nextKey(); });

// Lets the page's events run (a click on Stop, a key, a frame drawn), then comes back.
EM_ASYNC_JS(void, page_turn, (), { await Module.page.turn(); });

// Shows what has been drawn so far, while a long stretch of the file is drawn.
EM_JS(void, page_show_drawing, (), { Module.page.showDrawing(); });

// Whether the user asked the run to stop.
EM_JS(bool, page_stop_requested, (), { return Module.page.stopRequested(); });

// Ends the run where it stands: nothing of it runs again, and the page shows it as stopped.
EM_JS(void, page_stop_run, (), { throw Module.page.stopped; });

namespace {

// The chosen file: its bytes, or none when the browser couldn't read it.
struct chosen_file {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    bool readable = false;
    std::size_t at = 0;
    bool ended = false;  // a read found the end: the core's next key read is the last one
};
chosen_file file;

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

ssize_t read_chosen(void*, char* buf, size_t size) {
    give_page_its_turn();
    // A smaller read than the stream asks for: the page's turns come about every 16 KiB.
    std::size_t n = file.size - file.at;
    if (n > size) n = size;
    if (n > 16384) n = 16384;
    std::memcpy(buf, file.bytes + file.at, n);
    file.at += n;
    if (n == 0) file.ended = true;
    return static_cast<ssize_t>(n);
}

int close_chosen(void*) { return 0; }

}  // namespace

std::FILE* open_input_file(const char*) {
    if (!file.readable) return nullptr;
    cookie_io_functions_t io{};
    io.read = read_chosen;
    io.close = close_chosen;
    std::FILE* stream = ::fopencookie(nullptr, "rb", io);
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IOFBF, 16384);
    return stream;
}

std::uint8_t console_read_key() {
    page_show_key_wait(file.ended);
    int key = page_ready_key();
    if (key >= 0) {
        // A key at hand is taken without suspending the core; a long script of them still
        // lets the page in as drawing does.
        give_page_its_turn();
        return static_cast<std::uint8_t>(key);
    }
    key = page_next_key();  // suspends the core until the page has a key
    last_turn = emscripten_get_now();
    return static_cast<std::uint8_t>(key);
}

extern "C" {

// Where the page reads the frame buffer.
EMSCRIPTEN_KEEPALIVE std::uint8_t* web_video_memory() { return video_memory; }

// Room for the chosen file's bytes, which the page copies in before the run.
EMSCRIPTEN_KEEPALIVE std::uint8_t* web_file_buffer(std::size_t size) {
    static std::uint8_t* buffer = nullptr;
    delete[] buffer;
    buffer = new std::uint8_t[size > 0 ? size : 1];
    file = chosen_file{buffer, size, true, 0, false};
    return buffer;
}

// The browser couldn't read the chosen file: opening it fails, as for a missing file.
EMSCRIPTEN_KEEPALIVE void web_file_unreadable() { file = chosen_file{}; }

// Runs the viewer on the chosen file, shown under name, and returns its exit status.
EMSCRIPTEN_KEEPALIVE int web_run(const char* name) {
    char program[] = "ruvel";
    char* argv[] = {program, const_cast<char*>(name), nullptr};
    last_turn = emscripten_get_now();
    return ruvel_main(2, argv) & 0xFF;
}

}  // extern "C"
