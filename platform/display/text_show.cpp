// Text shows: what a show in text cells writes, built in memory.
#include "platform/display/text_show.h"

#include <string>
#include <string_view>

#include "platform/picture.h"
#include "platform/portable/text_cells.h"

namespace {

void append_number(int n, std::string& out) { out += std::to_string(n); }

// CSI n A / B: n rows up or down; nothing for n = 0 (CSI 0 A would move one row).
void move_rows(int n, std::string& out) {
    if (n == 0) return;
    out += "\x1b[";
    append_number(n < 0 ? -n : n, out);
    out += n < 0 ? 'A' : 'B';
}

// CSI n G: to column n (1-based).
void to_column(int col, std::string& out) {
    out += "\x1b[";
    append_number(col + 1, out);
    out += 'G';
}

// Characters every terminal gives exactly the columns the grid does: ASCII, the half-width
// katakana and braille take one, East Asian Wide and Fullwidth characters two.
bool width_is_certain(std::uint32_t c, int columns) {
    if (columns == 2) return is_wide_codepoint(c);
    return (c >= 0x20 && c < 0x7F) || c == 0xA5 || (c >= 0xFF61 && c <= 0xFF9F) ||
           (c >= 0x2800 && c <= 0x28FF);
}

// Columns the terminal gives an East Asian ambiguous character: 1, 2, or 0 for not known.
int ambiguous_columns = 0;

// What follows a character of two grid columns that the terminal draws in one, so that lines
// stay joined: a horizontal line or leader (─ ━ … ‥) itself again, a box piece with a line to its
// right that line (light or heavy), anything else a space.
std::uint32_t second_column(std::uint32_t c) {
    constexpr std::u32string_view light_right = U"┌└├┬┴┼┠┰┸╂", heavy_right = U"┏┗┣┳┻╋┯┷┿┝";
    if (c == U'─' || c == U'━' || c == U'…' || c == U'‥') return c;
    if (light_right.find(static_cast<char32_t>(c)) != std::u32string_view::npos) return U'─';
    if (heavy_right.find(static_cast<char32_t>(c)) != std::u32string_view::npos) return U'━';
    return U' ';
}

}  // namespace

void set_ambiguous_width(int columns) {
    ambiguous_columns = columns == 1 || columns == 2 ? columns : 0;
}

int append_text_row(const std::uint8_t* vram, int row, int cols, std::string& out) {
    text_cell cells[grid_cols];
    recognize_row(vram, row, cells);
    int width = cols < grid_cols ? cols : grid_cols;
    while (width > 0 && cells[width - 1].codepoint == 0x20) --width;  // trailing blanks
    for (int col = 0; col < width; ++col) {
        const text_cell& cell = cells[col];
        if (cell.columns == 0) continue;
        if (col + cell.columns > width) {
            out += ' ';  // a wide character cut off by the terminal's edge
            return col + 1;
        }
        if (width_is_certain(cell.codepoint, cell.columns) ||
            (cell.columns == 1 && ambiguous_columns == 1)) {
            append_utf8(cell.codepoint, out);
            continue;
        }
        if (cell.columns == 2 && ambiguous_columns == 1) {
            // The terminal draws it in one column: the second is filled so that lines join.
            append_utf8(cell.codepoint, out);
            append_utf8(second_column(cell.codepoint), out);
            continue;
        }
        // A character whose width terminals disagree on (ambiguous: ○ ■ → ① Greek, box
        // drawing ...), where the terminal's is not known or is two: blank its cells, put it at
        // its column, then go to the next cell's column, so the row stays aligned whatever
        // width the terminal gives it.
        out.append(static_cast<std::size_t>(cell.columns), ' ');
        to_column(col, out);
        append_utf8(cell.codepoint, out);
        to_column(col + cell.columns, out);
    }
    return width;
}

void append_text_show(const std::uint8_t* vram, int area_rows, int cols,
                      std::vector<std::string>& shown, std::string& out) {
    shown.resize(grid_rows);
    const int first = grid_rows - (area_rows < grid_rows ? area_rows : grid_rows);
    int at = area_rows;  // the cursor waits on the line below the area
    std::string text;
    for (int row = first; row < grid_rows; ++row) {
        text.clear();
        // The rest of the row is blanked in one go, unless the text reaches the terminal's
        // last column, where erasing would take the last character with it.
        if (append_text_row(vram, row, cols, text) < cols) text += "\x1b[K";
        if (!shown[row].empty() && shown[row] == text) continue;
        const int line = row - first;
        move_rows(line - at, out);
        out += '\r';
        out += text;
        shown[row] = text;
        at = line;
    }
    move_rows(area_rows - at, out);
    if (at != area_rows) out += '\r';
}

void append_plain_row(const std::uint8_t* vram, int row, int cols, std::string& out) {
    text_cell cells[grid_cols];
    recognize_row(vram, row, cells);
    int width = cols < grid_cols ? cols : grid_cols;
    while (width > 0 && cells[width - 1].codepoint == 0x20) --width;
    for (int col = 0; col < width; ++col) {
        if (cells[col].columns == 0) continue;
        if (col + cells[col].columns > width) break;  // cut off by the terminal's edge
        append_utf8(cells[col].codepoint, out);
    }
    out += '\n';
}

void append_plain_page(const std::uint8_t* vram, int cols, std::string& out) {
    for (int row = 0; row < grid_rows; ++row) append_plain_row(vram, row, cols, out);
}
