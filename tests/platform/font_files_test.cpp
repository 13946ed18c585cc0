// Fonts: the user's own font files, one for each charset ruvel understands, written here as
// small BDF files; where a glyph lands in the cell; the fonts that are refused, each with its
// message; and the embedded fonts covering every CP932 character.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <sstream>

#include "platform/glyphs/font_bounds.h"
#include "platform/portable/code_tables.h"
#include "platform/portable/embedded_fonts.h"
#include "platform/portable/font_service.h"
#include "tests/support/bdf_box_rule.h"
#include "tests/support/bdf_glyph.h"
#include "tests/support/frame_rules.h"
#include "tests/support/run_binary.h"

namespace {

// One glyph as bdf_font writes it. The box is w by h pixels, with its lower left corner x right of
// the origin and y above the baseline, so a negative y reaches below it. Nothing ties the number
// or length of rows to the box, which lets the tests write damaged glyphs too.
struct bdf_glyph_spec {
    long encoding;
    int w, h, x, y;                 // BBX
    std::vector<std::string> rows;  // hex, one a row
};

// A BDF font of one charset, cell width x 16 unless told otherwise.
std::string bdf_font(const std::string& registry, const std::string& encoding, int width,
                     const std::vector<bdf_glyph_spec>& glyphs, int height = 16, int ascent = 14) {
    // The descent is what the ascent leaves of the height: 16 and 14 give FONT_DESCENT 2 and a
    // bounding box that starts at -2.
    std::ostringstream out;
    out << "STARTFONT 2.1\nFONT -test-fixed-medium-r-normal--" << height << "-" << height * 10
        << "-75-75-c-" << width * 10 << "-" << registry << "-" << encoding << "\nSIZE " << height
        << " 75 75\nFONTBOUNDINGBOX " << width << " " << height << " 0 " << ascent - height
        << "\nSTARTPROPERTIES 6\nAVERAGE_WIDTH " << width * 10 << "\nCHARSET_REGISTRY \""
        << registry << "\"\nCHARSET_ENCODING \"" << encoding << "\"\nFONT_ASCENT " << ascent
        << "\nFONT_DESCENT " << height - ascent << "\nPIXEL_SIZE " << height
        << "\nENDPROPERTIES\nCHARS " << glyphs.size() << "\n";
    // Glyphs go out exactly as specified, unchecked. DWIDTH is the font's cell width even when the
    // glyph's box is narrower or wider.
    for (const bdf_glyph_spec& g : glyphs) {
        out << "STARTCHAR c" << g.encoding << "\nENCODING " << g.encoding
            << "\nSWIDTH 1000 0\nDWIDTH " << width << " 0\nBBX " << g.w << " " << g.h << " " << g.x
            << " " << g.y << "\nBITMAP\n";
        for (const std::string& r : g.rows) out << r << "\n";
        out << "ENDCHAR\n";
    }
    out << "ENDFONT\n";
    return out.str();
}

// A full-cell glyph whose every row is the same hex pattern.
bdf_glyph_spec full(long encoding, int width, const std::string& row) {
    // A box 16 high that starts at -2 spans from 2 below the baseline to 14 above it, which fills
    // the cell of a font with the default ascent of 14.
    return {encoding, width, 16, 0, -2, std::vector<std::string>(16, row)};
}

// A BDF font's text with its header's FONT_ASCENT and FONT_DESCENT set to these.
std::string with_ascent(std::string font, const std::string& ascent, const std::string& descent) {
    // Each replacement runs from the label to the end of its line, so the font must hold both
    // labels, as bdf_font's output does. The values are text so that they can be numbers too large
    // for an int.
    const auto a = font.find("FONT_ASCENT ");
    font.replace(a, font.find('\n', a) - a, "FONT_ASCENT " + ascent);
    const auto d = font.find("FONT_DESCENT ");
    font.replace(d, font.find('\n', d) - d, "FONT_DESCENT " + descent);
    return font;
}

// bytes, gzip-compressed.
std::string gzip_of(const std::string& bytes) {
    // compressBound allows for zlib's own wrapper; the extra 64 bytes leave room for the larger
    // gzip one. The output then fits whole, and a single deflate call with Z_FINISH completes it.
    std::string packed(compressBound(static_cast<uLong>(bytes.size())) + 64, '\0');
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    return packed;
}

// size bytes of zeros, gzip-compressed.
std::string gzip_of_zeros(std::size_t size) { return gzip_of(std::string(size, '\0')); }

// What one run of the program left: its exit status, what it wrote to standard error and the
// dumped frame buffer. The status starts at -1, which can't be mistaken for the 'k' the tests look
// for.
struct drawn {
    int status = -1;
    std::string err;
    std::string vram;
};

// Runs the program on a file holding text, with env naming the fonts. No display is used; the
// picture is read back from the file RUVEL_VRAM names. The one key sent is k, and the tests expect
// its code as the exit status, which shows that viewing was reached and ended by that key.
drawn view_with_fonts(const temp_dir& dir, const std::string& text,
                      const std::vector<std::pair<std::string, std::string>>& env) {
    run_options opts;
    opts.args = {dir.file("text.txt", text)};
    opts.env = env;
    opts.env.emplace_back("RUVEL_VRAM", dir.path + "/vram");
    opts.env.emplace_back("RUVEL_DISPLAY", "none");
    opts.keys = "k";
    // Tests call this repeatedly with one folder. Removing the last dump keeps a run that writes
    // none from being judged by an earlier picture.
    std::remove((dir.path + "/vram").c_str());
    const run_result r = run_ruvel(opts);
    return {r.status, r.err, dir.read("vram")};
}

// The glyph rows a cell of the frame buffer shows, read back by the layout rules: one byte a row
// for a single cell, two for a double one.
std::vector<std::uint8_t> cell_glyph(const std::string& vram, int col, int width) {
    // Pixel rows are 256 bytes apart, and two neighbouring bytes fold into one glyph byte. For a
    // double cell each row yields the left half, then the right, the byte order of a 16-wide BDF
    // row, so the result compares directly with bdf_glyph.
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 16; ++y) {
        for (int half = 0; half < width; ++half) {
            const std::size_t at =
                static_cast<std::size_t>(rules::cell_offset(col + half, 0) + y * 256);
            rows.push_back(static_cast<std::uint8_t>(rules::glyph_row_of(
                static_cast<std::uint8_t>(vram[at]), static_cast<std::uint8_t>(vram[at + 1]))));
        }
    }
    return rows;
}

