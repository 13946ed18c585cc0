// fontpack: packs BDF bitmap fonts into a C++ source of glyph tables
// (platform/portable/font_tables.h) and code tables (platform/portable/code_tables.h).
//
//   fontpack OUT.cpp MAP:NAME:FONT.bdf...
//
// MAP says how a glyph's ENCODING becomes its slot:
//   jis0208  ENCODING is a JIS X 0208 code 0x2121-0x7E7E; slot (row - 1) * 94 + (cell - 1)
//   byte     ENCODING is a byte 0-255; slot = ENCODING
//   sparse   any 16-bit ENCODING; slots in ascending order of code
// and one more kind of input, a code table:
//   unicode  lines "0xCODE U+XXXX" (# starts a comment); packed as a code_to_unicode table
//   jisx0213 lines "U+XXXX p-rr-cc" (plane, row, cell); packed as a unicode_to_jis table whose
//            codes are plane << 15 | (row + 0x20) << 8 | (cell + 0x20)
// Each glyph is placed in a cell of the font's FONTBOUNDINGBOX width by its BBX on the font's
// baseline (FONT_ASCENT rows below the top). A glyph that doesn't fit is an error, and so is
// anything this tool doesn't understand: the build stops rather than pack a wrong table.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/glyphs/glyph_cell.h"

namespace {

struct font_data {
    int width = 0, height = 0, ascent = -1;
    std::map<std::uint32_t, std::vector<std::uint8_t>> glyphs;  // code -> rows * row_bytes
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& what) {
    std::fprintf(stderr, "fontpack: %s:%d: %s\n", file.c_str(), line, what.c_str());
    std::exit(1);
}

font_data read_bdf(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail(path, 0, "can't open");
    font_data font;
    int bbox_yoff = 0;
    std::string line;
    int n = 0;
    long encoding = -1;
    int bw = 0, bh = 0, bx = 0, by = 0;
    while (std::getline(in, line)) {
        ++n;
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "FONTBOUNDINGBOX") {
            words >> font.width >> font.height >> bx >> bbox_yoff;
            if (font.width != cell_width && font.width != wide_cell_width) {
                fail(path, n, "cell width must be 8 or 16");
            }
            if (font.height != cell_height) fail(path, n, "cell height must be 16");
        } else if (key == "FONT_ASCENT") {
            words >> font.ascent;
        } else if (key == "ENCODING") {
            words >> encoding;
        } else if (key == "BBX") {
            words >> bw >> bh >> bx >> by;
        } else if (key == "BITMAP") {
            if (font.width == 0) fail(path, n, "BITMAP before FONTBOUNDINGBOX");
            if (font.ascent < 0) font.ascent = font.height + bbox_yoff;
            const int row_bytes = font.width / 8;
            std::vector<std::uint8_t> cell(static_cast<std::size_t>(font.height * row_bytes));
            const glyph_box box = place_glyph(font.ascent, bx, bh + by, bw, bh);
            if (!fits_cell(box, font.width)) fail(path, n, "glyph doesn't fit the cell");
            for (int r = 0; r < bh; ++r) {
                if (!std::getline(in, line)) fail(path, n, "bitmap ends early");
                ++n;
                const unsigned long bits = std::stoul(line, nullptr, 16);
                const int digits = static_cast<int>(line.size());
                // A row is left-aligned in whole bytes: bit (digits * 4 - 1) is the first pixel.
                for (int x = 0; x < bw; ++x) {
                    if (bits >> (digits * 4 - 1 - x) & 1)
                        set_glyph_pixel(cell.data(), font.width, box, x, r);
                }
            }
            if (encoding >= 0 && encoding <= 0xFFFF) {
                font.glyphs[static_cast<std::uint32_t>(encoding)] = cell;
            }
            encoding = -1;
        }
    }
    if (font.glyphs.empty()) fail(path, n, "no glyphs");
    return font;
}

