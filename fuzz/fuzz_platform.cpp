// In-memory stand-ins for every service of platform/services.h, for fuzzing the whole viewer,
// with the frame buffer's invariants checked as the core runs: at every glyph fetch (a reader
// call, or the missing-glyph box when there is no reader; once per character, just before its
// paint), at every key read, and once after view_file returns. A violation prints what and
// where on standard error, then traps.
//
// The 27 KB outside the picture are compared whole at every key read, at the end, and at the
// fetch of every double-byte character about to be painted at column 79, the one paint that
// may write there; at the other fetches they aren't. Nothing else may change them, so a change
// stays until the next of those checks finds it, which then names the last check it passed.
// Only a second stray store that put back the very byte the first overwrote could hide one.
//
// What is checked, from the rules of screen/screen.h and doc/QUIRKS.md:
// - the cursor is inside the 80 x 15 grid, and cursor_offset is (row * 16 * 256 + col * 2)
//   modulo 65,536; the grid geometry and the bound readers stay as init_screen set them;
// - no byte outside the picture (scan lines 240-255, bytes 160-255 of scan lines 0-239) differs
//   from the pattern the run started with, except bytes 160-161 of the scan lines of a row on
//   which a double-byte character was painted at column 79: those hold that character's right
//   half, as the last such paint on the row left it;
// - the codes fetched are, in order, the file's characters as its bytes pair up;
// - from the last fetch (or the file's start) to the next event, unless one of the control
//   bytes between is an LF on the last row (a pause or a scroll, where the page loop decides):
//   the paint moved the cursor on by the character's width, wrapping, and scrolling on the last
//   row (which leaves that row blank); each CR cleared the rest of its row and went to column
//   0, each LF went one row down, every other control byte did nothing; the cell holds the
//   glyph as the rules paint it, unless a CR cleared it;
// - keys are read only at a line feed on the last row or at the end, never after Ctrl-C; the
//   file is opened once by its name and closed; view_file returns what the rules say.
#include <sys/types.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/picture.h"
#include "platform/services.h"
#include "screen/screen.h"
#include "tests/support/frame_rules.h"

alignas(64) std::uint8_t video_memory[video_memory_size];

namespace {

constexpr std::uint8_t key_ctrl_c = 3;
constexpr far_address double_byte_reader{0x0120, 0xC000};
constexpr far_address single_byte_reader{0x0340, 0xC000};
constexpr char the_input_name[] = "fuzz-input.txt";

// The longest file a run may have.
constexpr std::size_t max_run_file_bytes = 65536;

// One character of the file, as its bytes pair up: a lead byte (0x80-0x9F, 0xE0-0xFF) takes
// the byte after it, whatever it is; bytes below 0x20 are no characters.
struct file_char {
    std::uint16_t code;
    std::size_t start, end;  // its bytes are [start, end)
};

// The character fetched last, which the core paints right after the fetch.
struct pending_paint {
    int col, row;
    std::uint16_t code;
    std::uint8_t glyph[32];
};

// What bytes 160-161 of a row's 16 scan lines must hold after a double-byte character was
// painted at column 79 of that row.
struct right_half {
    std::uint16_t code;
    std::uint8_t bytes[2 * cell_height];
};

// A carriage return's clearing: row from column col to the right edge.
struct row_clear {
    int row, col;
};

struct run_state {
    bool active = false;
    const std::uint8_t* file = nullptr;
    std::size_t file_size = 0;
    const std::uint8_t* keys = nullptr;
    std::size_t key_count = 0;
    bool refuse_double_byte = false, refuse_single_byte = false, open_fails = false;

    // The file's characters, and the CR and LF bytes (breaks) and LF bytes (feeds) before
    // each of its offsets: worked out at the start, in room kept from run to run.
    std::size_t char_count = 0;
    file_char chars[max_run_file_bytes];
    std::uint32_t breaks_before[max_run_file_bytes + 1];
    std::uint32_t feeds_before[max_run_file_bytes + 1];
    std::size_t next_char = 0;

    int queries = 0;
    int opens = 0;
    std::FILE* stream = nullptr;
    bool stream_closed = false;
    std::size_t read_pos = 0;

    std::size_t key_reads = 0;
    bool ctrl_c_given = false;
    std::uint8_t last_key = 0;

