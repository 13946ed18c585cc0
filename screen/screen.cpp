#include "screen/screen.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "font/font.h"
#include "platform/picture.h"

// On a cache line of its own start, so that glyph_buf's 32 bytes lie within one.
alignas(64) screen_record screen_state;

constexpr std::uint8_t nibble_expand[16] = {
    0x00, 0xC0, 0x30, 0xF0, 0x0C, 0xCC, 0x3C, 0xFC, 0x03, 0xC3, 0x33, 0xF3, 0x0F, 0xCF, 0x3F, 0xFF,
};

namespace {

// row_pair[g]: the two frame-buffer bytes of glyph row g, nibble_expand[g >> 4] then
// nibble_expand[g & 0x0F], as one 16-bit word laid out in memory in that order, so that a row
// of a cell is one store.
constexpr std::array<std::uint16_t, 256> make_row_pairs() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned g = 0; g < 256; ++g) {
        const unsigned first = nibble_expand[g >> 4], second = nibble_expand[g & 0x0F];
        table[g] = static_cast<std::uint16_t>(
            std::endian::native == std::endian::little ? first | second << 8 : first << 8 | second);
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> row_pair_table = make_row_pairs();
// Its lookups through a plain pointer: loads in every build, also in the fuzz build, whose
// paint skips the sanitizers (fuzz/sanitize_ignore.txt) and so can't take std::array's
// accessors in line.
constexpr const std::uint16_t* row_pair = row_pair_table.data();

// The four frame-buffer bytes of a double-byte glyph row, left half first, as one 32-bit word.
std::uint32_t row_quad(std::uint8_t left, std::uint8_t right) {
    if constexpr (std::endian::native == std::endian::little) {
        return row_pair[left] | static_cast<std::uint32_t>(row_pair[right]) << 16;
    } else {
        return static_cast<std::uint32_t>(row_pair[left]) << 16 | row_pair[right];
    }
}

// The cell of 16 rows that the program uses, painted in 16 stores written out one after the
// other (the compiler turns a loop over them into slower vector code): row r of the glyph at g
// goes to line + r * 256, 2 bytes of it for a single-byte glyph, 4 for a double-byte one.
constexpr std::uint32_t full_cell_rows = cell_height;

template <std::size_t bytes, std::size_t... r>
void paint_cell(std::uint8_t* line, const std::uint8_t* g, std::index_sequence<r...>) {
    if constexpr (bytes == 2) {
        (std::memcpy(line + r * scan_line_bytes, &row_pair[g[r]], 2), ...);
    } else {
        const auto store = [line, g](std::size_t row) {
            const std::uint32_t quad = row_quad(g[2 * row], g[2 * row + 1]);
            std::memcpy(line + row * scan_line_bytes, &quad, 4);
        };
        (store(r), ...);
    }
}

// Zeroes count bytes at at, 0 < count, in stores of sizes the compiler knows, which stay in
// line: the last piece of a run overlaps the one before it rather than being a store of a size
// of its own. A memset of a count the compiler doesn't know is a call, or the inline expansion
// that a bounded count invites (rep stos), which costs more than a short clear itself; in the
// page's WebAssembly it is memory.fill, a call out of the module's code.
void zero_run(std::uint8_t* at, std::size_t count) {
    if (count >= 32) {
        for (std::size_t i = 32; i < count; i += 32) std::memset(at + i - 32, 0, 32);
        std::memset(at + count - 32, 0, 32);
    } else if (count >= 16) {
        std::memset(at, 0, 16);
        std::memset(at + count - 16, 0, 16);
    } else if (count >= 8) {
        std::memset(at, 0, 8);
        std::memset(at + count - 8, 0, 8);
    } else if (count >= 4) {
        std::memset(at, 0, 4);
        std::memset(at + count - 4, 0, 4);
    } else {
        at[0] = 0;
        at[count / 2] = 0;
        at[count - 1] = 0;
    }
}

// Sums and products of coordinates are 16-bit values, as on the original machine.
std::int16_t add16(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(a) + static_cast<std::uint16_t>(b));
}

// The offset wraps modulo 65,536; computed unsigned so that no intermediate overflows.
void update_cursor_offset() {
    const auto row =
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(screen_state.cursor_row));
    const auto col =
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(screen_state.cursor_col));
    const auto height =
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(screen_state.cell_height));
    screen_state.cursor_offset =
        static_cast<std::uint16_t>(row * scan_line_bytes * height + col * 2u);
}

}  // namespace

void init_screen(std::int16_t w, std::int16_t h) {
    screen_state.text_rows = static_cast<std::int16_t>(picture_height / h);
    screen_state.text_cols = static_cast<std::int16_t>(picture_width / w);
    screen_state.cell_width = w;
    screen_state.cell_height = h;
    // Double-byte first, then single-byte; both stored as they come back, unexamined.
    screen_state.dbcs_reader = query_font_reader(
        0, static_cast<std::int16_t>(2 * screen_state.cell_width), screen_state.cell_height);
    screen_state.sbcs_reader =
        query_font_reader(1, screen_state.cell_width, screen_state.cell_height);
}

