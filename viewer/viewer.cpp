#include "viewer/viewer.h"

#include <cstdio>
#include <cstring>

#include "font/font.h"
#include "platform/picture.h"
#include "platform/services.h"
#include "screen/screen.h"

namespace {

constexpr int byte_line_feed = 0x0A;
constexpr int byte_carriage_return = 0x0D;
constexpr std::uint8_t key_ctrl_c = 3;
constexpr std::uint8_t key_enter = 13;

// Writes " NAME can't open\n" and returns how many characters it wrote, or -1 if writing
// failed. A control byte of the name goes out as '?', so that a hostile file name can't drive
// the terminal; the message keeps its length.
int report_open_failure(const char* name) {
    const std::size_t length = std::strlen(name);
    bool ok = std::fputc(' ', stdout) != EOF;
    for (std::size_t i = 0; ok && i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        ok = std::fputc(c < 0x20 || c == 0x7F ? '?' : c, stdout) != EOF;
    }
    ok = ok && std::fputs(" can't open\n", stdout) != EOF && std::fflush(stdout) == 0;
    if (!ok) return -1;
    const auto written = static_cast<int>(length + 13);
    // The length becomes the exit status; one whose low 8 bits are 0 would read as success.
    return (written & 0xFF) == 0 ? -1 : written;
}

int write_usage_line() {
    const bool ok = std::fputs("ruvel <file name>\n", stdout) != EOF && std::fflush(stdout) == 0;
    return ok ? 10 : -1;
}

}  // namespace

std::int16_t view_file(const char* name) {
    std::FILE* stream = open_input_file(name);
    if (stream == nullptr) return static_cast<std::int16_t>(report_open_failure(name));

    // The frame buffer is not cleared: drawing starts over whatever the screen shows.
    set_cursor(0, 0);
    std::int16_t page_count = 0;

    for (;;) {
        // A read error reads as the end of the file.
        const int byte = input_byte(stream);
        if (byte == EOF) break;

        if (byte < 0x20) {
            if (byte == byte_carriage_return) {
                clear_row_tail();
                set_cursor(0, screen_state.cursor_row);
            } else if (byte == byte_line_feed) {
                if (screen_state.cursor_row < screen_state.text_rows - 1) {
                    set_cursor(screen_state.cursor_col,
                               static_cast<std::int16_t>(screen_state.cursor_row + 1));
                } else {
                    if (page_count == 0) {
                        const std::uint8_t key = console_read_key();
                        if (key == key_ctrl_c) {
                            // The page stays as it is: no scroll.
                            return static_cast<std::int16_t>(std::fclose(stream) == 0 ? 0 : -1);
                        }
                        if (key == key_enter) page_count = screen_state.text_rows;
                    }
                    scroll_up();
                    ++page_count;
                    if (page_count >= screen_state.text_rows) page_count = 0;
                }
            }
            // Every other control byte (TAB, form feed, 0x1A, NUL, ESC ...) is ignored.
            continue;
        }

        std::uint16_t code = static_cast<std::uint16_t>(byte);
        if (is_lead_byte(byte)) {
            // The trail byte is taken whatever it is, CR, LF and lead bytes included: pairs are
            // formed strictly from left to right. A lead byte at the end is dropped.
            const int trail = input_byte(stream);
            if (trail == EOF) break;
            code = static_cast<std::uint16_t>(byte << 8 | trail);
        }
        fetch_glyph(code);
        paint_glyph(code);
    }

    const std::uint8_t key = console_read_key();
    // Nothing depends on this close; it keeps a caller that views many files from running out
    // of streams.
    std::fclose(stream);
    return key;
}

int ruvel_main(int argc, char** argv) {
    init_screen(cell_width, cell_height);
    if (argc <= 1) return write_usage_line();
    return view_file(argv[1]);
}