    bool has_pending = false;
    pending_paint pending;
    std::vector<row_clear> clears;  // scratch for replay_line_breaks
    std::optional<right_half> right_halves[grid_rows];
    // The event being checked, for fail's message: a format of up to three %lld or %llX
    // conversions, and their values, put together only when something fails.
    const char* where = "the start";
    long long where_values[3] = {};
    // The event of the last whole check of the bytes outside the picture, in the same form.
    const char* outside_checked = "the start";
    long long outside_checked_values[3] = {};
};

run_state run;
std::uint8_t reference[video_memory_size];  // the pattern every run starts from
// What the bytes outside the picture must hold now: reference, but for the right halves.
alignas(8) std::uint8_t outside_expected[video_memory_size];

// Fills reference with a fixed pseudo-random pattern, so that a stray write is unlikely to
// store the very byte it overwrites.
void make_reference() {
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < video_memory_size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        reference[i] = static_cast<std::uint8_t>(x >> 24);
    }
}

// Says what went wrong, where and in what state, then traps.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
    char where[200];
    std::snprintf(where, sizeof where, run.where, run.where_values[0], run.where_values[1],
                  run.where_values[2]);
    std::fprintf(stderr, "\nruvel viewer invariant violated at %s:\n  ", where);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr,
                 "\n  state: cursor column %d row %d offset 0x%04X; %zu of %zu characters "
                 "fetched; %zu keys read\n",
                 screen_state.cursor_col, screen_state.cursor_row, screen_state.cursor_offset,
                 run.next_char, run.char_count, run.key_reads);
    __builtin_trap();
}

// Names the event about to be checked, for fail's message: format takes a, b and c as
// long long (%lld, %llX).
void set_where(const char* format, long long a = 0, long long b = 0, long long c = 0) {
    run.where = format;
    run.where_values[0] = a;
    run.where_values[1] = b;
    run.where_values[2] = c;
}

// Fails unless a run is on: the core asked for a service outside init_screen and view_file.
void require_active(const char* service) {
    if (!run.active) {
        set_where(service);
        fail("%s was called outside a run", service);
    }
}

// A 32-bit mix of x (lowbias32), for glyphs derived from their code.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The frame rule's byte (tests/support/frame_rules.h) for every four pixels, worked out once:
// it runs for every glyph row checked.
constexpr auto expanded = [] {
    std::array<std::uint8_t, 16> table{};
    for (unsigned piece = 0; piece < 16; ++piece) table[piece] = rules::expand(piece);
    return table;
}();

std::uint8_t expand(unsigned piece) { return expanded[piece & 0x0F]; }

// The two bytes of a glyph row g as the rule paints them, expand(g >> 4) then expand(g & 0x0F),
// for the cell checks' quick pass.
struct expanded_pair {
    std::uint8_t first, second;
};
constexpr auto expanded_pairs = [] {
    std::array<expanded_pair, 256> table{};
    for (unsigned g = 0; g < 256; ++g) table[g] = {expanded[g >> 4], expanded[g & 0x0F]};
    return table;
}();

// Copies count bytes, a multiple of 8, a word at a time: copies of a size the compiler keeps in
// line, where a call would be checked range by range.
void copy_words(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    for (std::size_t i = 0; i < count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + i, 8);
        std::memcpy(to + i, &word, 8);
    }
}

// Writes the glyph of code into dest, as the stand-in readers draw it: derived from the code
// alone; one code in eight is all 0xFF (every pixel of its cells set), one in eight blank.
// 16 bytes for a single-byte code, 32 for a double-byte one.
void draw_glyph_anew(std::uint16_t code, std::uint8_t* dest) {
    const std::size_t bytes = code > 0xFF ? 32 : 16;
    const std::uint32_t h = mix(code);
    switch (h % 8) {
        case 0: std::memset(dest, 0xFF, bytes); break;
        case 1: std::memset(dest, 0x00, bytes); break;
        default:
            for (std::size_t i = 0; i < bytes; ++i) {
                dest[i] = static_cast<std::uint8_t>(
                    mix(code * 64u + static_cast<std::uint32_t>(i) + h) >> 8);
            }
    }
}

// draw_glyph_anew, worked out once per code: every fetch draws a glyph.
struct glyph_cache_entry {
    bool drawn;
    std::uint8_t bytes[32];
};
glyph_cache_entry glyph_cache[65536];

void draw_glyph(std::uint16_t code, std::uint8_t* dest) {
    glyph_cache_entry& entry = glyph_cache[code];
    if (!entry.drawn) {
        draw_glyph_anew(code, entry.bytes);
        entry.drawn = true;
    }
    copy_words(dest, entry.bytes, 32);  // a single-byte glyph's last 16 bytes are zero
}

