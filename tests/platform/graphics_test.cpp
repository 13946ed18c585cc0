// The terminal graphics encoders, checked by decoding what they write back into pixels and
// comparing those with the frame buffer, pixel by pixel. The decoders here follow the protocols
// as documented and are strict: whatever a terminal might draw differently is an error.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display/kitty.h"
#include "platform/display/sixel.h"

namespace {

constexpr int picture_width = 640, picture_height = 240;

// --- frame buffers -------------------------------------------------------------------------

using frame_buffer = std::vector<std::uint8_t>;  // 65,536 bytes

// The value of pixel (x, y), from the layout: byte y * 256 + x / 4, bits 2j and 2j + 1 for
// j = x % 4, the leftmost pixel in the lowest bits.
int pixel_at(const frame_buffer& vram, int x, int y) {
    return vram[static_cast<std::size_t>(y * 256 + x / 4)] >> (2 * (x % 4)) & 3;
}

// Sets pixel (x, y) to value 0-3, by the same layout.
void set_pixel(frame_buffer& vram, int x, int y, int value) {
    auto& byte = vram[static_cast<std::size_t>(y * 256 + x / 4)];
    const int shift = 2 * (x % 4);
    byte = static_cast<std::uint8_t>((byte & ~(3 << shift)) | value << shift);
}

// Whether the byte at offset is outside the picture: past byte 159 of its scan line, or in
// scan lines 240-255.
bool outside_picture(std::size_t offset) { return offset % 256 >= 160 || offset >= 240 * 256; }

// 65,536 zero bytes.
frame_buffer zero_page() { return frame_buffer(65536, 0); }

// Random bytes everywhere, the 96 bytes past each scan line and scan lines 240-255 included.
frame_buffer random_page() {
    frame_buffer vram(65536);
    std::mt19937 rng(20240611);
    for (auto& b : vram) b = static_cast<std::uint8_t>(rng());
    return vram;
}

// Like random_page outside the picture, and in it, a page of text: 15 rows of 80 cells of
// 8 x 16, most holding a glyph-like pattern of light pixels (3) on dark (0) with a blank line
// above and two below, some blank. The last row is a status line in reverse video, with a few
// cells solid light, as a cursor or a highlight would be.
frame_buffer text_page() {
    frame_buffer vram = random_page();
    for (std::size_t i = 0; i < vram.size(); ++i) {
        if (!outside_picture(i)) vram[i] = 0;
    }
    std::mt19937 rng(15);
    for (int row = 0; row < 15; ++row) {
        const int line_length = row == 14 ? 80 : 40 + static_cast<int>(rng() % 41);
        for (int col = 0; col < line_length; ++col) {
            const bool blank = rng() % 6 == 0;
            const bool solid = row == 14 && col % 20 == 3;
            for (int gy = 0; gy < 16; ++gy) {
                unsigned bits = 0;
                if (!blank && gy >= 1 && gy < 14) {
                    for (int b = 1; b < 7; ++b) bits |= (rng() % 10 < 3 ? 1u : 0u) << b;
                }
                if (row == 14) bits ^= 0xFF;
                if (solid) bits = 0xFF;
                for (int gx = 0; gx < 8; ++gx) {
                    set_pixel(vram, col * 8 + gx, row * 16 + gy, (bits >> (7 - gx) & 1) ? 3 : 0);
                }
            }
        }
    }
    return vram;
}

// The picture of `vram` with everything outside it changed: what the encoders must not see.
frame_buffer with_other_outside(frame_buffer vram) {
    std::mt19937 rng(99);
    for (std::size_t i = 0; i < vram.size(); ++i) {
        if (outside_picture(i)) vram[i] = static_cast<std::uint8_t>(rng() | 1);
    }
    return vram;
}

struct page_case {
    const char* name;
    frame_buffer (*make)();
};

const page_case page_cases[] = {
    {"all zero", zero_page}, {"random bytes", random_page}, {"text", text_page}};

// Four distinct colours that are neither black nor white nor grey, so a swapped component or
// register shows.
const color_palette test_palette = {rgb_color{0x10, 0x20, 0x30}, rgb_color{0xC8, 0x32, 0x05},
                                    rgb_color{0x07, 0xB4, 0x5A}, rgb_color{0xF0, 0xE6, 0xFF}};

// "pixel (x, y)", for messages.
std::string pixel_name(int x, int y) {
    std::string name = "pixel (";
    name += std::to_string(x);
    name += ", ";
    name += std::to_string(y);
    name += ')';
    return name;
}

// --- sixel ---------------------------------------------------------------------------------

struct sixel_picture {
    std::string error;  // empty when the image decoded by the rules
    int p2 = -1;        // the background select parameter of the DCS
    int width = 0, height = 0;
    std::map<int, std::array<int, 3>> registers;  // colour register: RGB in percent
    std::vector<int> pixels;                      // register of each pixel, -1 where unpainted
};

// Decodes one sixel image: DCS P1;P2;P3 q, raster attributes "Pan;Pad;Ph;Pv, colour
// introducers #Pc;2;Pr;Pg;Pb and #Pc, data characters 0x3F-0x7E (bit 0 the top pixel),
// repeats !Pn, '$' back to the start of the band, '-' to the next band, and ST. Painting
// outside the raster, a band that starts below it, or anything else is an error.
sixel_picture decode_sixel(std::string_view text) {
    sixel_picture pic;
    std::size_t i = 0;
    auto fail = [&](const std::string& why) {
        pic.error = why + " at byte " + std::to_string(i);
        return pic;
    };
    auto read_number = [&]() -> std::optional<int> {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        int n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            n = n * 10 + (text[i++] - '0');
            if (n > 100000) return std::nullopt;
        }
        return n;
    };
    auto read_parameters = [&]() {
        std::vector<int> values;
        while (true) {
            values.push_back(read_number().value_or(0));
            if (i < text.size() && text[i] == ';') {
                ++i;
                continue;
            }
            return values;
        }
    };

