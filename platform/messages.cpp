// The lines ruvel writes on standard error.
#include "platform/messages.h"

#include <locale.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace {

// The user's charset, as the terminal is taken to read it. Only for decoding messages: the
// process's own locale stays "C", so nothing else changes with the environment.
locale_t user_charset() {
    static const locale_t charset = [] {
        const locale_t user = ::newlocale(LC_CTYPE_MASK, "", locale_t{});
        return user != locale_t{} ? user : ::newlocale(LC_CTYPE_MASK, "C", locale_t{});
    }();
    return charset;
}

void append_escaped(const char* bytes, std::size_t count, std::string& out) {
    for (std::size_t i = 0; i < count; ++i) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[i]));
        out += escaped;
    }
}

// A character that reorders the text after it on the line (the bidirectional embeddings,
// overrides and isolates, and the marks): the rest of a message would read otherwise than it is.
bool reorders_text(std::uint32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const locale_t charset = user_charset();
    const locale_t previous = charset != locale_t{} ? ::uselocale(charset) : locale_t{};
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        bool control = byte < 0x20 || byte == 0x7F;
        if (byte >= 0x80) {
            // One character of the locale's charset; wchar_t is Unicode in every glibc locale.
            wchar_t wide = 0;
            std::mbstate_t state{};
            const std::size_t used = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
            if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2) ||
                used == 0) {
                control = byte <= 0x9F;  // a byte standing alone
            } else {
                length = used;
                control = (used == 1 && byte <= 0x9F) || (wide >= 0x80 && wide <= 0x9F) ||
                          reorders_text(static_cast<std::uint32_t>(wide));
            }
        }
        if (control) {
            append_escaped(text.data() + i, length, out);
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    if (previous != locale_t{}) ::uselocale(previous);
    return out;
}

void print_message(const std::string& line) {
    std::fprintf(stderr, "ruvel: %s\n", printable(line).c_str());
}
