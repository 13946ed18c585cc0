// The grid's rows as lines of text: the rows leave the screen at a scroll, seen through video
// memory's hook on the scroll's first copy, while the top row still holds what it showed.
#include "platform/display/text_rows.h"

#include <string>
#include <vector>

#include "platform/display/text_show.h"
#include "platform/files/fd.h"
#include "platform/machine/exit_signals.h"
#include "platform/picture.h"
#include "platform/services.h"

namespace {

constexpr std::size_t most_held = 1 << 16;

int out_fd = -1;
const std::uint8_t* screen = nullptr;
std::string held;

void top_row_leaving() {
    append_plain_row(screen, 0, grid_cols, held);
    if (held.size() >= most_held) flush_text_rows();
}

}  // namespace

void start_text_rows(int fd, const std::uint8_t* vram) {
    out_fd = fd;
    screen = vram;
    held.reserve(most_held + 4 * grid_cols + 1);
    vram_top_row_leaving = top_row_leaving;
}

void flush_text_rows() {
    if (held.empty()) return;
    const int error = write_all_waiting(out_fd, held.data(), held.size());
    held.clear();
    if (error != 0) end_after_failed_write("standard output", error);
}

void finish_text_rows() {
    std::vector<std::string> rows(grid_rows);
    int shown = 0;  // rows down to the last that shows anything
    for (int row = 0; row < grid_rows; ++row) {
        append_plain_row(screen, row, grid_cols, rows[row]);
        if (rows[row] != "\n") shown = row + 1;
    }
    for (int row = 0; row < shown; ++row) held += rows[row];
    flush_text_rows();
}