// Writes the stand-in missing-glyph box for code into the 32 bytes at dest: a solid outline,
// one cell wide for codes up to 0xFF, two for the others.
struct box_glyph {
    std::uint8_t bytes[32];
};
constexpr box_glyph make_box(bool double_byte) {
    box_glyph box{};
    for (int y = 0; y < 16; ++y) {
        const bool edge = y == 0 || y == 15;
        if (!double_byte) {
            box.bytes[y] = edge ? 0xFF : 0x81;
        } else {
            box.bytes[2 * y] = edge ? 0xFF : 0x80;
            box.bytes[2 * y + 1] = edge ? 0xFF : 0x01;
        }
    }
    return box;
}
constexpr box_glyph single_byte_box = make_box(false), double_byte_box = make_box(true);

void draw_box(std::uint16_t code, std::uint8_t* dest) {
    copy_words(dest, (code <= 0xFF ? single_byte_box : double_byte_box).bytes, 32);
}

// Whether the file holds an LF byte in [from, to).
bool line_feed_between(std::size_t from, std::size_t to) {
    return run.feeds_before[to] != run.feeds_before[from];
}

// The file offset just past the last character fetched, 0 before the first.
std::size_t fetched_end() { return run.next_char == 0 ? 0 : run.chars[run.next_char - 1].end; }

// Fails unless the cursor is inside the grid and its offset matches its coordinates.
void check_cursor() {
    const int col = screen_state.cursor_col, row = screen_state.cursor_row;
    if (col < 0 || col >= grid_cols || row < 0 || row >= grid_rows) {
        fail("the cursor is at column %d row %d, outside the 80 x 15 grid", col, row);
    }
    const auto want = static_cast<std::uint16_t>(row * cell_height * scan_line_bytes + col * 2);
    if (screen_state.cursor_offset != want) {
        fail("cursor_offset is 0x%04X; column %d row %d is at 0x%04X", screen_state.cursor_offset,
             col, row, want);
    }
}

// Fails unless the grid geometry and the readers are as init_screen(8, 16) left them.
void check_record() {
    if (screen_state.text_rows != grid_rows || screen_state.text_cols != grid_cols ||
        screen_state.cell_height != cell_height || screen_state.cell_width != 8) {
        fail("the grid changed: %d x %d cells of %d x %d pixels", screen_state.text_cols,
             screen_state.text_rows, screen_state.cell_width, screen_state.cell_height);
    }
    const far_address dbcs = run.refuse_double_byte ? far_address{0, 0} : double_byte_reader;
    const far_address sbcs = run.refuse_single_byte ? far_address{0, 0} : single_byte_reader;
    const far_address have_d = screen_state.dbcs_reader, have_s = screen_state.sbcs_reader;
    if (have_d.offset != dbcs.offset || have_d.segment != dbcs.segment ||
        have_s.offset != sbcs.offset || have_s.segment != sbcs.segment) {
        fail(
            "the readers are %04X:%04X and %04X:%04X; the font service gave %04X:%04X and "
            "%04X:%04X",
            have_d.segment, have_d.offset, have_s.segment, have_s.offset, dbcs.segment, dbcs.offset,
            sbcs.segment, sbcs.offset);
    }
}

// Whether [from, from + count) of video memory equals the reference pattern, and a copy of the
// pattern into video memory: without sanitizer checks, which would check the two 64 KB arrays
// range by range at every run. REQUIRES: from + count <= video_memory_size.
__attribute__((no_sanitize("address", "undefined"))) bool same_as_reference(std::size_t from,
                                                                            std::size_t count) {
    std::uint64_t diff = 0;
    std::size_t i = from;
    for (; i + 8 <= from + count; i += 8) {
        std::uint64_t have, want;
        std::memcpy(&have, video_memory + i, 8);
        std::memcpy(&want, reference + i, 8);
        diff |= have ^ want;
    }
    for (; i < from + count; ++i) diff |= video_memory[i] ^ reference[i];
    return diff == 0;
}

__attribute__((no_sanitize("address", "undefined"))) void restore_reference() {
    std::memcpy(video_memory, reference, video_memory_size);
}

// Fails at the first byte of [from, from + count) that differs from the reference pattern.
void check_unchanged(std::size_t from, std::size_t count, const char* what) {
    if (same_as_reference(from, count)) return;
    for (std::size_t i = from; i < from + count; ++i) {
        if (video_memory[i] != reference[i]) {
            fail("byte %zu of scan line %zu (offset 0x%04zX, %s) changed from 0x%02X to 0x%02X",
                 i % scan_line_bytes, i / scan_line_bytes, i, what, reference[i], video_memory[i]);
        }
    }
}

