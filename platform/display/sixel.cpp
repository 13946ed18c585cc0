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
#include "platform/display/sixel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/display/decimal.h"

namespace {

// pixel_lanes[b][j] is 0xFF in byte v and 0 elsewhere, where v is the value of pixel j of frame
// byte b: a column word gains the band-row mask m in the lane of the pixel's colour as
// pixel_lanes & m * 0x01010101.
constexpr std::array<std::array<std::uint32_t, 4>, 256> make_pixel_lanes() {
    std::array<std::array<std::uint32_t, 4>, 256> table{};
    for (int b = 0; b < 256; ++b) {
        for (int j = 0; j < 4; ++j) table[b][j] = 0xFFu << (8 * (b >> (2 * j) & 3));
    }
    return table;
}
constexpr auto pixel_lanes = make_pixel_lanes();

// Writes n copies of sixel character ch at p, as "!n" ch when that is shorter, and returns the
// end: at most 6 bytes for n < 10,000. May store 3 bytes from p whatever n. REQUIRES: n >= 1.
char* put_run(char* p, char ch, int n) {
    if (n <= 3) {
        p[0] = p[1] = p[2] = ch;  // no loop for the most common runs in text, of 1 to 3
        return p + n;
    }
    *p++ = '!';
    p = put_decimal(p, static_cast<std::uint32_t>(n));
    *p++ = ch;
    return p;
}

// The longest line: a run per source column, each at most "!2560~".
constexpr int longest_line = 3 + picture_width * 6;
// A band: the filled colour's line, three exact lines, each after '$' or '-'.
constexpr int longest_band = 16 + 3 * longest_line + 2;

// Gathers the six output rows of band `band` into one word per source column: byte c of
// words[x] has bit r set where output row 6 * band + r of column x has colour c.
void gather_band(const std::uint8_t* vram, int scale, int band,
                 std::array<std::uint32_t, picture_width>& words) {
    int r = 0;
    while (r < 6) {
        // The output rows of the band that show the same source row share one pass.
        const int source_y = (6 * band + r) / scale;
        const bool first = r == 0;
        std::uint32_t mask = 0;
        while (r < 6 && (6 * band + r) / scale == source_y) mask |= 1u << r++;
        const std::uint32_t lane_mask = mask * 0x01010101u;
        const std::uint8_t* line = vram + source_y * scan_line_bytes;
        std::uint32_t* w = words.data();
        if (first) {
            for (int i = 0; i < picture_row_bytes; ++i, w += 4) {
                const auto& lanes = pixel_lanes[line[i]];
                for (int j = 0; j < 4; ++j) w[j] = lanes[j] & lane_mask;
            }
        } else {
            for (int i = 0; i < picture_row_bytes; ++i, w += 4) {
                const auto& lanes = pixel_lanes[line[i]];
                for (int j = 0; j < 4; ++j) w[j] |= lanes[j] & lane_mask;
            }
        }
    }
}

// Counts, per colour, the runs its line would be coded in: one more than the number of
// columns whose sixel differs from the column before. Byte c of a lane word stays below 0x40,
// so adding 0x3F to a difference sets bit 6 of exactly the lanes that differ.
std::array<int, 4> count_runs(const std::array<std::uint32_t, picture_width>& words) {
    std::array<int, 4> runs{1, 1, 1, 1};
    int x = 1;
#if defined(__SSE2__)
    // Four columns at a time; a lane's byte counts at most one change a step, 160 in all.
    static_assert(picture_width / 4 < 256);
    __m128i lanes = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi32(0x3F3F3F3F), ones = _mm_set1_epi32(0x01010101);
    for (; x + 4 <= picture_width; x += 4) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&words[x]));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&words[x - 1]));
        const __m128i changed = _mm_xor_si128(here, before);
        lanes = _mm_add_epi8(lanes,
                             _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(changed, bias), 6), ones));
    }
    alignas(16) std::uint8_t lane_counts[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane_counts), lanes);
    for (int k = 0; k < 16; ++k) runs[k % 4] += lane_counts[k];