void set_cursor(std::int16_t c, std::int16_t r) {
    if (c < screen_state.text_cols) screen_state.cursor_col = c;
    if (r < screen_state.text_rows) screen_state.cursor_row = r;
    update_cursor_offset();
}

void advance_cursor(std::int16_t n) {
    if (add16(screen_state.cursor_col, n) < screen_state.text_cols) {
        screen_state.cursor_col = add16(screen_state.cursor_col, n);
    } else {
        // The wrap comes as soon as a character fills the last column. On the last row it
        // scrolls at once, without a pause: only line feeds pause.
        screen_state.cursor_col = 0;
        if (screen_state.cursor_row < add16(screen_state.text_rows, -1)) {
            screen_state.cursor_row = add16(screen_state.cursor_row, 1);
        } else {
            scroll_up();
        }
    }
    update_cursor_offset();
}

void clear_row_tail() {
    const auto cols_left =
        add16(screen_state.text_cols, static_cast<std::int16_t>(-screen_state.cursor_col));
    const auto pixels = static_cast<std::int16_t>(cols_left * screen_state.cell_width);
    const auto count = static_cast<std::int16_t>(pixels / 4);
    if (count <= 0) return;
    const std::int16_t rows = screen_state.cell_height;
    const std::uint32_t start = screen_state.cursor_offset;
    if (start + static_cast<std::uint32_t>(rows - 1) * scan_line_bytes +
            static_cast<std::uint32_t>(count) <=
        video_memory_size) {
        // No run passes 0xFFFF: plain memory clears.
        std::uint8_t* line = video_memory + start;
        for (std::int16_t i = 0; i < rows; ++i, line += scan_line_bytes)
            zero_run(line, static_cast<std::size_t>(count));
        return;
    }
    for (std::int16_t i = 0; i < rows; ++i) {
        vram_zero(static_cast<std::uint16_t>(screen_state.cursor_offset + i * scan_line_bytes),
                  static_cast<std::uint16_t>(count));
    }
}

// A function of its own, never in line in its callers: the page's build leaves it out of
// Asyncify's instrumentation by its name (platform/web/CMakeLists.txt); in line in the viewer's
// loop, which Asyncify instruments, it made the page's paging much slower.
[[gnu::noinline]] void scroll_up() {
    // Ascending order reads every scan line before it is overwritten. For the program's cell
    // (at most 16 rows) every run lies within scan lines 0-239: plain copies of a size the
    // compiler knows, through vram_copy_run, whose pieces stay vector moves in the page's
    // WebAssembly too.
    const std::int16_t height = screen_state.cell_height;
    const std::int16_t last = static_cast<std::int16_t>(picture_height - 1 - height);
    for (std::int16_t k = 0; k <= last; ++k) {
        vram_copy_run(static_cast<std::uint16_t>((k + height) * scan_line_bytes),
                      static_cast<std::uint16_t>(k * scan_line_bytes));
    }
    set_cursor(0, add16(screen_state.text_rows, -1));
    clear_row_tail();
}

void paint_glyph(std::uint16_t code) {
    std::uint16_t p = screen_state.cursor_offset;
    const std::uint8_t* g = screen_state.glyph_buf;
    const std::int16_t rows = screen_state.cell_height;
    // A double-byte character at the last column is painted whole: its right half goes to
    // bytes 160-161, outside the picture, and the cursor then wraps.
    const std::uint32_t width_bytes = code < 0x100 ? 2 : 4;
    if (rows == full_cell_rows &&
        p + (full_cell_rows - 1) * scan_line_bytes + width_bytes <= video_memory_size) {
        // No row of the cell passes 0xFFFF: each row is one store of the bytes the table gives.
        if (code < 0x100) {
            paint_cell<2>(video_memory + p, g, std::make_index_sequence<full_cell_rows>());
            advance_cursor(1);
        } else {
            paint_cell<4>(video_memory + p, g, std::make_index_sequence<full_cell_rows>());
            advance_cursor(2);
        }
        return;
    }
    // A row that runs past 0xFFFF continues at 0x0000: one byte at a time.
    if (code < 0x100) {
        for (std::int16_t r = 0; r < rows; ++r) {
            vram_store(p, nibble_expand[g[r] >> 4]);
            vram_store(static_cast<std::uint16_t>(p + 1), nibble_expand[g[r] & 0x0F]);
            p = static_cast<std::uint16_t>(p + scan_line_bytes);
        }
        advance_cursor(1);
    } else {
        for (std::int16_t r = 0; r < rows; ++r) {
            const std::uint8_t g0 = g[2 * r];
            const std::uint8_t g1 = g[2 * r + 1];
            vram_store(p, nibble_expand[g0 >> 4]);
            vram_store(static_cast<std::uint16_t>(p + 1), nibble_expand[g0 & 0x0F]);
            vram_store(static_cast<std::uint16_t>(p + 2), nibble_expand[g1 >> 4]);
            vram_store(static_cast<std::uint16_t>(p + 3), nibble_expand[g1 & 0x0F]);
            p = static_cast<std::uint16_t>(p + scan_line_bytes);
        }
        advance_cursor(2);
    }
}