// Sixteen copies of one row, in cell_glyph's layout: {0xA5, 0xC3} gives 32 bytes, A5 C3 A5 C3 and
// so on, for a double cell; a single byte gives the 16 of a single cell.
std::vector<std::uint8_t> repeated(std::initializer_list<std::uint8_t> row) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < 16; ++y) out.insert(out.end(), row);
    return out;
}

TEST(font_files, each_charset_is_reached_from_shift_jis) {
    temp_dir dir;
    // width counts screen cells, not pixels, so want holds 16 * width bytes.
    struct charset_case {
        const char* name;
        const char* variable;
        std::string font;
        std::string text;
        int width;
        std::vector<std::uint8_t> want;
    };
    // In the first six cases the font has one glyph, filed under its own charset's code, while the
    // text is in Shift JIS: 0x889F must be looked up as 0x3021 in a JIS font and as 0x4E9C in a
    // Unicode one. The last two place a small box. With ascent 14, a box 4 high at y 0 takes rows
    // 10 to 13, and x 2 shifts F0 to 3C and 90 to 24; a box 2 high at y -2 takes rows 14 and 15.
    const charset_case cases[] = {
        {"JIS X 0208 by JIS code", "RUVEL_FONT_DBCS",
         bdf_font("JISX0208.1983", "0", 16, {full(0x3021, 16, "A5C3")}), "\x88\x9f", 2,
         repeated({0xA5, 0xC3})},
        {"JIS X 0213 plane 1: ① of NEC row 13 at 1-13-01", "RUVEL_FONT_DBCS",
         bdf_font("JISX0213.2004", "1", 16, {full(0x2D21, 16, "8001")}), "\x87\x40", 2,
         repeated({0x80, 0x01})},
        {"ISO 10646 through CP932's Unicode", "RUVEL_FONT_DBCS",
         bdf_font("ISO10646", "1", 16, {full(0x4E9C, 16, "F00F")}), "\x88\x9f", 2,
         repeated({0xF0, 0x0F})},
        {"JIS X 0201 by byte", "RUVEL_FONT_SBCS",
         bdf_font("JISX0201.1976", "0", 8, {full(0x5C, 8, "81")}), "\\", 1, repeated({0x81})},
        {"ISO 8859-1 by byte", "RUVEL_FONT_SBCS", bdf_font("ISO8859", "1", 8, {full('A', 8, "3C")}),
         "A", 1, repeated({0x3C})},
        {"ISO 10646 single-byte: half-width katakana", "RUVEL_FONT_SBCS",
         bdf_font("ISO10646", "1", 8, {full(0xFF71, 8, "E7")}), "\xb1", 1, repeated({0xE7})},
        {"a glyph smaller than the cell sits by its box on the baseline",
         "RUVEL_FONT_SBCS",
         bdf_font("ISO8859", "1", 8, {{'A', 4, 4, 2, 0, {"F0", "90", "90", "F0"}}}),
         "A",
         1,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3C, 0x24, 0x24, 0x3C, 0, 0}},
        {"a glyph below the baseline",
         "RUVEL_FONT_SBCS",
         bdf_font("ISO8859", "1", 8, {{'g', 2, 2, 0, -2, {"C0", "40"}}}),
         "g",
         1,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x40}},
    };
    for (const charset_case& c : cases) {
        const std::string font = dir.file("font.bdf", c.font);
        const drawn d = view_with_fonts(dir, c.text, {{c.variable, font}});
        EXPECT_EQ(d.status, 'k') << c.name;
        EXPECT_EQ(d.err, "") << c.name;
        // An ASSERT, since cell_glyph indexes the dump without checking its length.
        ASSERT_EQ(d.vram.size(), 65536u) << c.name;
        EXPECT_EQ(cell_glyph(d.vram, 0, c.width), c.want) << c.name;
    }
}