    if (text.substr(0, 2) != "\x1bP") return fail("no DCS");
    i = 2;
    const std::vector<int> dcs = read_parameters();
    if (i >= text.size() || text[i] != 'q') return fail("DCS is not a sixel one");
    ++i;
    pic.p2 = dcs.size() >= 2 ? dcs[1] : 0;
    if (i >= text.size() || text[i] != '"') return fail("no raster attributes");
    ++i;
    const std::vector<int> raster = read_parameters();
    if (raster.size() != 4) return fail("raster attributes need 4 numbers");
    if (raster[0] != 1 || raster[1] != 1) return fail("pixel aspect ratio is not 1:1");
    pic.width = raster[2];
    pic.height = raster[3];
    if (pic.width <= 0 || pic.height <= 0) return fail("empty raster");
    pic.pixels.assign(static_cast<std::size_t>(pic.width) * pic.height, -1);

    int x = 0, band_y = 0, colour = -1;
    auto paint = [&](int bits, int count) -> bool {
        if (colour < 0) return false;
        for (int k = 0; k < count; ++k, ++x) {
            if (x >= pic.width) return false;  // even a blank sixel would widen the image
            for (int r = 0; r < 6; ++r) {
                if ((bits >> r & 1) == 0) continue;
                const int y = band_y + r;
                if (y >= pic.height) return false;
                pic.pixels[static_cast<std::size_t>(y) * pic.width + x] = colour;
            }
        }
        return true;
    };
    while (true) {
        if (i >= text.size()) return fail("no ST");
        const char c = text[i];
        if (c == '\x1b') {
            if (text.substr(i) != "\x1b\\") return fail("ESC other than a final ST");
            return pic;
        }
        if (c == '#') {
            ++i;
            const std::vector<int> p = read_parameters();
            if (p.size() == 5) {
                if (p[1] != 2) return fail("colour not in RGB");
                if (p[2] > 100 || p[3] > 100 || p[4] > 100) return fail("colour over 100%");
                pic.registers[p[0]] = {p[2], p[3], p[4]};
            } else if (p.size() != 1) {
                return fail("colour introducer with " + std::to_string(p.size()) + " numbers");
            }
            if (pic.registers.count(p[0]) == 0) return fail("undefined colour register");
            colour = p[0];
        } else if (c == '!') {
            ++i;
            const std::optional<int> n = read_number();
            if (!n || *n == 0) return fail("repeat without a count");
            if (i >= text.size() || text[i] < 0x3F || text[i] > 0x7E) return fail("bad repeat");
            if (!paint(text[i++] - 0x3F, *n)) return fail("repeat paints outside the raster");
        } else if (c == '$') {
            ++i;
            x = 0;
        } else if (c == '-') {
            ++i;
            x = 0;
            band_y += 6;
            if (band_y >= pic.height) return fail("band below the raster");
        } else if (c >= 0x3F && c <= 0x7E) {
            ++i;
            if (!paint(c - 0x3F, 1)) return fail("sixel painted outside the raster");
        } else {
            return fail("unexpected character");
        }
    }
}

