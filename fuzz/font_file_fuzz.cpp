// Fuzz target: any bytes as a user's font file. The bytes go into an in-memory file, which is
// read as the double-byte and as the single-byte font, and the glyphs of a spread of codes are
// drawn from it. A font file is outside input: whatever it holds, nothing may be read or written
// outside its buffers (the sanitizers watch), and every glyph that comes back fits its cell.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/glyphs/user_fonts.h"

namespace {

// ASCII, the yen sign's byte, half-width katakana, kana, kanji, the CP932 extensions, the
// user-defined area and codes that are no character.
const std::vector<std::uint16_t> double_byte_codes = {0x8140, 0x82A0, 0x889F, 0xEAA4, 0x8740,
                                                      0xFA40, 0xED40, 0xF040, 0x8000, 0xFFFF};
const std::vector<std::uint16_t> single_byte_codes = {0x20, 0x41, 0x5C, 0x7E, 0x7F,
                                                      0xA0, 0xB1, 0xDF, 0x00, 0xFF};

// A single-byte glyph is one byte a row, 16 bytes: nothing of it may land past them.
void check_single_byte_glyphs(const std::vector<std::array<std::uint8_t, 32>>& glyphs) {
    for (const auto& glyph : glyphs) {
        for (std::size_t i = 16; i < glyph.size(); ++i) {
            if (glyph[i] != 0) {
                std::fprintf(stderr, "a single-byte glyph wrote byte %zu of its buffer\n", i);
                __builtin_trap();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("font", 0);
    if (fd < 0) return 0;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<std::array<std::uint8_t, 32>> glyphs;
    std::string error;
    for (bool double_byte : {true, false}) {
        const auto& codes = double_byte ? double_byte_codes : single_byte_codes;
        if (check_font_file(path, double_byte, codes, glyphs, error)) {
            if (glyphs.size() != codes.size()) __builtin_trap();
            if (!double_byte) check_single_byte_glyphs(glyphs);
        } else if (error.empty() || error.find('\n') != std::string::npos) {
            std::fprintf(stderr, "a refusal must say why, in one line: '%s'\n", error.c_str());
            __builtin_trap();
        }
    }
    return 0;
}
