// Reads one glyph's rows straight out of a committed BDF font, as an independent check of what
// the build packed. Only for fonts whose glyphs fill the whole cell (BBX = the cell).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// The rows of the glyph with that ENCODING: bytes_per_row bytes a row, top row first; empty if
// the font doesn't have it.
inline std::vector<std::uint8_t> bdf_glyph(const std::string& path, long encoding) {
    std::ifstream in(path);
    std::string line;
    const std::string wanted = "ENCODING " + std::to_string(encoding);
    while (std::getline(in, line)) {
        if (line != wanted) continue;
        while (std::getline(in, line) && line != "BITMAP") {}
        std::vector<std::uint8_t> rows;
        while (std::getline(in, line) && line != "ENDCHAR") {
            for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
                rows.push_back(
                    static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
            }
        }
        return rows;
    }
    return {};
}

inline std::string source_path(const std::string& relative) {
    return std::string(RUVEL_SOURCE_DIR) + "/" + relative;
}