// A sixel colour's percent as the terminals draw it, measured in them (a page of registers
// 0-100 % screenshot under Xvfb): xterm goes through 16 bits and truncates both times, mlterm
// and konsole truncate p * 255 / 100.
int xterm_draws(int p) { return static_cast<int>(std::floor(std::floor(p * 655.35) / 256)); }
int mlterm_draws(int p) { return static_cast<int>(std::floor(p * 2.55 + 1e-9)); }

// How far from 8-bit component v the terminals draw percent p: the worst of them, then the sum.
std::pair<int, int> drawn_error(int p, int v) {
    const int x = std::abs(xterm_draws(p) - v), m = std::abs(mlterm_draws(p) - v);
    return {std::max(x, m), x + m};
}

// Whether no whole percent is drawn nearer to component v than p is, in the worse terminal and
// then in both together.
bool is_rounded_percent(int p, int v) {
    static const auto nearest = [] {  // nearest[v][p], worked out once
        std::vector<std::array<bool, 101>> table(256);
        for (int value = 0; value < 256; ++value) {
            std::pair<int, int> least{1 << 20, 0};
            for (int q = 0; q <= 100; ++q) least = std::min(least, drawn_error(q, value));
            for (int q = 0; q <= 100; ++q) table[value][q] = drawn_error(q, value) == least;
        }
        return table;
    }();
    return p >= 0 && p <= 100 && v >= 0 && v < 256 && nearest[v][p];
}

// The first pixel of the decoded image that differs from the frame buffer drawn at scale
// (unpainted, or in a register whose colour isn't the pixel's palette colour in rounded
// percent), or "" when none does.
std::string sixel_mismatch(const sixel_picture& pic, const frame_buffer& vram,
                           const color_palette& palette, int scale) {
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) {
            const int reg = pic.pixels[static_cast<std::size_t>(y) * pic.width + x];
            if (reg < 0) return pixel_name(x, y) + " unpainted";
            const rgb_color want = palette[pixel_at(vram, x / scale, y / scale)];
            const auto& got = pic.registers.at(reg);
            if (!is_rounded_percent(got[0], want.r) || !is_rounded_percent(got[1], want.g) ||
                !is_rounded_percent(got[2], want.b)) {
                return pixel_name(x, y) + " in register " + std::to_string(reg) +
                       " of the wrong colour";
            }
        }
    }
    return "";
}

