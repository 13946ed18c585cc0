// The picture as a sixel image.
//
// A sixel image is painted in bands of six pixel rows. Within a band each colour is a line of
// sixel characters, one per column, whose six bits say which of the column's pixels take that
// colour; '$' goes back to the start of the band for the next colour, '-' on to the next band.
//
// Every pixel is painted (P2=1, and nothing is left to the terminal's background), so the image
// replaces whatever was drawn there before. To keep that cheap, each band starts by painting
// its most costly colour over the whole band, a single run "!W~", and then paints the other
// colours present exactly, over it. On a text page this halves the size compared with painting
// the background pixel by pixel, as the background line costs as much as the glyph line it
// complements. Colours absent from a band are skipped, and blank columns at the end of a line
// are left out.
//
// Speed: a band is first gathered into one 32-bit word per source column whose byte c holds
// the sixel bits of colour c, by table look-ups without a branch per pixel. The lines are then
// run-length coded from those words into a stack buffer and appended to out in one piece.
#include <array>
#include <cstring>

#include "platform/graphics.h"

namespace {

constexpr int picture_width = 640, picture_height = 240, picture_row_bytes = 160;
constexpr int scan_line_bytes = 256;

// pixel_lanes[b][j] has bit 8 * v set, where v is the value of pixel j of frame byte b: a
// column word gains the band-row mask m in the lane of the pixel's colour as pixel_lanes * m.
constexpr std::array<std::array<std::uint32_t, 4>, 256> make_pixel_lanes() {
    std::array<std::array<std::uint32_t, 4>, 256> table{};
    for (int b = 0; b < 256; ++b) {
        for (int j = 0; j < 4; ++j) table[b][j] = 1u << (8 * (b >> (2 * j) & 3));
    }
    return table;
}
constexpr auto pixel_lanes = make_pixel_lanes();

// Writes n in decimal at p and returns the end. REQUIRES: 0 <= n < 100,000.
char* put_number(char* p, int n) {
    char digits[5];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0) *p++ = digits[--count];
    return p;
}

// Writes n copies of sixel character ch at p, as "!n" ch when that is shorter, and returns the
// end. At most 2 + the digits of n bytes. REQUIRES: n >= 1.
char* put_run(char* p, char ch, int n) {
    if (n > 3) {
        *p++ = '!';
        p = put_number(p, n);
        *p++ = ch;
        return p;
    }
    do *p++ = ch;
    while (--n != 0);
    return p;
}

// The longest line: a run per source column, each at most "!2560~".
constexpr int longest_line = 3 + picture_width * 6;
// A band: the filled colour's line, three exact lines, each after '$' or '-'.
constexpr int longest_band = 16 + 3 * longest_line;

// Gathers the six output rows of band `band` into one word per source column: byte c of
// words[x] has bit r set where output row 6 * band + r of column x has colour c.
void gather_band(const std::uint8_t* vram, int scale, int band,
                 std::array<std::uint32_t, picture_width>& words) {
    words.fill(0);
    int r = 0;
    while (r < 6) {
        // The output rows of the band that show the same source row share one pass.
        const int source_y = (6 * band + r) / scale;
        std::uint32_t mask = 0;
        while (r < 6 && (6 * band + r) / scale == source_y) mask |= 1u << r++;
        const std::uint8_t* line = vram + source_y * scan_line_bytes;
        for (int i = 0; i < picture_row_bytes; ++i) {
            const auto& lanes = pixel_lanes[line[i]];
            std::uint32_t* w = &words[4 * i];
            w[0] |= lanes[0] * mask;
            w[1] |= lanes[1] * mask;
            w[2] |= lanes[2] * mask;
            w[3] |= lanes[3] * mask;
        }
    }
}