void write_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); i += 32) {
        out << "    \"";
        for (std::size_t j = i; j < std::min(bytes.size(), i + 32); ++j) {
            out << "\\x" << hex[bytes[j] >> 4] << hex[bytes[j] & 15];
        }
        out << "\"\n";
    }
}

// Writes "static const TYPE NAME[] = {...};", twelve numbers a line.
template <typename Values>
void write_numbers(std::ostream& out, const char* type, const std::string& name,
                   const Values& values) {
    out << "static const " << type << " " << name << "[] = {";
    std::size_t i = 0;
    for (const auto& v : values) out << (i++ % 12 ? " " : "\n    ") << v << ",";
    out << "\n};\n";
}

// The keys and the values of a table, each in ascending order of key.
template <typename K, typename V>
std::pair<std::vector<K>, std::vector<V>> columns(const std::map<K, V>& table) {
    std::pair<std::vector<K>, std::vector<V>> out;
    for (const auto& [k, v] : table) {
        out.first.push_back(k);
        out.second.push_back(v);
    }
    return out;
}

void pack(std::ostream& out, const std::string& map, const std::string& name,
          const std::string& path) {
    const font_data font = read_bdf(path);
    const int row_bytes = font.width / 8;
    const std::size_t glyph_size = static_cast<std::size_t>(font.height * row_bytes);
    std::vector<std::uint16_t> codes;
    std::uint32_t slots = 0;
    std::map<std::uint32_t, const std::vector<std::uint8_t>*> by_slot;
    for (const auto& [code, cell] : font.glyphs) {
        std::uint32_t slot = 0;
        if (map == "jis0208") {
            const std::uint32_t row = (code >> 8) - 0x20, col = (code & 0xFF) - 0x20;
            if (row < 1 || row > 94 || col < 1 || col > 94) continue;
            slot = (row - 1) * 94 + (col - 1);
            slots = 94 * 94;
        } else if (map == "byte") {
            if (code > 0xFF) continue;
            slot = code;
            slots = 256;
        } else if (map == "sparse") {
            slot = static_cast<std::uint32_t>(codes.size());
            codes.push_back(static_cast<std::uint16_t>(code));
            slots = slot + 1;
        } else {
            fail(path, 0, "unknown map " + map);
        }
        by_slot[slot] = &cell;
    }
    std::vector<std::uint8_t> glyphs(slots * glyph_size), present((slots + 7) / 8);
    for (const auto& [slot, cell] : by_slot) {
        std::copy(cell->begin(), cell->end(), glyphs.begin() + slot * glyph_size);
        present[slot / 8] = static_cast<std::uint8_t>(present[slot / 8] | 1u << (slot % 8));
    }
    out << "// " << name << ": " << by_slot.size() << " glyphs from " << path << "\n";
    // Aligned to a cache line, so that no glyph's rows (16 or 32 bytes) straddle two.
    out << "alignas(64) static const unsigned char " << name << "_glyphs[" << glyphs.size() + 1
        << "] =\n";
    write_bytes(out, glyphs);
    out << ";\nstatic const unsigned char " << name << "_present[" << present.size() + 1 << "] =\n";
    write_bytes(out, present);
    out << ";\n";
    if (!codes.empty()) write_numbers(out, "std::uint16_t", name + "_codes", codes);
    out << "const packed_font " << name << " = {" << name << "_glyphs, " << name << "_present, "
        << (codes.empty() ? "nullptr" : name + "_codes") << ", " << slots << ", " << row_bytes
        << ", " << font.height << "};\n\n";
}

// A column of a sorted table as emitted: its element type and the suffix of its array's name.
struct column_form {
    const char* type;
    const char* suffix;
};

// Emits table as a sorted_table of code_tables.h named name: its keys and its values as two
// arrays, then the table over them.
template <typename K, typename V>
void write_sorted_table(std::ostream& out, const char* type, const std::string& name,
                        const char* what, const std::string& path, column_form keys,
                        column_form values, const std::map<K, V>& table) {
    out << "// " << name << ": " << table.size() << " " << what << " from " << path << "\n";
    const auto [key_column, value_column] = columns(table);
    write_numbers(out, keys.type, name + keys.suffix, key_column);
    write_numbers(out, values.type, name + values.suffix, value_column);
    out << "const " << type << " " << name << " = {" << name << keys.suffix << ", " << name
        << values.suffix << ", " << table.size() << "};\n\n";
}