TEST(sixel_encoder, decodes_back_to_the_frame_buffer_at_every_scale) {
    for (const page_case& page : page_cases) {
        const frame_buffer vram = page.make();
        for (int scale = 1; scale <= 4; ++scale) {
            SCOPED_TRACE(std::string(page.name) + " page at scale " + std::to_string(scale));
            std::string out = "before";
            encode_sixel(vram.data(), test_palette, scale, out);
            ASSERT_EQ(out.substr(0, 6), "before") << "appends to what out held";
            const sixel_picture pic = decode_sixel(std::string_view(out).substr(6));
            ASSERT_EQ(pic.error, "");
            EXPECT_EQ(pic.width, picture_width * scale);
            EXPECT_EQ(pic.height, picture_height * scale);
            EXPECT_EQ(pic.p2, 1) << "pixels not painted must keep what is under them";
            EXPECT_EQ(sixel_mismatch(pic, vram, test_palette, scale), "");
        }
    }
}

// Four colours whose twelve components run on from first: stepping first by 12 goes through
// every 8-bit value.
color_palette palette_from(int first) {
    color_palette palette;
    for (int c = 0; c < 4; ++c) {
        palette[c] = {static_cast<std::uint8_t>((first + 3 * c) % 256),
                      static_cast<std::uint8_t>((first + 3 * c + 1) % 256),
                      static_cast<std::uint8_t>((first + 3 * c + 2) % 256)};
    }
    return palette;
}

TEST(sixel_encoder, colour_registers_hold_the_palette_in_rounded_percent) {
    // Palettes through every 8-bit component value, each on a page showing all four colours.
    const frame_buffer vram = random_page();
    for (int first = 0; first < 256; first += 12) {
        const color_palette palette = palette_from(first);
        SCOPED_TRACE("palette from component " + std::to_string(first));
        std::string out;
        encode_sixel(vram.data(), palette, 1, out);
        const sixel_picture pic = decode_sixel(out);
        ASSERT_EQ(pic.error, "");
        EXPECT_EQ(sixel_mismatch(pic, vram, palette, 1), "");
    }
}

// The greys of the default palette: #555555 and #aaaaaa can't be drawn exactly from whole
// percents. What remains is one level: 84 in both terminals, and 171 in xterm, 170 in mlterm.
TEST(sixel_encoder, default_greys_are_drawn_as_near_as_whole_percents_allow) {
    const frame_buffer vram = random_page();
    const color_palette palette = {rgb_color{0, 0, 0}, rgb_color{0x55, 0x55, 0x55},
                                   rgb_color{0xAA, 0xAA, 0xAA}, rgb_color{0xFF, 0xFF, 0xFF}};
    std::string out;
    encode_sixel(vram.data(), palette, 1, out);
    const sixel_picture pic = decode_sixel(out);
    ASSERT_EQ(pic.error, "");
    const int want_xterm[] = {0, 84, 171, 255}, want_mlterm[] = {0, 84, 170, 255};
    for (int c = 0; c < 4; ++c) {
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_EQ(xterm_draws(pic.registers.at(c)[channel]), want_xterm[c]) << "colour " << c;
            EXPECT_EQ(mlterm_draws(pic.registers.at(c)[channel]), want_mlterm[c]) << "colour " << c;
        }
    }
}

TEST(sixel_encoder, ignores_everything_outside_the_picture) {
    for (const page_case& page : page_cases) {
        const frame_buffer vram = page.make();
        const frame_buffer other = with_other_outside(vram);
        for (int scale = 1; scale <= 4; ++scale) {
            SCOPED_TRACE(std::string(page.name) + " page at scale " + std::to_string(scale));
            std::string a, b;
            encode_sixel(vram.data(), test_palette, scale, a);
            encode_sixel(other.data(), test_palette, scale, b);
            EXPECT_TRUE(a == b);
        }
    }
}

TEST(sixel_encoder, keeps_a_text_page_at_scale_1_under_40_kb) {
    const frame_buffer vram = text_page();
    std::string out;
    encode_sixel(vram.data(), test_palette, 1, out);
    EXPECT_LT(out.size(), 40u * 1024);
}