// The font holds 0x3021 alone, and the text asks for that character and the next one. The choice
// between the user's font and the embedded one is thus made for each character, not for the whole
// font.
TEST(font_files, a_character_the_font_lacks_comes_from_the_embedded_font) {
    temp_dir dir;
    const std::string font =
        dir.file("font.bdf", bdf_font("JISX0208.1983", "0", 16, {full(0x3021, 16, "A5C3")}));
    const drawn d = view_with_fonts(dir, "\x88\x9f\x88\xa0", {{"RUVEL_FONT_DBCS", font}});
    EXPECT_EQ(cell_glyph(d.vram, 0, 2), repeated({0xA5, 0xC3}));
    EXPECT_EQ(cell_glyph(d.vram, 2, 2), bdf_glyph(source_path("data/fonts/shnmk16.bdf"), 0x3022))
        << "唖";
}

// A refused font must not stop the viewing. Each case checks that the run still ends by its key,
// that exactly one line is written naming the variable, the path and the reason, and that both
// characters are drawn from the embedded fonts.
TEST(font_files, fonts_that_cant_be_used_are_refused_with_one_line_each) {
    temp_dir dir;
    // reason is only a part of the expected message; the variable and path are looked for
    // separately.
    struct refusal {
        const char* name;
        const char* variable;
        std::string path;
        std::string reason;
    };
    // Ascent 21 and the descent of 3 that bdf_font derives from it make the 24 pixels the message
    // reports.
    const std::string big =
        bdf_font("JISX0208.1983", "0", 24, {full(0x3021, 24, "FFFFFF")}, 24, 21);
    const std::string wide = bdf_font("ISO8859", "1", 16, {full('A', 16, "FFFF")});
    // The header made here fits the single-byte cell, so a refusal must come from the glyphs given
    // or from a later change to the header.
    const auto sbcs = [](std::vector<bdf_glyph_spec> glyphs) {
        return bdf_font("ISO8859", "1", 8, glyphs);
    };
    // 30,000 glyphs of 2000 x 250 pixels and no rows: decoded, they would take gigabytes. The
    // boxes are judged by the BDF's text before FreeType decodes any.
    std::vector<bdf_glyph_spec> huge;
    // At one bit a pixel such a glyph takes 250 bytes a row for 250 rows, 62,500 bytes, and 30,000
    // of them come to 1.875 GB. The rows are left out, so the file itself stays small.
    for (int i = 0; i < 30000; ++i) huge.push_back({0x20 + i, 2000, 250, 0, 0, {}});
    const std::string fifo = dir.path + "/font.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The cell spans 14 above the baseline to 2 below. BBX 8 16 0 0 therefore sticks out at the
    // top although it is only 16 high. 4294967310 is 2^32 + 14: cut to 32 bits it would look like
    // the valid ascent 14, so the message has to show the full number. The inflating file holds 40
    // MB of zeros against a limit of 16 MB, and the damaged one keeps 12 bytes, the 10-byte gzip
    // header and 2 of data.
    const refusal cases[] = {
        {"a missing file", "RUVEL_FONT_DBCS", dir.path + "/no-such.pcf", "No such file"},
        {"not a bitmap font", "RUVEL_FONT_DBCS", dir.file("notes.txt", "just some text\n"),
         "not a font"},
        {"glyphs too high", "RUVEL_FONT_DBCS", dir.file("big.bdf", big), "24 pixels high"},
        {"glyphs too wide", "RUVEL_FONT_SBCS", dir.file("wide.bdf", wide), "16 pixels wide"},
        {"a charset ruvel doesn't know", "RUVEL_FONT_DBCS",
         dir.file("koi.bdf", bdf_font("KOI8", "R", 16, {full(0x3021, 16, "FFFF")})), "KOI8-R"},
        {"a double-byte charset as the single-byte font", "RUVEL_FONT_SBCS",
         dir.file("jis.bdf", bdf_font("JISX0208.1983", "0", 8, {full(0x41, 8, "FF")})),
         "JISX0208.1983-0"},
        {"a FIFO (it would hang the open)", "RUVEL_FONT_SBCS", fifo, ": not a regular file;"},
        {"a directory", "RUVEL_FONT_SBCS", dir.path, ": not a regular file;"},
        {"a negative x offset", "RUVEL_FONT_SBCS",
         dir.file("left.bdf", sbcs({{'A', 8, 16, -1, -2, {}}})),
         "glyph 65's box (BBX 8 16 -1 -2) falls outside the 8 x 16 cell"},
        {"a box above the cell", "RUVEL_FONT_SBCS",
         dir.file("up.bdf", sbcs({{'A', 8, 16, 0, 0, {}}})),
         "glyph 65's box (BBX 8 16 0 0) falls outside the 8 x 16 cell"},
        {"17 rows", "RUVEL_FONT_SBCS", dir.file("tall.bdf", sbcs({{'A', 8, 17, 0, -3, {}}})),
         "its glyphs are 17 pixels high; the cell is 16"},
        {"a negative FONT_ASCENT", "RUVEL_FONT_SBCS",
         dir.file("neg.bdf", with_ascent(sbcs({full('A', 8, "FF")}), "-2", "2")),
         "its FONT_ASCENT is -2, below 0"},
        {"a huge FONT_ASCENT", "RUVEL_FONT_SBCS",
         dir.file("high.bdf", with_ascent(sbcs({full('A', 8, "FF")}), "4294967310", "2")),
         "its glyphs are 4294967312 pixels high (FONT_ASCENT 4294967310 and FONT_DESCENT 2); the "
         "cell is 16"},
        {"30,000 huge boxes", "RUVEL_FONT_SBCS", dir.file("huge.bdf", sbcs(huge)),
         "its glyphs are 2000 pixels wide; the cell is 8"},
        {"a gzip file that inflates past the limit", "RUVEL_FONT_SBCS",
         dir.file("bomb.pcf.gz", gzip_of_zeros(40u << 20)), "it inflates to more than 16 MB"},
        {"a damaged gzip file", "RUVEL_FONT_SBCS",
         dir.file("cut.pcf.gz", gzip_of_zeros(1000).substr(0, 12)),
         "its compressed data is damaged"},
    };
    for (const refusal& c : cases) {
        // The literal is split because a hex escape takes every hex digit that follows: written
        // together, the A would be read as part of \x9f.
        const drawn d = view_with_fonts(dir,
                                        "\x88\x9f"
                                        "A",
                                        {{c.variable, c.path}});
        EXPECT_EQ(d.status, 'k') << c.name << ": viewing goes on";
        EXPECT_EQ(std::count(d.err.begin(), d.err.end(), '\n'), 1) << c.name << ": " << d.err;
        for (const std::string& part : {std::string(c.variable), c.path, c.reason}) {
            EXPECT_NE(d.err.find(part), std::string::npos) << c.name << ": " << d.err;
        }
        // The double-byte character fills columns 0 and 1, so the A is in column 2. Both are
        // checked whichever variable was set, since the refusal of one font must leave the other
        // width working too.
        EXPECT_EQ(cell_glyph(d.vram, 0, 2),
                  bdf_glyph(source_path("data/fonts/shnmk16.bdf"), 0x3021))
            << c.name << ": the embedded font serves";
        EXPECT_EQ(cell_glyph(d.vram, 2, 1), bdf_glyph(source_path("data/fonts/shnm8x16r.bdf"), 'A'))
            << c.name;
    }
}

