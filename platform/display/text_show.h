// Text shows (text_show.cpp): what a show in text cells writes, built in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends the escape sequences and text that redraw the text cells of vram in an area of
// area_rows terminal rows whose last row is just above the cursor, and leave the cursor there
// again: only the grid rows whose text differs from shown (one string a row, empty for never
// shown) are rewritten, and shown is brought up to date. Rows past the terminal's width are
// clipped, never wrapped; when area_rows < 15 the area shows the bottom rows of the grid.
void append_text_show(const std::uint8_t* vram, int area_rows, int cols,
                      std::vector<std::string>& shown, std::string& out);

// Appends the page's 15 rows of recognised text cells for a dumb terminal: each row at most
// cols columns, without its trailing blanks, and a line feed; no escape sequence at all.
void append_plain_page(const std::uint8_t* vram, int cols, std::string& out);

// Appends grid row row of recognised text cells as plain text: at most cols columns, without
// its trailing blanks, and a line feed; no escape sequence at all.
void append_plain_row(const std::uint8_t* vram, int row, int cols, std::string& out);

// Tells the text shows how many columns the terminal gives an East Asian ambiguous character
// (─ │ … ① ×), as it answered: 1, 2, or anything else for not known. Where it is 1, such a
// character of two grid columns is followed by what keeps lines joined: a horizontal line or
// leader (─ ━ … ‥) by itself again, a box piece with a line to its right (┌ ├ ┼ ┏ ...) by that
// line, others by a space. Where it is 2 or not known, the character is put at its column and the
// cursor then moved to the next cell's, which keeps the row aligned whatever the terminal draws.
void set_ambiguous_width(int columns);

// Appends one row of recognised text cells as the terminal should get it, at most cols columns
// and without its trailing blanks. Returns the columns it fills.
int append_text_row(const std::uint8_t* vram, int row, int cols, std::string& out);