// --- kitty ---------------------------------------------------------------------------------

struct kitty_command {
    std::map<std::string, std::string> keys;
    std::string payload;  // base64, as sent
};

// Splits text into graphics commands ESC _ G keys ; payload ESC \. nullopt if anything else is
// in it, or a command is malformed.
std::optional<std::vector<kitty_command>> parse_kitty(std::string_view text) {
    std::vector<kitty_command> commands;
    while (!text.empty()) {
        if (text.substr(0, 3) != "\x1b_G") return std::nullopt;
        const std::size_t end = text.find("\x1b\\");
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view body = text.substr(3, end - 3);
        text.remove_prefix(end + 2);
        kitty_command command;
        const std::size_t semicolon = body.find(';');
        if (semicolon != std::string_view::npos) {
            command.payload = std::string(body.substr(semicolon + 1));
            body = body.substr(0, semicolon);
        }
        while (!body.empty()) {
            const std::size_t comma = body.find(',');
            const std::string_view pair = body.substr(0, comma);
            const std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos || equals == 0) return std::nullopt;
            const std::string key(pair.substr(0, equals));
            if (command.keys.count(key) != 0) return std::nullopt;
            command.keys[key] = std::string(pair.substr(equals + 1));
            body = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

// Decodes base64 with '=' padding; nullopt when text isn't whole groups of 4 in the alphabet.
std::optional<std::vector<std::uint8_t>> decode_base64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int d;
            if (c >= 'A' && c <= 'Z')
                d = c - 'A';
            else if (c >= 'a' && c <= 'z')
                d = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                d = c - '0' + 52;
            else if (c == '+')
                d = 62;
            else if (c == '/')
                d = 63;
            else if (c == '=' && k >= 2 && i + 4 == text.size())
                d = 0, ++pad;
            else
                return std::nullopt;
            if (pad > 0 && c != '=') return std::nullopt;
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        bytes.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}

struct kitty_picture {
    std::string error;                        // empty when the transmission decoded by the rules
    std::map<std::string, std::string> keys;  // the first command's
    std::size_t commands = 0;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel
};

// Decodes one transmission: commands whose payloads are each whole base64 of at most 4,096
// bytes, the first with the control keys, the others with m (and q) only, m=1 on all but the
// last; the data a PNG (f=100, read with libpng) or zlib-compressed RGB (f=24,o=z,s,v).
kitty_picture decode_kitty(std::string_view text) {
    kitty_picture pic;
    const auto commands = parse_kitty(text);
    if (!commands || commands->empty()) {
        pic.error = "not a sequence of graphics commands";
        return pic;
    }
    pic.commands = commands->size();
    pic.keys = commands->front().keys;
    std::vector<std::uint8_t> data;
    for (std::size_t n = 0; n < commands->size(); ++n) {
        const kitty_command& command = (*commands)[n];
        const std::string where = "command " + std::to_string(n) + ": ";
        const bool last = n + 1 == commands->size();
        const auto m = command.keys.find("m");
        const std::string m_value = m == command.keys.end() ? "0" : m->second;
        if (m_value != (last ? "0" : "1")) {
            pic.error = where + "m=" + m_value;
            return pic;
        }
        if (n > 0) {
            for (const auto& [key, value] : command.keys) {
                if (key != "m" && key != "q") {
                    pic.error = where + "continuation carries " + key;
                    return pic;
                }
            }
        }
        if (command.payload.size() > 4096) {
            pic.error = where + "payload of " + std::to_string(command.payload.size());
            return pic;
        }
        const auto bytes = decode_base64(command.payload);
        if (!bytes || (!last && command.payload.find('=') != std::string::npos)) {
            pic.error = where + "payload is not whole base64";
            return pic;
        }
        data.insert(data.end(), bytes->begin(), bytes->end());
    }

    const std::string format = pic.keys.count("f") ? pic.keys.at("f") : "32";
    if (format == "100") {
        // Exactly one PNG file: libpng would overlook bytes after its end.
        static constexpr std::uint8_t png_end[12] = {0,   0,   0,    0,    'I',  'E',
                                                     'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        if (data.size() < 12 || !std::equal(png_end, png_end + 12, data.end() - 12)) {
            pic.error = "data does not end with the PNG's IEND chunk";
            return pic;
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
            pic.error = std::string("PNG: ") + image.message;
            return pic;
        }
        image.format = PNG_FORMAT_RGB;
        pic.width = static_cast<int>(image.width);
        pic.height = static_cast<int>(image.height);
        pic.rgb.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr)) {
            pic.error = std::string("PNG: ") + image.message;
        }
        png_image_free(&image);
    } else if (format == "24" && pic.keys.count("o") && pic.keys.at("o") == "z") {
        pic.width = std::atoi(pic.keys["s"].c_str());
        pic.height = std::atoi(pic.keys["v"].c_str());
        uLongf size = static_cast<uLongf>(pic.width) * pic.height * 3;
        pic.rgb.resize(size + 1);
        uLongf got = size + 1;
        if (uncompress(pic.rgb.data(), &got, data.data(), data.size()) != Z_OK || got != size) {
            pic.error = "zlib data is not s x v RGB pixels";
        }
        pic.rgb.resize(size);
    } else {
        pic.error = "format f=" + format + " not known here";
    }
    return pic;
}