// Every line end of a font's text made end, as a BDF file may have them: "\r" or "\r\n".
std::string with_line_ends(const std::string& font, const std::string& end) {
    std::string out;
    // Only "\n" is replaced, so the font passed in must use it alone for its line ends, as
    // bdf_font's output does.
    for (const char c : font) out += c == '\n' ? end : std::string(1, c);
    return out;
}

TEST(font_files, no_font_takes_the_memory_its_boxes_or_glyph_count_ask_for) {
    // Each of these, decoded by FreeType as it stands, takes from 1.9 GB to 9.5 GB; ruvel gets
    // 1 GB of address space here, so one that is decoded fails with a line other than its own.
    // (Not under AddressSanitizer, which reserves terabytes of address space.)
    temp_dir dir;
    std::vector<bdf_glyph_spec> huge, many_huge;
    for (int i = 0; i < 30000; ++i) huge.push_back({0x20 + i, 2000, 250, 0, 0, {}});
    for (int i = 0; i < 150000; ++i) many_huge.push_back({0x20 + i, 2040, 255, 0, 0, {}});
    // Boxes that all fit, in glyphs of as few lines as FreeType takes, so many that its records
    // of them outgrow its share.
    std::string small = bdf_font("ISO8859", "1", 8, {});
    // With no glyphs the text ends in "CHARS 0" and ENDFONT. Cutting from CHARS to the end drops
    // both, so that glyphs can be appended below and ENDFONT written once after the last.
    small.replace(small.find("CHARS 0\n"), std::string::npos, "CHARS 260000\n");
    // BBX 8 16 0 -2 fits the cell exactly, so no box gives a reason to refuse this font. What must
    // stop it is the memory that 260,000 glyph records take.
    for (int i = 0; i < 260000; ++i) {
        small += "STARTCHAR c\nENCODING " + std::to_string(0x20 + i) +
                 "\nBBX 8 16 0 -2\nBITMAP\nENDCHAR\n";
    }
    small += "ENDFONT\n";
    const std::string boxes = bdf_font("ISO8859", "1", 8, huge);
    const std::string wide = "its glyphs are 2000 pixels wide; the cell is 8";
    struct refusal {
        const char* name;
        const char* variable;
        std::string path;
        std::string reason;
    };
    // The first four cases hold the same oversized boxes behind different openings and line ends.
    // All must get the message about the cell, which shows that the boxes were found in the text
    // whatever comes before them or ends the lines.
    const refusal cases[] = {
        {"COMMENT lines first", "RUVEL_FONT_SBCS",
         dir.file("comment.bdf", "COMMENT made by hand\nCOMMENT\n" + boxes), wide},
        {"blank lines first", "RUVEL_FONT_SBCS", dir.file("blank.bdf", "\n\n\n" + boxes), wide},
        {"CR line ends", "RUVEL_FONT_SBCS", dir.file("cr.bdf", with_line_ends(boxes, "\r")), wide},
        {"CR LF line ends, COMMENT first", "RUVEL_FONT_SBCS",
         dir.file("crlf.bdf", with_line_ends("COMMENT x\n" + boxes, "\r\n")), wide},
        {"150,000 glyphs of 2040 x 255, gzip-compressed", "RUVEL_FONT_SBCS",
         dir.file("many.bdf.gz", gzip_of("COMMENT\n" + bdf_font("ISO8859", "1", 8, many_huge))),
         "its glyphs are 2040 pixels wide; the cell is 8"},
        {"260,000 glyphs that fit", "RUVEL_FONT_SBCS", dir.file("small.bdf", small),
         "reading it takes more than the 16 MB the font library may use"},
    };
    for (const refusal& c : cases) {
        run_options opts;
        opts.args = {dir.file("text.txt", "A")};
        // No frame buffer dump is asked for: the status and the message are all this test judges.
        opts.env = {{c.variable, c.path}, {"RUVEL_DISPLAY", "none"}};
        opts.keys = "k";
#if !defined(__SANITIZE_ADDRESS__)
        // Caps the child's address space at 2^30 bytes, so a font decoded in full fails its
        // allocation instead of using up the machine's memory.
        opts.limits = {{RLIMIT_AS, 1ull << 30}};
#endif
        const run_result r = run_ruvel(opts);
        EXPECT_EQ(r.status, 'k') << c.name << ": viewing goes on";
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        // Path and reason are searched as one string, so the reason must follow the path directly.
        // A message from a failed allocation wouldn't match.
        EXPECT_NE(r.err.find(c.path + ": " + c.reason), std::string::npos)
            << c.name << ": " << r.err;
    }
}

