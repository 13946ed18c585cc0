// The lines ruvel writes on standard error.
#pragma once

#include <string>

// text with every control byte (0x00-0x1F, 0x7F) shown as \xNN, so that no value of a setting
// or file name reaches the terminal as a control sequence. Bytes 0x80-0x9F stay as they are:
// Shift JIS names use them as lead bytes.
std::string printable(const std::string& text);

// Writes "ruvel: " and line, made printable, and a line feed, on standard error.
void print_message(const std::string& line);
