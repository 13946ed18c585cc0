// The user's own bitmap fonts, from RUVEL_FONT_DBCS and RUVEL_FONT_SBCS.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/picture.h"

// Makes the font service serve the double-byte glyphs from the font file at double_byte_path and
// the single-byte ones from single_byte_path (or, for "ascii", from the embedded ISO 8859-1
// font); an empty path keeps the embedded font. A font that can't be used gets one line on
// standard error naming the file and the reason, and the embedded font serves its kind.
// Charsets: JIS X 0208 and JIS X 0213 plane 1 by JIS code, JIS X 0201 and ISO 8859-1 by byte,
// ISO 10646 through CP932's Unicode values. Call before the core binds its readers.
// Returns what was chosen, for those who read the glyphs back (the text cells).
struct chosen_fonts {
    bool single_byte_ascii = false;  // 0x5C and 0x7E are the backslash and the tilde
};
chosen_fonts load_user_fonts(const std::string& double_byte_path,
                             const std::string& single_byte_path);

// Checks a font file on its own, as load_user_fonts would take it for one kind: opens it, draws
// the glyph of every code in codes into glyphs (the missing-glyph box where it has none that
// fits), and closes it. Returns false with the reason when the font can't be used.
bool check_font_file(const std::string& path, bool double_byte,
                     const std::vector<std::uint16_t>& codes,
                     std::vector<std::array<std::uint8_t, wide_glyph_bytes>>& glyphs,
                     std::string& error);
