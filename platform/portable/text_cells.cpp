#include "platform/portable/text_cells.h"

#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/picture.h"
#include "platform/portable/code_tables.h"
#include "platform/portable/font_service.h"

namespace {

// A frame byte back as a 4-pixel piece of a glyph row (bit 3 the leftmost pixel), or 0xFF when
// a pixel of it is 1 or 2, which no glyph paints.
constexpr std::array<std::uint8_t, 256> make_piece_table() {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int piece = 0;
        bool glyph = true;
        for (int j = 0; j < 4; ++j) {
            const int pixel = b >> (2 * j) & 3;
            if (pixel == 3) piece |= 8 >> j;
            if (pixel == 1 || pixel == 2) glyph = false;
        }
        table[b] = glyph ? static_cast<std::uint8_t>(piece) : 0xFF;
    }
    return table;
}
constexpr auto piece_of = make_piece_table();

std::uint64_t hash_bytes(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

struct known_glyph {
    std::uint32_t codepoint;
    std::array<std::uint8_t, wide_glyph_bytes> rows;
};

// The glyphs the readers draw, by the hash of their rows. Learnt once, at the first use.
struct glyph_index {
    std::unordered_map<std::uint64_t, known_glyph> double_byte, single_byte;
    bool built = false;
};
glyph_index glyphs;
bool single_byte_ascii = false;
bool todays_glyphs = false;

// Where characters share one shape, what Shift JIS text most often means by it: box drawing
// (─ │) and the white circle ○ before the horizontal bar ―, the full-width vertical line ｜ and
// the ideographic zero 〇; full-width Latin before Greek and Cyrillic capitals. Otherwise the
// lowest code.
int tie_rank(std::uint32_t codepoint) {
    if ((codepoint >= 0x2500 && codepoint <= 0x257F) || codepoint == 0x25CB) return 2;
    if (codepoint >= 0xFF01 && codepoint <= 0xFF5E) return 1;
    return 0;
}

void learn(std::unordered_map<std::uint64_t, known_glyph>& into, far_address reader,
           std::uint16_t code, std::uint32_t codepoint, std::size_t bytes) {
    if (is_null(reader) || codepoint == 0) return;
    std::uint8_t glyph[wide_glyph_bytes] = {};
    if (far_call_reader(reader, code, glyph) != 0) return;  // a missing glyph: the box
    bool blank = true;
    for (std::size_t i = 0; i < bytes; ++i) blank = blank && glyph[i] == 0;
    if (blank) return;  // a blank cell reads as spaces anyway
    known_glyph known{codepoint, {}};
    std::memcpy(known.rows.data(), glyph, bytes);
    // Codes come in ascending order: a later one takes the shape only by a higher rank.
    const auto [at, fresh] = into.emplace(hash_bytes(glyph, bytes), known);
    if (!fresh && std::memcmp(at->second.rows.data(), glyph, bytes) == 0 &&
        tie_rank(codepoint) > tie_rank(at->second.codepoint)) {
        at->second = known;
    }
}

std::uint32_t single_byte_codepoint(std::uint16_t code) {
    const bool ascii = single_byte_ascii || todays_glyphs;
    if (code == 0x5C) return ascii ? 0x5C : 0xA5;    // backslash or yen sign
    if (code == 0x7E) return ascii ? 0x7E : 0x203E;  // tilde or overline
    return unicode_of(code);
}

void build_index() {
    const far_address dbcs =
        query_glyph_reader(glyph_kind::double_byte, wide_cell_width, cell_height);
    const far_address sbcs = query_glyph_reader(glyph_kind::single_byte, cell_width, cell_height);
    for (std::uint32_t i = 0; i < cp932_unicode.count; ++i) {
        const std::uint16_t code = cp932_unicode.keys[i];
        if (code > 0xFF) {
            learn(glyphs.double_byte, dbcs, code, cp932_unicode.values[i], wide_glyph_bytes);
        } else {
            learn(glyphs.single_byte, sbcs, code, single_byte_codepoint(code), narrow_glyph_bytes);
        }
    }
    if (todays_glyphs) {
        learn(glyphs.single_byte, sbcs, 0xA0, 0xA5, narrow_glyph_bytes);    // the yen sign
        learn(glyphs.single_byte, sbcs, 0x7F, 0x203E, narrow_glyph_bytes);  // the overline
    }
    glyphs.built = true;
}

const known_glyph* find(const std::unordered_map<std::uint64_t, known_glyph>& in,
                        const std::uint8_t* rows, std::size_t bytes) {
    const auto it = in.find(hash_bytes(rows, bytes));
    if (it == in.end() || std::memcmp(it->second.rows.data(), rows, bytes) != 0) return nullptr;
    return &it->second;
}

// The cell's glyph rows; false if a pixel of it is 1 or 2.
bool cell_rows(const std::uint8_t* vram, int col, int row, std::uint8_t (&rows)[cell_height],
               bool& blank) {
    bool glyph = true;
    blank = true;
    const std::uint8_t* p = vram + row * cell_height * scan_line_bytes + col * 2;
    for (int y = 0; y < cell_height; ++y, p += scan_line_bytes) {
        const std::uint8_t hi = piece_of[p[0]], lo = piece_of[p[1]];
        blank = blank && p[0] == 0 && p[1] == 0;
        if ((hi | lo) == 0xFF) glyph = false;
        rows[y] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0F));
    }
    return glyph;
}