// Whether every byte outside the picture equals outside_expected: a word-by-word comparison
// without sanitizer checks, since it runs at every event, and with AVX2 where the processor has
// it.
__attribute__((always_inline, no_sanitize("address", "undefined"))) inline bool
outside_matches_here() {
    std::uint64_t diff = 0;
    for (int y = 0; y < picture_height; ++y) {
        const std::size_t line = static_cast<std::size_t>(y) * scan_line_bytes;
        for (std::size_t k = picture_row_bytes; k < scan_line_bytes; k += 8) {
            std::uint64_t have, want;
            std::memcpy(&have, video_memory + line + k, 8);
            std::memcpy(&want, outside_expected + line + k, 8);
            diff |= have ^ want;
        }
    }
    for (std::size_t at = static_cast<std::size_t>(picture_height) * scan_line_bytes;
         at < video_memory_size; at += 8) {
        std::uint64_t have, want;
        std::memcpy(&have, video_memory + at, 8);
        std::memcpy(&want, outside_expected + at, 8);
        diff |= have ^ want;
    }
    return diff == 0;
}

__attribute__((target("avx2"), no_sanitize("address", "undefined"))) bool outside_matches_avx2() {
    return outside_matches_here();
}

__attribute__((no_sanitize("address", "undefined"))) bool outside_matches_plain() {
    return outside_matches_here();
}

bool outside_picture_matches() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? outside_matches_avx2() : outside_matches_plain();
}

// Fails unless every byte outside the picture holds what it may: the reference pattern, or
// in bytes 160-161 the right half of the last double-byte character painted at column 79.
void check_outside_picture() {
    if (outside_picture_matches()) {
        run.outside_checked = run.where;
        std::memcpy(run.outside_checked_values, run.where_values, sizeof run.where_values);
        return;
    }
    char held[200];
    std::snprintf(held, sizeof held, run.outside_checked, run.outside_checked_values[0],
                  run.outside_checked_values[1], run.outside_checked_values[2]);
    std::fprintf(stderr, "\nruvel viewer: the bytes outside the picture last held at %s\n", held);
    for (int y = 0; y < picture_height; ++y) {
        const std::size_t line = static_cast<std::size_t>(y) * scan_line_bytes;
        check_unchanged(line + picture_row_bytes + 2, scan_line_bytes - picture_row_bytes - 2,
                        "right of the picture");
        const std::optional<right_half>& half = run.right_halves[y / cell_height];
        const std::uint8_t* want =
            half ? half->bytes + 2 * (y % cell_height) : reference + line + picture_row_bytes;
        const std::uint8_t* have = video_memory + line + picture_row_bytes;
        if (have[0] != want[0] || have[1] != want[1]) {
            if (half) {
                fail(
                    "bytes 160-161 of scan line %d hold %02X %02X, not %02X %02X, the right "
                    "half of code 0x%04X painted last at column 79 of row %d",
                    y, have[0], have[1], want[0], want[1], half->code, y / cell_height);
            }
            fail(
                "bytes 160-161 of scan line %d changed from %02X %02X to %02X %02X, with no "
                "double-byte character painted at column 79 of row %d",
                y, want[0], want[1], have[0], have[1], y / cell_height);
        }
    }
    check_unchanged(static_cast<std::size_t>(picture_height) * scan_line_bytes,
                    video_memory_size - static_cast<std::size_t>(picture_height) * scan_line_bytes,
                    "below the picture");
}

// Whether the cell holds the glyph: check_cell's quick pass, without sanitizer checks (it reads
// only video memory and the 32 glyph bytes, at offsets inside them by construction).
__attribute__((no_sanitize("address", "undefined"))) bool cell_matches(int col, int row, int width,
                                                                       const std::uint8_t* glyph) {
    const expanded_pair* pairs = expanded_pairs.data();
    const std::uint8_t* at = video_memory + row * cell_height * scan_line_bytes + col * 2;
    unsigned diff = 0;
    if (width == 2 && col * 2 + 4 <= picture_row_bytes) {
        for (int y = 0; y < cell_height; ++y, at += scan_line_bytes) {
            const expanded_pair left = pairs[glyph[2 * y]], right = pairs[glyph[2 * y + 1]];
            const std::uint8_t want[4] = {left.first, left.second, right.first, right.second};
            std::uint32_t have_word, want_word;
            std::memcpy(&have_word, at, 4);
            std::memcpy(&want_word, want, 4);
            diff |= have_word ^ want_word;
        }
    } else {
        // A single-byte glyph, or the left half of a double-byte one at column 79.
        for (int y = 0; y < cell_height; ++y, at += scan_line_bytes) {
            const expanded_pair want = pairs[glyph[width * y]];
            diff |= (at[0] ^ want.first) | (at[1] ^ want.second);
        }
    }
    return diff == 0;
}

