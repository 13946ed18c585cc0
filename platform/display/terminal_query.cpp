// Asking the terminal what it can do, in one or two round trips. The first asks for the
// window's cell size in pixels (CSI 16 t), whether Alt sends ESC (DECRQM, CSI ? 1036 $ p,
// answered CSI ? 1036 ; value $ y by xterm and mlterm, ignored by the others), how wide the
// terminal draws an East Asian ambiguous character (the cursor's position, CSI 6 n, before and
// after a ─ written where the cursor is, which is then erased), and the primary device
// attributes (CSI c), whose parameter 4 means sixel graphics; no terminal takes any of these
// for an action. The second, only of
// a terminal that said sixel, asks for the largest sixel image it draws (XTSMGRAPHICS,
// CSI ? 2 ; 1 ; 0 S: item 2, read; xterm answers only with all three parameters, though a read
// has no value; answered CSI ? 2 ; 0 ; width ; height S), and the device attributes again to end
// the wait. It is never sent to the others: st ignores the `?` and scrolls its screen up 2 lines
// (SU), which it has no scrollback to keep. Terminals answer in the order asked, so the device
// attributes' answer ends each wait. Each wait is bounded, and every byte read meanwhile that
// isn't part of an answer goes back to the key input, in order.
#include "platform/display/terminal_query.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/display/clock.h"
#include "platform/machine/console.h"
#include "platform/picture.h"

namespace {

// The numbers of a parameter string "a;b;c".
std::vector<int> parameters(const std::string& text) {
    std::vector<int> out{0};
    for (char c : text) {
        if (c == ';') {
            out.push_back(0);
        } else if (c >= '0' && c <= '9' && out.back() < 100000) {
            out.back() = out.back() * 10 + (c - '0');
        }
    }
    return out;
}

// What one round trip reads: the answers, and the keys typed around them.
struct answer_reader {
    terminal_answers& answers;
    std::string keys;                         // bytes that are not part of an answer: typed keys
    std::string sequence;                     // an escape sequence being read, perhaps an answer
    int positions_wanted = 0;                 // cursor positions asked for, not yet read
    std::vector<std::vector<int>> positions;  // those read: row, column

    // Writes the query, then reads until the device attributes' answer or the deadline.
    // Returns whether the answer came.
    bool ask(int out_fd, const std::string& query, int timeout_ms) {
        if (::write(out_fd, query.data(), query.size()) != static_cast<ssize_t>(query.size())) {
            return false;
        }
        const long long deadline = monotonic_ms() + timeout_ms;
        for (;;) {
            const long long left = deadline - monotonic_ms();
            const int byte = left > 0 ? read_raw_input(static_cast<int>(left)) : -1;
            if (byte < 0) return false;
            if (take(static_cast<char>(byte))) return true;
        }
    }

    // One byte; returns whether it ended the device attributes' answer.
    bool take(char c) {
        if (sequence.empty()) {
            if (c == '\x1b') {
                sequence = c;
            } else {
                keys += c;
            }
            return false;
        }
        sequence += c;
        const bool private_marker = sequence.size() > 2 && sequence[2] == '?';
        if (sequence.size() == 2) {
            if (c != '[') {
                keys += sequence;  // ESC and a key: Alt+key, or a lone ESC then a key
                sequence.clear();
            }
        } else if ((c >= '0' && c <= '9') || c == ';' || (c == '?' && sequence.size() == 3) ||
                   (c == '$' && private_marker)) {
            if (sequence.size() > 64) {
                keys += sequence;
                sequence.clear();
            }
        } else if (c == 'c' && private_marker) {
            answers.answered = true;
            for (int p : parameters(sequence.substr(3, sequence.size() - 4))) {
                answers.sixel = answers.sixel || p == 4;
            }
            sequence.clear();
            return true;
        } else if (c == 'S' && private_marker) {
            const std::vector<int> p = parameters(sequence.substr(3, sequence.size() - 4));
            if (p.size() == 4 && p[0] == 2 && p[1] == 0 && p[2] > 0 && p[3] > 0) {
                answers.graphics_width = p[2];
                answers.graphics_height = p[3];
            }
            sequence.clear();
        } else if (c == 'y' && private_marker && sequence[sequence.size() - 2] == '$') {
            const std::vector<int> p = parameters(sequence.substr(3, sequence.size() - 5));
            if (p.size() == 2 && p[0] == 1036) answers.alt_sends_escape = p[1];
            sequence.clear();
        } else if (c == 't' && !private_marker) {
            const std::vector<int> p = parameters(sequence.substr(2, sequence.size() - 3));
            if (p.size() == 3 && p[0] == 6 && p[1] > 0 && p[1] < 1000 && p[2] > 0 && p[2] < 1000) {
                answers.cell_height = p[1];
                answers.cell_width = p[2];
            }
            sequence.clear();
        } else if (c == 'R' && !private_marker && positions_wanted > 0) {
            // The cursor's position, row ; column: only as many as were asked for, so that a
            // key such as Shift+F3 (CSI 1 ; 2 R) typed at any other time stays a key.
            const std::vector<int> p = parameters(sequence.substr(2, sequence.size() - 3));
            if (p.size() == 2) positions.push_back(p);
            --positions_wanted;
            sequence.clear();
        } else {
            keys += sequence;  // a key's escape sequence, such as an arrow typed meanwhile
            sequence.clear();
        }
        return false;
    }
};

}  // namespace

terminal_answers query_terminal(int out_fd, int timeout_ms, const terminal_questions& asked) {
    terminal_answers answers;
    answer_reader reader{answers, {}, {}, 0, {}};
    std::string query;
    if (asked.graphics) query += "\x1b[16t";
    if (asked.alt_key) query += "\x1b[?1036$p";
    if (asked.ambiguous_width) {
        // The cursor saved, its position, ─, its position again; then the cursor back and what
        // ─ drew erased: from the cursor to the end of its line, where nothing stands yet.
        query +=
            "\x1b"
            "7\x1b[6n\xe2\x94\x80\x1b[6n\x1b"
            "8\x1b[K";
        reader.positions_wanted = 2;
    }
    query += "\x1b[c";
    if (reader.ask(out_fd, query, timeout_ms) && answers.sixel && asked.graphics &&
        asked.graphics_limit) {
        reader.ask(out_fd, "\x1b[?2;1;0S\x1b[c", timeout_ms);
    }
    if (reader.positions.size() == 2 && reader.positions[0][0] == reader.positions[1][0]) {
        const int width = reader.positions[1][1] - reader.positions[0][1];
        if (width == 1 || width == 2) answers.ambiguous_width = width;
    }
    if (!reader.positions.empty()) answers.cursor_row = reader.positions[0][0];
    reader.keys += reader.sequence;
    unread_raw_input(reinterpret_cast<const std::uint8_t*>(reader.keys.data()),
                     static_cast<int>(reader.keys.size()));
    return answers;
}

int query_cursor_row(int out_fd, int timeout_ms) {
    terminal_answers answers;
    answer_reader reader{answers, {}, {}, 1, {}};
    reader.ask(out_fd, "\x1b[6n\x1b[c", timeout_ms);
    reader.keys += reader.sequence;
    unread_raw_input(reinterpret_cast<const std::uint8_t*>(reader.keys.data()),
                     static_cast<int>(reader.keys.size()));
    return reader.positions.empty() ? 0 : reader.positions[0][0];
}

int sixel_scale_that_fits(int wanted, int width, int height) {
    if (width <= 0 || height <= 0) return wanted;
    int scale = wanted;
    while (scale > 1 && (picture_width * scale > width || picture_height * scale > height)) --scale;
    return scale;
}