TEST(font_files, a_gzip_compressed_pcf_font_is_read_from_memory) {
    // The seed of the font fuzzer: Shinonome's JIS X 0201 font as a .pcf.gz.
    temp_dir dir;
    // The embedded single-byte font has these same bitmaps, so matching glyphs alone wouldn't
    // prove that the file was used. The empty error output is what shows it wasn't refused. The
    // backslash is byte 0x5C, which is why the second cell is compared with that code.
    const drawn d = view_with_fonts(
        dir, "A\\", {{"RUVEL_FONT_SBCS", source_path("fuzz/corpus/font_file/shnm8x16r.pcf.gz")}});
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(cell_glyph(d.vram, 0, 1), bdf_glyph(source_path("data/fonts/shnm8x16r.bdf"), 'A'));
    EXPECT_EQ(cell_glyph(d.vram, 1, 1), bdf_glyph(source_path("data/fonts/shnm8x16r.bdf"), 0x5C));
}

// These inputs may be refused or partly used, so the checks are loose: viewing ends by its key, at
// most one line is written and a full frame buffer is dumped. What the glyphs look like isn't
// judged.
TEST(font_files, a_malformed_font_breaks_nothing) {
    temp_dir dir;
    const std::string good = bdf_font("ISO8859", "1", 8, {full('A', 8, "FF")});
    // After the cut file and the absurd box come rows that are not hex or are longer than the box,
    // encodings below and far above any byte, a glyph count of a billion with no glyph behind it,
    // and 4096 bytes that aren't BDF text at all.
    const std::vector<std::string> hostile = {
        good.substr(0, good.size() / 2),                                       // cut off
        bdf_font("ISO8859", "1", 8, {{'A', 9999, 9999, -50, 70000, {"FF"}}}),  // absurd box
        bdf_font("ISO8859", "1", 8, {{'A', 8, 16, 0, -2, {"ZZ", "FFFFFFFFFFFFFFFFFFFF"}}}),
        bdf_font("ISO8859", "1", 8, {{-5, 8, 16, 0, -2, {"FF"}}, {1 << 30, 8, 16, 0, -2, {"FF"}}}),
        std::string("STARTFONT 2.1\nCHARS 1000000000\n"),
        std::string(4096, '\xff'),
    };
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        const std::string font = dir.file("hostile.bdf", hostile[i]);
        const drawn d = view_with_fonts(dir, "AB\\~", {{"RUVEL_FONT_SBCS", font}});
        EXPECT_EQ(d.status, 'k') << "font " << i << ": " << d.err;
        EXPECT_LE(std::count(d.err.begin(), d.err.end(), '\n'), 1) << "font " << i;
        EXPECT_EQ(d.vram.size(), 65536u);
    }
}