// Fails unless the cell at col, row holds glyph as painted: width cells, the part inside the
// picture only.
void check_cell(int col, int row, int width, std::uint16_t code, const std::uint8_t* glyph) {
    if (cell_matches(col, row, width, glyph)) return;
    for (int y = 0; y < cell_height; ++y) {
        for (int half = 0; half < width; ++half) {
            const int byte_col = col * 2 + half * 2;
            if (byte_col >= picture_row_bytes) continue;
            const std::uint8_t g = glyph[width * y + half];
            const std::size_t at =
                static_cast<std::size_t>((row * cell_height + y) * scan_line_bytes + byte_col);
            const std::uint8_t want[2] = {expand(g >> 4), expand(g & 0x0F)};
            if (video_memory[at] != want[0] || video_memory[at + 1] != want[1]) {
                fail(
                    "code 0x%04X painted at column %d: scan line %d of its cell on row %d "
                    "holds %02X %02X at byte %d, not %02X %02X (glyph byte 0x%02X)",
                    code, col, y, row, video_memory[at], video_memory[at + 1], byte_col, want[0],
                    want[1], g);
            }
        }
    }
}

// Whether bytes from_col * 2 to 159 of every scan line of row are zero: check_cleared's quick
// pass, without sanitizer checks (it reads only video memory, inside it by construction).
__attribute__((no_sanitize("address", "undefined"))) bool row_tail_clear(int row, int from_col) {
    std::uint8_t any = 0;
    for (int y = row * cell_height; y < (row + 1) * cell_height; ++y) {
        const std::uint8_t* line = video_memory + y * scan_line_bytes;
        for (int x = from_col * 2; x < picture_row_bytes; ++x) any |= line[x];
    }
    return any == 0;
}

// Fails unless bytes from_col * 2 to 159 of every scan line of row are zero, as a carriage
// return with the cursor at from_col left them.
void check_cleared(int row, int from_col) {
    if (row_tail_clear(row, from_col)) return;
    for (int y = row * cell_height; y < (row + 1) * cell_height; ++y) {
        for (int x = from_col * 2; x < picture_row_bytes; ++x) {
            const std::uint8_t b = video_memory[y * scan_line_bytes + x];
            if (b != 0) {
                fail(
                    "a carriage return at column %d of row %d left byte %d of scan line %d as "
                    "0x%02X, not 0",
                    from_col, row, x, y, b);
            }
        }
    }
}

// Replays the file's bytes [from, to), which hold no character, from the cursor at col, row:
// a CR clears the rest of the row and goes to column 0, an LF not on the last row goes one
// row down, any other byte does nothing. Then fails unless the cursor is where they took it
// and what the CRs cleared is still zero; clears gets what they cleared. Returns false, having
// checked nothing, when an LF finds the cursor on the last row: a pause or a scroll, where the
// page loop decides.
bool replay_line_breaks(std::size_t from, std::size_t to, int col, int row,
                        std::vector<row_clear>& clears) {
    clears.clear();
    if (run.breaks_before[to] != run.breaks_before[from]) {
        for (std::size_t i = from; i < to; ++i) {
            if (run.file[i] == 0x0D) {
                clears.push_back({row, col});
                col = 0;
            } else if (run.file[i] == 0x0A) {
                if (row == grid_rows - 1) return false;
                ++row;
            }
        }
    }
    if (screen_state.cursor_col != col || screen_state.cursor_row != row) {
        fail(
            "after the bytes at file offsets %zu-%zu the cursor is at column %d row %d, not "
            "column %d row %d",
            from, to, screen_state.cursor_col, screen_state.cursor_row, col, row);
    }
    for (const row_clear& c : clears) check_cleared(c.row, c.col);
    return true;
}