// The first pixel of the decoded image that isn't its palette colour exactly, or "".
std::string kitty_mismatch(const kitty_picture& pic, const frame_buffer& vram,
                           const color_palette& palette, int scale) {
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) {
            const std::uint8_t* got = &pic.rgb[(static_cast<std::size_t>(y) * pic.width + x) * 3];
            const rgb_color want = palette[pixel_at(vram, x / scale, y / scale)];
            if (got[0] != want.r || got[1] != want.g || got[2] != want.b) {
                return pixel_name(x, y) + " is " + std::to_string(got[0]) + "," +
                       std::to_string(got[1]) + "," + std::to_string(got[2]);
            }
        }
    }
    return "";
}

TEST(kitty_encoder, decodes_back_to_the_frame_buffer_at_every_scale) {
    for (const page_case& page : page_cases) {
        const frame_buffer vram = page.make();
        for (int scale = 1; scale <= 4; ++scale) {
            SCOPED_TRACE(std::string(page.name) + " page at scale " + std::to_string(scale));
            std::string out = "before";
            ASSERT_TRUE(
                encode_kitty(vram.data(), test_palette, scale, 7, picture_height * scale, out));
            ASSERT_EQ(out.substr(0, 6), "before") << "appends to what out held";
            const kitty_picture pic = decode_kitty(std::string_view(out).substr(6));
            ASSERT_EQ(pic.error, "");
            EXPECT_EQ(pic.width, picture_width * scale);
            EXPECT_EQ(pic.height, picture_height * scale);
            EXPECT_EQ(kitty_mismatch(pic, vram, test_palette, scale), "");
        }
    }
}

TEST(kitty_encoder, uses_as_few_chunks_as_the_size_limit_allows) {
    // Random pixels don't compress, so the transmission takes many chunks: every one but the
    // last carries the most base64 a chunk may, no more and no less.
    const frame_buffer vram = random_page();
    std::string out;
    encode_kitty(vram.data(), test_palette, 1, 7, picture_height, out);
    const auto commands = parse_kitty(out);
    ASSERT_TRUE(commands.has_value());
    ASSERT_GT(commands->size(), 10u);
    for (std::size_t n = 0; n + 1 < commands->size(); ++n) {
        EXPECT_EQ((*commands)[n].payload.size(), 4096u) << "command " << n;
    }
    EXPECT_EQ(decode_kitty(out).error, "");
}