// The BDF box scan against the cell's own rule (tests/support/bdf_box_rule.h, which the BDF
// boxes fuzz target also holds it to), for every font of one glyph whose metrics and box lie
// at, just inside or just outside the cell's edges.
TEST(font_files, the_bdf_box_scan_keeps_the_cells_rule_at_every_edge) {
    // The values surround the limits of a 16-high cell: ascent 14 with descent 2 fills it exactly,
    // widths cluster around 8 and 16, and the offsets step just over the left and lower edges. -1
    // stands for negative input in every list but the offsets, where negative values can be legal.
    const long long ascents[] = {-1, 0, 13, 14, 15, 16, 17};
    const long long descents[] = {-1, 0, 1, 2, 3};
    const long long widths[] = {-1, 0, 1, 7, 8, 9, 15, 16, 17};
    const long long heights[] = {-1, 0, 1, 15, 16, 17};
    const long long lefts[] = {-1, 0, 1, 8, 9};
    const long long bottoms[] = {-4, -3, -2, -1, 0, 1};
    int checked = 0;
    for (const long long ascent : ascents) {
        for (const long long descent : descents) {
            for (const long long w : widths) {
                for (const long long h : heights) {
                    for (const long long x : lefts) {
                        for (const long long y : bottoms) {
                            std::ostringstream font;
                            // Only the ascent, descent and BBX vary. FONTBOUNDINGBOX stays at 16
                            // 16 0 -2, so it often disagrees with the glyph's own box, and the
                            // verdict has to come from the values that vary.
                            font << "STARTFONT 2.1\nFONT "
                                    "-test-fixed-medium-r-normal--16-160-75-75-c-"
                                    "80-ISO10646-1\nSIZE 16 75 75\nFONTBOUNDINGBOX 16 16 0 -2\n"
                                    "STARTPROPERTIES 4\nCHARSET_REGISTRY \"ISO10646\"\n"
                                    "CHARSET_ENCODING \"1\"\nFONT_ASCENT "
                                 << ascent << "\nFONT_DESCENT " << descent
                                 << "\nENDPROPERTIES\nCHARS 1\nSTARTCHAR g\nENCODING 65\n"
                                    "SWIDTH 500 0\nDWIDTH 8 0\nBBX "
                                 << w << " " << h << " " << x << " " << y << "\nBITMAP\n";
                            // One blank row for each line of the box; a height of 0 or -1 writes
                            // none.
                            for (long long r = 0; r < h; ++r) font << "0000\n";
                            font << "ENDCHAR\nENDFONT\n";
                            const std::string text = font.str();
                            const std::vector<unsigned char> data(text.begin(), text.end());
                            // Each font is judged for both widths. A box 9 wide, for instance, can
                            // fit the 16-wide cell but never the 8-wide one.
                            for (const int cell : {8, 16}) {
                                std::string error;
                                const bool fits = bdf_boxes_fit(data, cell, error);
                                ASSERT_EQ(fits,
                                          bdf_boxes_fit_cell(ascent, descent, {{w, h, x, y}}, cell))
                                    << "a " << cell << "-wide cell, ascent " << ascent
                                    << ", descent " << descent << ", BBX " << w << " " << h << " "
                                    << x << " " << y << ": " << error;
                                if (!fits) {
                                    // A refusal has to bring its message, as that is what the user
                                    // gets to read.
                                    ASSERT_FALSE(error.empty());
                                }
                                ++checked;
                            }
                        }
                    }
                }
            }
        }
    }
    // Keeps the test from passing without a comparison if one of the lists were emptied. As they
    // stand, 7 * 5 * 9 * 6 * 5 * 6 = 56,700 fonts, each at two widths, make 113,400 checks.
    EXPECT_GT(checked, 0);
}