// Settles what happened since the last fetch, up to file offset to, the start of the next
// event. The paint that followed the fetch puts a double-byte character's right half in bytes
// 160-161 of its row when it was at column 79. When the cursor's way is known (the control
// bytes since reach no LF on the last row), the cursor is where the paint and those bytes took
// it, the cell holds the glyph unless a CR cleared it, and a scroll by the paint's wrap left a
// blank last row. Before the first fetch and key read, the same from the file's start at 0, 0.
void check_since_last_fetch(std::size_t to) {
    if (!run.has_pending) {
        if (run.next_char == 0 && run.key_reads == 0) replay_line_breaks(0, to, 0, 0, run.clears);
        return;
    }
    const pending_paint& p = run.pending;
    run.has_pending = false;
    const int width = p.code > 0xFF ? 2 : 1;
    if (width == 2 && p.col == grid_cols - 1) {
        right_half half{p.code, {}};
        for (int y = 0; y < cell_height; ++y) {
            half.bytes[2 * y] = expand(p.glyph[2 * y + 1] >> 4);
            half.bytes[2 * y + 1] = expand(p.glyph[2 * y + 1] & 0x0F);
        }
        run.right_halves[p.row] = half;
        for (int y = 0; y < cell_height; ++y) {
            const std::size_t at = static_cast<std::size_t>(
                (p.row * cell_height + y) * scan_line_bytes + picture_row_bytes);
            outside_expected[at] = half.bytes[2 * y];
            outside_expected[at + 1] = half.bytes[2 * y + 1];
        }
    }
    int col = p.col + width, row = p.row, glyph_row = p.row;
    bool scrolled = false;
    if (col >= grid_cols) {
        col = 0;
        if (row < grid_rows - 1) {
            ++row;
        } else {
            scrolled = true;
            glyph_row = row - 1;
        }
    }
    if (!replay_line_breaks(fetched_end(), to, col, row, run.clears)) return;
    // A second CR on the glyph's row clears it too.
    bool cleared = false;
    for (const row_clear& c : run.clears) {
        cleared = cleared || (c.row == glyph_row && c.col <= p.col);
    }
    if (!cleared) check_cell(p.col, glyph_row, width, p.code, p.glyph);
    if (scrolled) {
        for (int y = (grid_rows - 1) * cell_height; y < picture_height; ++y) {
            for (int x = 0; x < picture_row_bytes; ++x) {
                const std::uint8_t b = video_memory[y * scan_line_bytes + x];
                if (b != 0) {
                    fail(
                        "the wrap of code 0x%04X on the last row scrolled, but byte %d of scan "
                        "line %d of the new last row is 0x%02X, not 0",
                        p.code, x, y, b);
                }
            }
        }
    }
}

// Every check of an event that starts at file offset to: the cursor, the record, what
// happened since the last fetch, and the bytes outside the picture when outside is set.
void check_point(std::size_t to, bool outside) {
    check_cursor();
    check_record();
    check_since_last_fetch(to);
    if (outside) check_outside_picture();
}

// A glyph fetch for code into dest, by a reader (via_reader) or as the missing-glyph box:
// checks the event, then draws the glyph and notes the paint to come.
void on_fetch(std::uint16_t code, std::uint8_t* dest, bool via_reader) {
    set_where("the fetch of code 0x%04llX", code);
    if (run.stream == nullptr || run.stream_closed) fail("a glyph fetch with no open input file");
    if (run.next_char >= run.char_count) {
        fail("code 0x%04X fetched, but the file holds only %zu characters", code, run.char_count);
    }
    const file_char& c = run.chars[run.next_char];
    set_where("the fetch of character %lld (code 0x%04llX at file offset %lld)",
              static_cast<long long>(run.next_char), c.code, static_cast<long long>(c.start));
    if (code != c.code) {
        fail("the core fetched code 0x%04X; the file's bytes make 0x%04X", code, c.code);
    }
    if (dest != screen_state.glyph_buf) fail("the glyph goes elsewhere than glyph_buf");
    // Bytes 160-161 are about to be overwritten: whatever they held must be checked first.
    check_point(c.start, code > 0xFF && screen_state.cursor_col == grid_cols - 1);
    pending_paint& p = run.pending;
    p.col = screen_state.cursor_col;
    p.row = screen_state.cursor_row;
    p.code = code;
    if (via_reader) {
        draw_glyph(code, p.glyph);
    } else {
        draw_box(code, p.glyph);
    }
    // A reader writes its glyph's 16 or 32 bytes; the box fills all 32.
    copy_words(dest, p.glyph, via_reader && code <= 0xFF ? 16 : 32);
    run.has_pending = true;
    ++run.next_char;
}

// The input file's stream: reads from the run's file bytes.
ssize_t read_file_bytes(void*, char* buf, std::size_t size) {
    const std::size_t left = run.file_size - run.read_pos;
    const std::size_t n = size < left ? size : left;
    std::memcpy(buf, run.file + run.read_pos, n);
    run.read_pos += n;
    return static_cast<ssize_t>(n);
}

// The input file's stream is closed.
int close_file_bytes(void*) {
    if (run.stream_closed) fail("the input file was closed twice");
    run.stream_closed = true;
    return 0;
}

}  // namespace

