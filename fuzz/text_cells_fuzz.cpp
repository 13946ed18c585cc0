// libFuzzer target: reading any grid row of a frame buffer back as text. The input is one
// selector byte, then the row's pixels: its 16 scan lines of 256 bytes (4,096 bytes, repeated
// end to end when the input is shorter; all zero when there are none). The selector picks the
// grid row (selector % 15) and the width of append_text_row (1, 40, 80 or 200, by
// selector / 15 % 4). The row goes through recognize_row and through append_text_row at that
// width, on the real font service and embedded fonts of the platform library, whose glyph
// index is built once, before the first input. A violation of the rules of
// platform/portable/text_cells.h and platform/display/text_show.h prints what and where, then
// traps:
//
// - the cells of a row take 80 columns: a cell of 2 columns is followed by one of 0 (codepoint
//   0), a cell of 0 columns only follows one of 2, and every other cell takes 1;
// - a cell of 1 column is U+0020 exactly when its 32 bytes are zero; a braille character has
//   a dot for each of its 4 x 4 blocks with a pixel not 0, and nothing else; any other
//   character is a single-byte glyph (ASCII, the yen sign, the overline, half-width katakana)
//   made only of pixels 0 and 3; a character of 2 columns is made only of pixels 0 and 3;
// - the codepoints are scalar values that aren't C0 or C1 controls or DEL, and append_utf8
//   writes them as valid UTF-8 that decodes back to them;
// - append_text_row's output, without its CSI n G sequences, is valid UTF-8 with no control
//   character; every n is a column from 1 to one past the width; it returns a column count
//   from 0 to the width.
//
// One row and one width an input, not the whole screen at four widths: the rules hold row by
// row, and the fuzzer gets some fifty times as many inputs a second.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display/text_show.h"
#include "platform/portable/text_cells.h"

namespace {

constexpr std::size_t frame_size = 65536;
constexpr int line_stride = 256;

alignas(64) std::uint8_t frame[frame_size];

// Says what went wrong and where, then traps.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
    std::fprintf(stderr, "\nruvel text cells rule violated: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    __builtin_trap();
}

// Whether c is a control character: C0, DEL or C1.
bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Whether c is a Unicode scalar value: at most U+10FFFF and not a surrogate.
bool is_scalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Decodes text as strict UTF-8 (shortest forms of scalar values only) into out; false at the
// first ill-formed sequence, with its offset in bad_at.
bool decode_utf8(const std::string& text, std::vector<std::uint32_t>& out, std::size_t& bad_at) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<std::uint8_t>(text[i]);
        std::size_t length;
        std::uint32_t c, min;
        if (b0 < 0x80) {
            length = 1, c = b0, min = 0;
        } else if ((b0 & 0xE0) == 0xC0) {
            length = 2, c = b0 & 0x1Fu, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3, c = b0 & 0x0Fu, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4, c = b0 & 0x07u, min = 0x10000;
        } else {
            bad_at = i;
            return false;
        }
        if (i + length > text.size()) {
            bad_at = i;
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<std::uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                bad_at = i;
                return false;
            }
            c = c << 6 | (b & 0x3Fu);
        }
        if (c < min || !is_scalar(c)) {
            bad_at = i;
            return false;
        }
        out.push_back(c);
        i += length;
    }
    return true;
}

// The offset of scan line y of the cell at col, row.
std::size_t cell_at(int col, int row, int y) {
    return static_cast<std::size_t>((row * 16 + y) * line_stride + col * 2);
}

// Whether the cell's 32 bytes are all zero.
bool cell_is_blank(int col, int row) {
    for (int y = 0; y < 16; ++y) {
        const std::size_t at = cell_at(col, row, y);
        if (frame[at] != 0 || frame[at + 1] != 0) return false;
    }
    return true;
}

