// The lines ruvel writes on standard error.
#include "platform/messages.h"

#include <cstdio>

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

void print_message(const std::string& line) {
    std::fprintf(stderr, "ruvel: %s\n", printable(line).c_str());
}