namespace fuzz_platform {

// The one name open_input_file opens.
const char* input_file_name() { return the_input_name; }

// Starts a run: video memory is the reference pattern, screen_state all zero as in a fresh
// process, the font service answers (or refuses) as told, and keys come from keys, then 3.
void start_run(const std::uint8_t* file, std::size_t file_size, const std::uint8_t* keys,
               std::size_t key_count, bool refuse_double_byte, bool refuse_single_byte,
               bool open_fails) {
    static bool reference_made = false;
    if (!reference_made) {
        make_reference();
        std::memcpy(outside_expected, reference, video_memory_size);
        reference_made = true;
    }
    if (run.active) fail("a run started before the last one finished");
    run.file = file;
    run.file_size = file_size;
    run.keys = keys;
    run.key_count = key_count;
    run.refuse_double_byte = refuse_double_byte;
    run.refuse_single_byte = refuse_single_byte;
    run.open_fails = open_fails;

    if (file_size > max_run_file_bytes) fail("a file of %zu bytes for a run", file_size);
    run.char_count = 0;
    run.breaks_before[0] = 0;
    run.feeds_before[0] = 0;
    for (std::size_t i = 0; i < file_size; ++i) {
        run.breaks_before[i + 1] = run.breaks_before[i] + (file[i] == 0x0D || file[i] == 0x0A);
        run.feeds_before[i + 1] = run.feeds_before[i] + (file[i] == 0x0A);
    }
    for (std::size_t i = 0; i < file_size;) {
        const std::uint8_t b = file[i];
        if (b < 0x20) {
            ++i;
        } else if ((b >= 0x80 && b <= 0x9F) || b >= 0xE0) {
            if (i + 1 >= file_size) break;  // a lead byte at the end is dropped
            run.chars[run.char_count++] = {static_cast<std::uint16_t>(b << 8 | file[i + 1]), i,
                                           i + 2};
            i += 2;
        } else {
            run.chars[run.char_count++] = {b, i, i + 1};
            ++i;
        }
    }
    run.next_char = 0;
    run.queries = 0;
    run.opens = 0;
    run.stream = nullptr;
    run.stream_closed = false;
    run.read_pos = 0;
    run.key_reads = 0;
    run.ctrl_c_given = false;
    run.last_key = 0;
    run.has_pending = false;
    for (int row = 0; row < grid_rows; ++row) {
        if (!run.right_halves[row]) continue;
        // The last run's right half on this row goes from what the outside must hold.
        for (int y = row * cell_height; y < (row + 1) * cell_height; ++y) {
            const std::size_t at =
                static_cast<std::size_t>(y) * scan_line_bytes + picture_row_bytes;
            outside_expected[at] = reference[at];
            outside_expected[at + 1] = reference[at + 1];
        }
        run.right_halves[row].reset();
    }
    set_where("the start");
    run.outside_checked = "the start";

    restore_reference();
    screen_state = screen_record{};
    run.active = true;
}

// Ends a run whose view_file returned result: checks the last state and what view_file
// returned against the rules.
void finish_run(std::int16_t result) {
    set_where("the return of view_file (%lld)", result);
    if (run.open_fails) {
        // " NAME can't open\n", or -1 if writing it failed; nothing drawn, nothing read.
        const auto written = static_cast<int>(std::strlen(the_input_name) + 13);
        if (result != written && result != -1) {
            fail("view_file of a file that can't be opened returned %d, not %d (or -1)", result,
                 written);
        }
        if (run.key_reads != 0 || run.next_char != 0) fail("a file that can't be opened was shown");
        check_unchanged(0, video_memory_size, "a file that can't be opened");
        run.active = false;
        return;
    }
    if (run.opens != 1) fail("the input file was opened %d times", run.opens);
    if (!run.stream_closed) fail("view_file returned with the input file open");
    if (run.key_reads == 0) fail("view_file returned without reading a key");
    check_cursor();
    check_record();
    check_outside_picture();
    const bool all_shown = run.next_char == run.char_count;
    if (run.last_key != key_ctrl_c) {
        // A key other than Ctrl-C at a pause goes on, so the last read was the one at the end.
        if (result != run.last_key) {
            fail("view_file returned %d; the key read at the end was %d", result, run.last_key);
        }
        if (!all_shown) fail("the end of the file came before its last character was fetched");
    } else if (result == key_ctrl_c) {
        if (!all_shown) fail("view_file returned 3 (Ctrl-C at the end) before the end");
    } else if (result == 0) {
        if (screen_state.cursor_row != grid_rows - 1) fail("a pause away from the last row");
    } else {
        fail("view_file returned %d after Ctrl-C: 0 at a pause, 3 at the end", result);
    }
    run.active = false;
}

}  // namespace fuzz_platform