#endif
    std::uint32_t counts = 0;  // four 8-bit counters, emptied before they can overflow
    for (; x < picture_width; ++x) {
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
// and returns the end. At most longest_line bytes, and may store 2 bytes past them.
// REQUIRES: colour c is present in words.
char* put_colour_line(char* p, const std::array<std::uint32_t, picture_width>& words, int c,
                      int scale) {
    std::uint8_t bits[picture_width];
    const int shift = 8 * c;
    for (int x = 0; x < picture_width; ++x) bits[x] = static_cast<std::uint8_t>(words[x] >> shift);
    int end = picture_width;
    while (end > 0 && bits[end - 1] == 0) --end;
    *p++ = '#';
    *p++ = static_cast<char>('0' + c);

    // Bit x of starts is set where a run starts after column 0, and at end. Runs in text are
    // short and their lengths random: walking these bits instead of comparing column after
    // column leaves a mispredicted branch to the long runs alone.
    constexpr int words_of_bits = picture_width / 64 + 1;
    std::uint64_t starts[words_of_bits] = {};
    int x = 1;
#if defined(__SSE2__)
    // 16 columns at a time, each against the one before: a compare and its mask.
    for (; x + 16 <= end; x += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + x));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + x - 1));
        const auto differ = static_cast<std::uint64_t>(
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before))) & 0xFFFFu);
        starts[x >> 6] |= differ << (x & 63);
        if ((x & 63) > 48) starts[(x >> 6) + 1] |= differ >> (64 - (x & 63));
    }
#endif
    for (; x < end; ++x) {
        starts[x >> 6] |= static_cast<std::uint64_t>(bits[x] != bits[x - 1]) << (x & 63);
    }
    starts[end >> 6] |= std::uint64_t{1} << (end & 63);
    int start = 0;
    for (int w = 0; w <= end >> 6; ++w) {
        for (std::uint64_t m = starts[w]; m != 0; m &= m - 1) {
            const int next = 64 * w + std::countr_zero(m);
            p = put_run(p, static_cast<char>(0x3F + bits[start]), (next - start) * scale);
            start = next;
        }
    }
    return p;
}

// How terminals turn a sixel colour's percent back into an 8-bit component, as measured in
// them: xterm through 16 bits, floor(floor(p * 65535 / 100) / 256); mlterm and konsole
// floor(p * 255 / 100). Whole percents can't hit every 8-bit value: 85 (#555555) comes out 84
// in both, 170 (#aaaaaa) 171 in xterm.
int xterm_component(int p) { return p * 65535 / 100 >> 8; }
int mlterm_component(int p) { return p * 255 / 100; }

// The percent that terminals draw nearest to an 8-bit colour component: the smallest error in
// the worst of them, then in the sum of both. Only the two percents around v * 100 / 255 can be.
int percent(std::uint8_t v) {
    int best = 0, best_worst = 1 << 20, best_sum = 1 << 20;
    const int below = v * 100 / 255;
    for (int p = below; p <= below + 1 && p <= 100; ++p) {
        const int ex = std::abs(xterm_component(p) - v), em = std::abs(mlterm_component(p) - v);
        const int worst = std::max(ex, em), sum = ex + em;
        if (worst < best_worst || (worst == best_worst && sum < best_sum)) {
            best = p;
            best_worst = worst;
            best_sum = sum;
        }
    }
    return best;
}

}  // namespace

void encode_sixel(const std::uint8_t* vram, const color_palette& palette, int scale,
                  std::string& out) {
    const int width = picture_width * scale, height = picture_height * scale;
    const int bands = height / 6;  // 240 * scale is always a whole number of bands

    char head[128];
    char* p = head;
    // DCS 0;1;0 q: P2=1 leaves unpainted pixels alone; every pixel is painted anyway.
    std::memcpy(p, "\x1bP0;1;0q\"1;1;", 13);
    p += 13;
    p = put_decimal(p, static_cast<std::uint32_t>(width));
    *p++ = ';';
    p = put_decimal(p, static_cast<std::uint32_t>(height));
    for (int c = 0; c < 4; ++c) {
        *p++ = '#';
        *p++ = static_cast<char>('0' + c);
        std::memcpy(p, ";2;", 3);
        p += 3;
        p = put_decimal(p, static_cast<std::uint32_t>(percent(palette[c].r)));
        *p++ = ';';
        p = put_decimal(p, static_cast<std::uint32_t>(percent(palette[c].g)));
        *p++ = ';';
        p = put_decimal(p, static_cast<std::uint32_t>(percent(palette[c].b)));
    }
    // A text page takes some 20 KB at scale 1 and 100 KB at scale 4: grow out once for it.
    out.reserve(out.size() + static_cast<std::size_t>(p - head) +
                24 * 1024 * static_cast<std::size_t>(scale));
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