TEST(kitty_encoder, shows_image_id_as_placement_1_at_the_cursor_quietly) {
    const frame_buffer vram = text_page();
    for (const std::uint32_t id : {1u, 42u, 4294967295u}) {
        SCOPED_TRACE("image id " + std::to_string(id));
        std::string out;
        encode_kitty(vram.data(), test_palette, 2, id, picture_height * 2, out);
        const kitty_picture pic = decode_kitty(out);
        ASSERT_EQ(pic.error, "");
        auto key = [&](const char* name) {
            return pic.keys.count(name) ? pic.keys.at(name) : std::string("(absent)");
        };
        EXPECT_EQ(key("a"), "T");
        EXPECT_EQ(key("i"), std::to_string(id));
        EXPECT_EQ(key("p"), "1");
        EXPECT_EQ(key("C"), "1");
        EXPECT_EQ(key("q"), "2");
        // Every chunk asks for quiet, so no terminal answers into the key input.
        const auto commands = parse_kitty(out);
        for (const kitty_command& command : *commands) {
            EXPECT_EQ(command.keys.count("q") ? command.keys.at("q") : "", "2");
        }
    }
}

// A picture cut to fewer pixel rows than it has shows its bottom ones, through the source
// rectangle (y, h), the whole picture still transmitted; one that has its rows names none.
TEST(kitty_encoder, shows_the_bottom_rows_of_a_cut_picture) {
    const frame_buffer vram = text_page();
    struct cut_case {
        int scale, shown;
        const char *y, *h;
    };
    const cut_case cases[] = {
        {1, 240, "(absent)", "(absent)"}, {1, 500, "(absent)", "(absent)"},
        {1, 126, "114", "126"},           {1, 1, "239", "1"},
        {2, 480, "(absent)", "(absent)"}, {2, 304, "176", "304"},
        {4, 630, "330", "630"},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + ", " + std::to_string(c.shown) +
                     " rows shown");
        std::string out;
        encode_kitty(vram.data(), test_palette, c.scale, 5, c.shown, out);
        const kitty_picture pic = decode_kitty(out);
        ASSERT_EQ(pic.error, "");
        auto key = [&](const char* name) {
            return pic.keys.count(name) ? pic.keys.at(name) : std::string("(absent)");
        };
        EXPECT_EQ(key("y"), c.y);
        EXPECT_EQ(key("h"), c.h);
        EXPECT_EQ(key("x"), "(absent)");
        EXPECT_EQ(key("w"), "(absent)");
        EXPECT_EQ(key("C"), "1");
        EXPECT_EQ(kitty_mismatch(pic, vram, test_palette, c.scale), "");
    }
}

TEST(kitty_encoder, ignores_everything_outside_the_picture) {
    for (const page_case& page : page_cases) {
        const frame_buffer vram = page.make();
        const frame_buffer other = with_other_outside(vram);
        for (int scale = 1; scale <= 4; ++scale) {
            SCOPED_TRACE(std::string(page.name) + " page at scale " + std::to_string(scale));
            std::string a, b;
            encode_kitty(vram.data(), test_palette, scale, 3, picture_height * scale, a);
            encode_kitty(other.data(), test_palette, scale, 3, picture_height * scale, b);
            EXPECT_TRUE(a == b);
        }
    }
}

TEST(kitty_encoder, carries_any_palette_exactly) {
    const frame_buffer vram = random_page();
    for (int first = 0; first < 256; first += 12) {
        const color_palette palette = palette_from(first);
        SCOPED_TRACE("palette from component " + std::to_string(first));
        std::string out;
        encode_kitty(vram.data(), palette, 1, 1, picture_height, out);
        const kitty_picture pic = decode_kitty(out);
        ASSERT_EQ(pic.error, "");
        EXPECT_EQ(kitty_mismatch(pic, vram, palette, 1), "");
    }
}

}  // namespace