void font_service_interrupt(service_registers& regs) {
    require_active("font_service_interrupt");
    const bool double_byte = run.queries == 0;  // init_screen binds it first
    set_where("font service query %lld", run.queries + 1);
    ++run.queries;
    if (run.queries > 2) fail("more than two font service queries");
    const std::uint16_t bx = double_byte ? 0x0100 : 0x0000, dx = double_byte ? 0x1010 : 0x0810;
    if (regs.ax != 0x5000 || regs.bx != bx || regs.dx != dx || regs.bp != 0) {
        fail("query AX %04X BX %04X DX %04X BP %04X; expected AX 5000 BX %04X DX %04X BP 0000",
             regs.ax, regs.bx, regs.dx, regs.bp, bx, dx);
    }
    if (double_byte ? run.refuse_double_byte : run.refuse_single_byte) {
        // A refusal: AH nonzero; ES:BX and the carry flag mean nothing and must be ignored.
        regs.ax = static_cast<std::uint16_t>(0x8600 | (regs.ax & 0x00FF));
        regs.bx = 0x1234;
        regs.es = 0x5678;
        regs.carry = !double_byte;
        return;
    }
    const far_address reader = double_byte ? double_byte_reader : single_byte_reader;
    regs.ax = static_cast<std::uint16_t>(regs.ax & 0x00FF);
    regs.bx = reader.offset;
    regs.es = reader.segment;
    regs.carry = double_byte;  // at the service's whim; callers don't look at it
}

std::uint16_t far_call_reader(far_address reader, std::uint16_t cx, std::uint8_t* es_si) {
    require_active("far_call_reader");
    const bool double_byte = cx > 0xFF;
    const far_address want = double_byte ? double_byte_reader : single_byte_reader;
    const bool refused = double_byte ? run.refuse_double_byte : run.refuse_single_byte;
    if (refused || reader.offset != want.offset || reader.segment != want.segment) {
        set_where("a reader call for code 0x%04llX", cx);
        fail("reader %04X:%04X called for code 0x%04X; the %s-byte reader is %04X:%04X%s",
             reader.segment, reader.offset, cx, double_byte ? "double" : "single", want.segment,
             want.offset, refused ? ", but the service refused it" : "");
    }
    on_fetch(cx, es_si, true);
    return 0;
}

void fill_missing_glyph(std::uint16_t code, std::uint8_t* dest) {
    require_active("fill_missing_glyph");
    const bool refused = code > 0xFF ? run.refuse_double_byte : run.refuse_single_byte;
    if (!refused) {
        set_where("the missing-glyph box for code 0x%04llX", code);
        fail("the box was drawn for code 0x%04X although its reader was bound", code);
    }
    on_fetch(code, dest, false);
}

std::uint8_t console_read_key() {
    require_active("console_read_key");
    set_where("key read %lld", static_cast<long long>(run.key_reads + 1));
    if (run.ctrl_c_given) fail("a key read after Ctrl-C (3): it ends the viewing");
    if (run.stream == nullptr || run.stream_closed) fail("a key read with no open input file");
    const std::size_t from = fetched_end();
    if (run.next_char < run.char_count) {
        // Characters are left, so this is a pause: a line feed before the next of them found
        // the page full.
        if (!line_feed_between(from, run.chars[run.next_char].start)) {
            fail(
                "a key read before character %zu (file offset %zu) with no line feed since "
                "the last one fetched",
                run.next_char, run.chars[run.next_char].start);
        }
        if (screen_state.cursor_row != grid_rows - 1) fail("a pause away from the last row");
    }
    check_point(run.next_char < run.char_count ? run.chars[run.next_char].start : run.file_size,
                true);
    const std::uint8_t key = run.key_reads < run.key_count ? run.keys[run.key_reads] : key_ctrl_c;
    ++run.key_reads;
    run.last_key = key;
    if (key == key_ctrl_c) run.ctrl_c_given = true;
    return key;
}

std::FILE* open_input_file(const char* name) {
    require_active("open_input_file");
    set_where("open_input_file");
    if (name == nullptr || std::strcmp(name, the_input_name) != 0) {
        fail("open_input_file(\"%s\"); the file's name is \"%s\"", name ? name : "(null)",
             the_input_name);
    }
    if (++run.opens > 1) fail("the input file was opened twice");
    check_unchanged(0, video_memory_size, "before the file was opened");
    if (run.open_fails) return nullptr;
    cookie_io_functions_t io{};
    io.read = read_file_bytes;
    io.close = close_file_bytes;
    run.stream = ::fopencookie(nullptr, "rb", io);
    if (run.stream == nullptr) fail("fopencookie failed");
    // The stream's buffer of the usual size, kept from run to run rather than allocated anew
    // for each: fresh memory for every run cost more than the rest of a short one.
    static char stream_buffer[BUFSIZ];
    std::setvbuf(run.stream, stream_buffer, _IOFBF, sizeof stream_buffer);
    return run.stream;
}
