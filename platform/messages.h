// The lines ruvel writes on standard error.
#pragma once

#include <string>

// text as it may reach a terminal: no byte of it acts as a control, in any terminal that reads
// the user's locale (LC_ALL, LC_CTYPE, LANG) as its charset. Shown as \xNN instead:
// - every C0 control byte (0x00-0x1F) and DEL (0x7F);
// - every C1 control: a byte 0x80-0x9F that is not part of a character of several bytes in the
//   locale's charset (an 8-bit terminal takes 0x9B as CSI), and a character that is itself one
//   (U+0080-U+009F, C2 80-C2 9F in UTF-8).
// - a character that reorders the text after it (U+061C, U+200E, U+200F, U+202A-U+202E,
//   U+2066-U+2069), so that the rest of the line reads in the order it is written.
// A C1 byte inside a character stays: the lead byte of a Shift JIS character in a Shift JIS
// locale (0x9B with its trail byte), a continuation byte in UTF-8. The C locale has no such
// characters, so there every byte 0x80-0x9F is shown as \xNN.
std::string printable(const std::string& text);

// Writes "ruvel: " and line, made printable, and a line feed, on standard error.
void print_message(const std::string& line);