// Braille dots 1-8 for the cell's 2 x 4 blocks of 4 x 4 pixels.
std::uint32_t braille(const std::uint8_t* vram, int col, int row) {
    static constexpr std::uint8_t dot[4][2] = {
        {0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    unsigned dots = 0;
    const std::uint8_t* p = vram + row * cell_height * scan_line_bytes + col * 2;
    for (int y = 0; y < cell_height; ++y, p += scan_line_bytes) {
        if (p[0] != 0) dots |= dot[y / 4][0];
        if (p[1] != 0) dots |= dot[y / 4][1];
    }
    return 0x2800 + dots;
}

}  // namespace

void set_single_byte_font_is_ascii(bool ascii) {
    single_byte_ascii = ascii;
    glyphs = glyph_index{};
}

void set_todays_single_byte_glyphs(bool todays) {
    todays_glyphs = todays;
    glyphs = glyph_index{};
}

void recognize_row(const std::uint8_t* vram, int row, text_cell (&cells)[grid_cols]) {
    if (!glyphs.built) build_index();
    std::uint8_t rows[grid_cols][cell_height];
    bool glyph[grid_cols], blank[grid_cols];
    const known_glyph* narrow[grid_cols];
    for (int col = 0; col < grid_cols; ++col) {
        glyph[col] = cell_rows(vram, col, row, rows[col], blank[col]);
        narrow[col] = glyph[col] && !blank[col]
                          ? find(glyphs.single_byte, rows[col], narrow_glyph_bytes)
                          : nullptr;
    }
    for (int col = 0; col < grid_cols;) {
        // A double-byte character first: its left or right half may be blank on its own. But
        // where both cells also read as single-byte characters or blanks ('.' and a blank cell
        // look exactly like the full-width '．'), those are taken: the pixels are the same
        // either way, and the narrow reading is the likelier text.
        const bool reads_narrow = col + 1 < grid_cols && (blank[col] || narrow[col] != nullptr) &&
                                  (blank[col + 1] || narrow[col + 1] != nullptr);
        if (col + 1 < grid_cols && glyph[col] && glyph[col + 1] && !reads_narrow) {
            std::uint8_t pair[wide_glyph_bytes];
            for (int y = 0; y < cell_height; ++y) {
                pair[2 * y] = rows[col][y];
                pair[2 * y + 1] = rows[col + 1][y];
            }
            if (const known_glyph* g = find(glyphs.double_byte, pair, wide_glyph_bytes)) {
                cells[col] = {g->codepoint, 2};
                cells[col + 1] = {0, 0};
                col += 2;
                continue;
            }
        }
        if (blank[col]) {
            cells[col] = {0x20, 1};
        } else if (narrow[col] != nullptr) {
            cells[col] = {narrow[col]->codepoint, 1};
        } else {
            cells[col] = {braille(vram, col, row), 1};
        }
        ++col;
    }
}

void append_utf8(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_wide_codepoint(std::uint32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}