// Calls on_line(line, number) for each line of the text table at path that is neither empty
// nor a comment (#).
template <typename OnLine>
void for_each_table_line(const std::string& path, OnLine on_line) {
    std::ifstream in(path);
    if (!in) fail(path, 0, "can't open");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line[0] != '#') on_line(line, n);
    }
}

void pack_unicode(std::ostream& out, const std::string& name, const std::string& path) {
    std::map<std::uint32_t, std::uint32_t> table;
    for_each_table_line(path, [&](const std::string& line, int n) {
        std::istringstream words(line);
        std::string code, unicode;
        words >> code >> unicode;
        if (code.rfind("0x", 0) != 0 || unicode.rfind("U+", 0) != 0)
            fail(path, n, "want 0xCODE U+XXXX");
        const unsigned long c = std::stoul(code.substr(2), nullptr, 16);
        const unsigned long u = std::stoul(unicode.substr(2), nullptr, 16);
        if (c > 0xFFFF || u > 0x10FFFF || !table.emplace(c, u).second)
            fail(path, n, "bad or repeated code");
    });
    write_sorted_table(out, "code_to_unicode", name, "codes", path, {"std::uint16_t", "_codes"},
                       {"std::uint32_t", "_unicode"}, table);
}

void pack_jisx0213(std::ostream& out, const std::string& name, const std::string& path) {
    std::map<std::uint32_t, std::uint16_t> table;
    for_each_table_line(path, [&](const std::string& line, int n) {
        unsigned long unicode = 0;
        int plane = 0, row = 0, cell = 0;
        char u = 0, plus = 0;
        if (std::sscanf(line.c_str(), "%c%c%lx %d-%d-%d", &u, &plus, &unicode, &plane, &row,
                        &cell) != 6 ||
            u != 'U' || plus != '+' || plane < 1 || plane > 2 || row < 1 || row > 94 || cell < 1 ||
            cell > 94) {
            fail(path, n, "want U+XXXX p-rr-cc");
        }
        table.emplace(
            static_cast<std::uint32_t>(unicode),
            static_cast<std::uint16_t>((plane - 1) << 15 | (row + 0x20) << 8 | (cell + 0x20)));
    });
    write_sorted_table(out, "unicode_to_jis", name, "characters", path,
                       {"std::uint32_t", "_unicode"}, {"std::uint16_t", "_jis"}, table);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fontpack OUT.cpp MAP:NAME:FONT.bdf...\n");
        return 2;
    }
    std::ostringstream out;
    out << "// Generated by tools/fontpack from the BDF fonts in data/fonts/; not edited by hand.\n"
        << "#include \"platform/portable/code_tables.h\"\n"
        << "#include \"platform/portable/font_tables.h\"\n\n"
        << "// The glyphs are long string literals, which compile far faster than lists of "
           "numbers.\n"
        << "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\n";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto a = arg.find(':'), b = arg.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) fail(arg, 0, "want MAP:NAME:FILE");
        if (arg.substr(0, a) == "unicode") {
            pack_unicode(out, arg.substr(a + 1, b - a - 1), arg.substr(b + 1));
        } else if (arg.substr(0, a) == "jisx0213") {
            pack_jisx0213(out, arg.substr(a + 1, b - a - 1), arg.substr(b + 1));
        } else {
            pack(out, arg.substr(0, a), arg.substr(a + 1, b - a - 1), arg.substr(b + 1));
        }
    }
    const std::string tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream file(tmp);
        file << out.str();
        if (!file) fail(tmp, 0, "can't write");
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) fail(argv[1], 0, "can't rename");
    return 0;
}