// Counts, per colour, the runs its line would be coded in: one more than the number of
// columns whose sixel differs from the column before. Byte c of a lane word stays below 0x40,
// so adding 0x3F to a difference sets bit 6 of exactly the lanes that differ.
std::array<int, 4> count_runs(const std::array<std::uint32_t, picture_width>& words) {
    std::array<int, 4> runs{1, 1, 1, 1};
    std::uint32_t counts = 0;  // four 8-bit counters, emptied before they can overflow
    for (int x = 1; x < picture_width; ++x) {
        const std::uint32_t changed = words[x] ^ words[x - 1];
        counts += (changed + 0x3F3F3F3Fu) >> 6 & 0x01010101u;
        if ((x & 127) == 0 || x == picture_width - 1) {
            for (int c = 0; c < 4; ++c) runs[c] += static_cast<int>(counts >> (8 * c) & 0xFF);
            counts = 0;
        }
    }
    return runs;
}

// Writes the sixel line of colour c ("#c" and its runs, trailing blank columns left out) at p
// and returns the end. At most longest_line bytes.
char* put_colour_line(char* p, const std::array<std::uint32_t, picture_width>& words, int c,
                      int scale) {
    const int shift = 8 * c;
    int end = picture_width;
    while (end > 0 && (words[end - 1] >> shift & 0x3F) == 0) --end;
    *p++ = '#';
    *p++ = static_cast<char>('0' + c);
    int x = 0;
    while (x < end) {
        const std::uint32_t bits = words[x] >> shift & 0x3F;
        const int start = x;
        while (++x < end && (words[x] >> shift & 0x3F) == bits) {
        }
        p = put_run(p, static_cast<char>(0x3F + bits), (x - start) * scale);
    }
    return p;
}

// The nearest whole percent of an 8-bit colour component.
int percent(std::uint8_t v) { return (v * 100 + 127) / 255; }

}  // namespace

void encode_sixel(const std::uint8_t* vram, const page_palette& palette, int scale,
                  std::string& out) {
    const int width = picture_width * scale, height = picture_height * scale;
    const int bands = height / 6;  // 240 * scale is always a whole number of bands

    char head[128];
    char* p = head;
    // DCS 0;1;0 q: P2=1 leaves unpainted pixels alone; every pixel is painted anyway.
    std::memcpy(p, "\x1bP0;1;0q\"1;1;", 13);
    p += 13;
    p = put_number(p, width);
    *p++ = ';';
    p = put_number(p, height);
    for (int c = 0; c < 4; ++c) {
        *p++ = '#';
        *p++ = static_cast<char>('0' + c);
        std::memcpy(p, ";2;", 3);
        p += 3;
        p = put_number(p, percent(palette[c].r));
        *p++ = ';';
        p = put_number(p, percent(palette[c].g));
        *p++ = ';';
        p = put_number(p, percent(palette[c].b));
    }
    // A text page at scale 1 takes some 20-30 KB; reserve for the common case up front.
    out.reserve(out.size() + static_cast<std::size_t>(p - head) + 24 * 1024 *
                static_cast<std::size_t>(scale));
    out.append(head, static_cast<std::size_t>(p - head));

    std::array<std::uint32_t, picture_width> words;
    char text[longest_band];
    for (int band = 0; band < bands; ++band) {
        gather_band(vram, scale, band, words);
        std::uint32_t present = 0;
        for (const std::uint32_t w : words) present |= w;
        const std::array<int, 4> runs = count_runs(words);
        int filled = -1;
        for (int c = 0; c < 4; ++c) {
            if ((present >> (8 * c) & 0x3F) != 0 && (filled < 0 || runs[c] > runs[filled])) {
                filled = c;
            }
        }
        p = text;
        if (band != 0) *p++ = '-';
        *p++ = '#';
        *p++ = static_cast<char>('0' + filled);
        p = put_run(p, '~', width);
        for (int c = 0; c < 4; ++c) {
            if (c == filled || (present >> (8 * c) & 0x3F) == 0) continue;
            *p++ = '$';
            p = put_colour_line(p, words, c, scale);
        }
        out.append(text, static_cast<std::size_t>(p - text));
    }
    out.append("\x1b\\", 2);
}