// Whether every pixel of the cell is 0 or 3, as a glyph paints them.
bool cell_is_glyph_pixels(int col, int row) {
    for (int y = 0; y < 16; ++y) {
        for (int k = 0; k < 2; ++k) {
            const std::uint8_t b = frame[cell_at(col, row, y) + static_cast<std::size_t>(k)];
            for (int j = 0; j < 4; ++j) {
                const int pixel = b >> (2 * j) & 3;
                if (pixel == 1 || pixel == 2) return false;
            }
        }
    }
    return true;
}

// The braille character for the cell: dots 1-3 and 7 down its left 4-pixel blocks, 4-6 and 8
// down its right ones, a dot where any pixel of the 4 x 4 block is not 0.
std::uint32_t braille_of_cell(int col, int row) {
    static constexpr unsigned dot[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    unsigned dots = 0;
    for (int y = 0; y < 16; ++y) {
        const std::size_t at = cell_at(col, row, y);
        if (frame[at] != 0) dots |= dot[y / 4][0];
        if (frame[at + 1] != 0) dots |= dot[y / 4][1];
    }
    return 0x2800 + dots;
}

// Whether c is a character of the single-byte font as read by default: ASCII without the
// backslash and the tilde, which read as the yen sign and the overline, and half-width katakana.
bool is_single_byte_character(std::uint32_t c) {
    return (c >= 0x21 && c <= 0x7D && c != 0x5C) || c == 0xA5 || c == 0x203E ||
           (c >= 0xFF61 && c <= 0xFF9F);
}

// Checks the cells recognize_row gave for row, and append_utf8's writing of them.
void check_cells(int row, const text_cell (&cells)[grid_cols]) {
    int columns = 0;
    std::string text;
    std::vector<std::uint32_t> written;
    for (int col = 0; col < grid_cols; ++col) {
        const text_cell& cell = cells[col];
        const std::uint32_t c = cell.codepoint;
        columns += cell.columns;
        if (cell.columns == 0) {
            if (col == 0 || cells[col - 1].columns != 2) {
                fail("row %d column %d: a cell of 0 columns not after one of 2", row, col);
            }
            if (c != 0)
                fail("row %d column %d: the right half of a wide character is U+%04X", row, col, c);
            continue;
        }
        if (cell.columns > 2)
            fail("row %d column %d: a cell of %d columns", row, col, cell.columns);
        if (!is_scalar(c)) fail("row %d column %d: 0x%X is no Unicode scalar value", row, col, c);
        if (is_control(c)) fail("row %d column %d: the control character U+%04X", row, col, c);
        if (cell.columns == 2) {
            if (col + 1 >= grid_cols || cells[col + 1].columns != 0) {
                fail("row %d column %d: a cell of 2 columns not followed by one of 0", row, col);
            }
            if (!cell_is_glyph_pixels(col, row) || !cell_is_glyph_pixels(col + 1, row)) {
                fail("row %d column %d: U+%04X read from pixels no glyph paints", row, col, c);
            }
            if (cell_is_blank(col, row) && cell_is_blank(col + 1, row)) {
                fail("row %d column %d: U+%04X read from two blank cells", row, col, c);
            }
            if (c == 0x20) fail("row %d column %d: a space of 2 columns", row, col);
        } else {
            const bool blank = cell_is_blank(col, row);
            if ((c == 0x20) != blank) {
                fail("row %d column %d: U+%04X for a cell that is %s", row, col, c,
                     blank ? "blank" : "not blank");
            }
            if (c >= 0x2800 && c <= 0x28FF) {
                const std::uint32_t want = braille_of_cell(col, row);
                if (c != want)
                    fail("row %d column %d: braille U+%04X, not U+%04X", row, col, c, want);
            } else if (!blank) {
                if (!is_single_byte_character(c)) {
                    fail("row %d column %d: U+%04X is no character of the single-byte font", row,
                         col, c);
                }
                if (!cell_is_glyph_pixels(col, row)) {
                    fail("row %d column %d: U+%04X read from pixels no glyph paints", row, col, c);
                }
            }
        }
        const std::size_t before = text.size();
        append_utf8(c, text);
        std::size_t bad_at = 0;
        const std::string piece = text.substr(before);
        if (!decode_utf8(piece, written, bad_at) || written.size() != 1 || written[0] != c) {
            fail("row %d column %d: append_utf8(U+%04X) wrote %zu bytes that don't decode to it",
                 row, col, c, piece.size());
        }
    }
    if (columns != grid_cols) fail("row %d: the cells take %d columns, not 80", row, columns);
    std::size_t bad_at = 0;
    if (!decode_utf8(text, written, bad_at)) {
        fail("row %d: the cells' UTF-8 is ill-formed at byte %zu", row, bad_at);
    }
    for (const std::uint32_t c : written) {
        if (is_control(c)) fail("row %d: the cells' UTF-8 holds the control U+%04X", row, c);
    }
}

// Checks append_text_row's output for row at width cols, which returned filled.
void check_text_row(int row, int cols, const std::string& out, int filled) {
    const int limit = cols < grid_cols ? cols : grid_cols;
    if (filled < 0 || filled > limit) {
        fail("row %d at width %d: append_text_row returned %d columns", row, cols, filled);
    }
    std::string text;
    for (std::size_t i = 0; i < out.size();) {
        if (out[i] != '\x1b') {
            text += out[i++];
            continue;
        }
        // CSI n G: ESC [ digits G.
        std::size_t j = i + 1;
        if (j >= out.size() || out[j] != '[') {
            fail("row %d at width %d: an ESC at byte %zu that starts no CSI n G", row, cols, i);
        }
        ++j;
        long n = 0;
        const std::size_t digits_from = j;
        while (j < out.size() && out[j] >= '0' && out[j] <= '9' && j - digits_from < 6) {
            n = n * 10 + (out[j] - '0');
            ++j;
        }
        if (j == digits_from || j >= out.size() || out[j] != 'G') {
            fail("row %d at width %d: an escape sequence at byte %zu that is no CSI n G", row, cols,
                 i);
        }
        if (n < 1 || n > limit + 1) {
            fail("row %d at width %d: CSI %ld G goes to a column outside 1-%d", row, cols, n,
                 limit + 1);
        }
        i = j + 1;
    }
    std::vector<std::uint32_t> decoded;
    std::size_t bad_at = 0;
    if (!decode_utf8(text, decoded, bad_at)) {
        fail(
            "row %d at width %d: the text is ill-formed UTF-8 at byte %zu (of %zu without "
            "escapes)",
            row, cols, bad_at, text.size());
    }
    for (const std::uint32_t c : decoded) {
        if (is_control(c)) fail("row %d at width %d: the control character U+%04X", row, cols, c);
    }
}

}  // namespace

constexpr std::size_t row_bytes = 16 * line_stride;

// Reads the grid row of the input back as text; returns 0 (a violation traps).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool index_built = [] {
        text_cell warm[grid_cols];
        recognize_row(frame, 0, warm);  // the first call learns the readers' glyphs
        return true;
    }();
    (void)index_built;
    const int selector = size > 0 ? data[0] : 0;
    const int row = selector % grid_rows;
    static constexpr int widths[] = {1, 40, 80, 200};
    const int cols = widths[selector / grid_rows % 4];
    std::uint8_t* const at = frame + static_cast<std::size_t>(row) * row_bytes;
    if (size <= 1) {
        std::memset(at, 0, row_bytes);
    } else {
        const std::uint8_t* pixels = data + 1;
        const std::size_t count = size - 1;
        for (std::size_t done = 0; done < row_bytes; done += count) {
            std::memcpy(at + done, pixels, count < row_bytes - done ? count : row_bytes - done);
        }
    }
    text_cell cells[grid_cols];
    recognize_row(frame, row, cells);
    check_cells(row, cells);
    std::string out;
    const int filled = append_text_row(frame, row, cols, out);
    check_text_row(row, cols, out, filled);
    return 0;
}