// Walks the code table itself, so a character added there without a glyph fails here. The readers
// are called directly, not through the font service.
TEST(embedded_fonts, every_cp932_character_has_a_glyph) {
    int double_byte = 0, single_byte = 0;
    for (std::uint32_t i = 0; i < cp932_unicode.count; ++i) {
        const std::uint16_t code = cp932_unicode.keys[i];
        std::uint8_t glyph[32] = {}, box[32] = {};
        // Codes above 0xFF are double-byte and fill 32 bytes; the others fill 16. The same split
        // picks the reader, the length compared and the counter.
        const std::uint16_t result = code > 0xFF ? read_embedded_double_byte(code, glyph)
                                                 : read_embedded_single_byte(code, glyph);
        fill_missing_glyph(code, box);
        EXPECT_EQ(result, 0) << std::hex << code;
        // A result of 0 isn't enough: the glyph must also differ from the box drawn for a code the
        // font lacks.
        EXPECT_NE(std::memcmp(glyph, box, code > 0xFF ? 32 : 16), 0) << std::hex << code;
        (code > 0xFF ? double_byte : single_byte) += 1;
    }
    // The totals catch a table that lost entries, which the loop alone would pass over in silence.
    // 158 is 95 + 63, the sizes of the ranges 0x20 to 0x7E and 0xA1 to 0xDF.
    EXPECT_EQ(double_byte, 7724);
    EXPECT_EQ(single_byte, 158);
}

TEST(embedded_fonts, cp932_extensions_draw_as_their_bitmaps) {
    temp_dir dir;
    // ① (NEC row 13), ㈱ (NEC row 13), 髙 (IBM extension), 髙 (NEC-selected IBM extension).
    const drawn d = view_with_fonts(dir, "\x87\x40\x87\x8a\xfb\xfc\xee\xe0", {});
    // This BDF is looked up by the Shift JIS code itself, unlike the JIS X 0208 one, whose
    // encodings are JIS codes. The last two codes are the same character reached by two routes,
    // and each must draw.
    const long codes[] = {0x8740, 0x878A, 0xFBFC, 0xEEE0};
    for (int i = 0; i < 4; ++i) {
        const auto rows = bdf_glyph(source_path("data/fonts/cp932ext16.bdf"), codes[i]);
        ASSERT_EQ(rows.size(), 32u) << std::hex << codes[i];
        // Each character is two cells wide, so the one at index i starts in column 2 * i.
        EXPECT_EQ(cell_glyph(d.vram, 2 * i, 2), rows) << std::hex << codes[i];
    }
}

}  // namespace
