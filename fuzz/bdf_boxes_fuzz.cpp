// libFuzzer target: BDF fonts with hostile headers and glyph boxes, made from the input. The
// input's bytes are the numbers of the font: FONT_ASCENT, FONT_DESCENT, FONTBOUNDINGBOX and, for
// up to 8 glyphs, BBX (width, height, x and y offsets, each from small values around the cell's
// edges to huge and negative ones), some properties left out, and rows of bitmap. Each font
// goes through the BDF box scan (glyphs/font_bounds.h), which must agree with the cell's own
// rule, and then through FreeType as the single-byte and the double-byte font
// (check_font_file), which must either refuse it in one line or give glyphs that fit.
//
// The byte after the font's numbers picks its form, as BDF files come: its lines end in LF, CR,
// CR LF or a mix, and before STARTFONT come nothing, COMMENT lines, blank lines, or lines that
// start with '#' or 0x1A. A missing byte is the plain form: LF, nothing first.
//
// The cell's rule is tests/support/bdf_box_rule.h, which the tests share.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/glyphs/font_bounds.h"
#include "platform/glyphs/user_fonts.h"
#include "tests/support/bdf_box_rule.h"

namespace {

struct reader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    // A number near the cell's edges, or far from them.
    long long number() {
        const std::uint8_t kind = byte();
        const std::uint8_t value = byte();
        switch (kind % 8) {
            case 0: return 4294967296LL + value;  // past 32 bits
            case 1: return -static_cast<long long>(value) * 1000;
            case 2: return static_cast<long long>(value) * 1000;
            default: return static_cast<int>(value % 40) - 20;  // -20 to 19: the cell's edges
        }
    }
};

std::string font_text(reader& in, long long& ascent, long long& descent,
                      std::vector<bdf_box>& boxes, bool& has_metrics) {
    ascent = in.number();
    descent = in.number();
    const bdf_box bounds{in.number(), in.number(), in.number(), in.number()};
    has_metrics = (in.byte() & 3) != 0;  // else the bounding box stands for them
    std::string t =
        "STARTFONT 2.1\nFONT -test-fixed-medium-r-normal--16-160-75-75-c-80-ISO10646-1\n"
        "SIZE 16 75 75\nFONTBOUNDINGBOX " +
        std::to_string(bounds.w) + " " + std::to_string(bounds.h) + " " + std::to_string(bounds.x) +
        " " + std::to_string(bounds.y) +
        "\nSTARTPROPERTIES 4\n"
        "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\n";
    if (has_metrics) {
        t += "FONT_ASCENT " + std::to_string(ascent) + "\nFONT_DESCENT " + std::to_string(descent) +
             "\n";
    } else {
        ascent = bounds.h + bounds.y;
        descent = -bounds.y;
    }
    t += "ENDPROPERTIES\n";
    const int count = in.byte() % 9;
    t += "CHARS " + std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) {
        const bdf_box b{in.number(), in.number(), in.number(), in.number()};
        boxes.push_back(b);
        t += "STARTCHAR g\nENCODING " + std::to_string(0x41 + i) +
             "\nSWIDTH 500 0\nDWIDTH 8 0\nBBX " + std::to_string(b.w) + " " + std::to_string(b.h) +
             " " + std::to_string(b.x) + " " + std::to_string(b.y) + "\nBITMAP\n";
        const long long rows = b.h > 0 && b.h < 20 ? b.h : 0;
        for (long long r = 0; r < rows; ++r) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02X%02X\n", in.byte(), in.byte());
            t += hex;
        }
        t += "ENDCHAR\n";
    }
    return t + "ENDFONT\n";
}

// The font's text in the form picked by form: the lines before STARTFONT, then every line
// ended as picked.
std::string in_form(const std::string& text, std::uint8_t form) {
    static const char* const before[] = {
        "",
        "COMMENT made by hand\n",
        "\n\n",
        "COMMENT\n\nCOMMENT two\n",
        "COMMENT\tx\n",
        "#x\n",
        "\x1A\n",
        "\nCOMMENT\n\n",
    };
    const std::string lines = before[(form >> 2) % 8] + text;
    std::string out;
    int line = 0;
    for (const char c : lines) {
        if (c != '\n') {
            out += c;
            continue;
        }
        switch (form % 4 == 3 ? line % 3 : form % 4) {
            case 0: out += '\n'; break;
            case 1: out += '\r'; break;
            default: out += "\r\n"; break;
        }
        ++line;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reader in{data, size};
    long long ascent = 0, descent = 0;
    std::vector<bdf_box> boxes;
    bool has_metrics = false;
    const std::string text = in_form(font_text(in, ascent, descent, boxes, has_metrics), in.byte());
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    for (const int width : {8, 16}) {
        std::string error;
        const bool scan = bdf_boxes_fit(bytes, width, error);
        if (scan != bdf_boxes_fit_cell(ascent, descent, boxes, width)) {
            std::fprintf(stderr, "the BDF scan says %s for a %d-wide cell (%s):\n%s\n",
                         scan ? "it fits" : "it doesn't fit", width, error.c_str(), text.c_str());
            __builtin_trap();
        }
        if (!scan && (error.empty() || error.find('\n') != std::string::npos)) __builtin_trap();
    }
    // The whole way, through FreeType: refused in one line, or glyphs that fit their cells.
    static const int fd = ::memfd_create("font", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const std::vector<std::uint16_t> codes = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};
    std::vector<std::array<std::uint8_t, 32>> glyphs;
    std::string error;
    if (check_font_file(path, false, codes, glyphs, error)) {
        for (const auto& glyph : glyphs) {
            for (std::size_t i = 16; i < glyph.size(); ++i) {
                if (glyph[i] != 0) __builtin_trap();  // a single-byte glyph is 16 bytes
            }
        }
    } else if (error.empty() || error.find('\n') != std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
