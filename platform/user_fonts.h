// The user's own bitmap fonts, from RUVEL_FONT_DBCS and RUVEL_FONT_SBCS.
#pragma once

#include <string>

// Makes the font service serve the double-byte glyphs from the font file at double_byte_path and
// the single-byte ones from single_byte_path (or, for "ascii", from the embedded ISO 8859-1
// font); an empty path keeps the embedded font. A font that can't be used gets one line on
// standard error naming the file and the reason, and the embedded font serves its kind.
// Charsets: JIS X 0208 and JIS X 0213 plane 1 by JIS code, JIS X 0201 and ISO 8859-1 by byte,
// ISO 10646 through CP932's Unicode values. Call before the core binds its readers.
void load_user_fonts(const std::string& double_byte_path, const std::string& single_byte_path);
