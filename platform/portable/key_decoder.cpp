// Keys as a terminal sends them, turned into a PC's key bytes (see key_decoder.h).
#include "platform/portable/key_decoder.h"

#include <cstddef>

#include "platform/portable/code_tables.h"
#include "platform/portable/pc_keys.h"
#include "platform/portable/utf8.h"

namespace {

constexpr std::uint8_t escape = 0x1B;
// How long the rest of a key may take to follow its first byte. Terminals send a key in one
// write; a lone ESC press is followed by nothing.
constexpr int key_gap_ms = 40;
// How long the rest of a terminal's answer may take: answers can come late and in pieces.
constexpr int answer_gap_ms = 500;

decoded_key need_more(int wait_ms) {
    decoded_key k;
    k.wait_ms = wait_ms;
    return k;
}

decoded_key key(int used, std::uint8_t byte) {
    decoded_key k;
    k.used = used;
    k.count = 1;
    k.bytes[0] = byte;
    return k;
}

decoded_key extended(int used, std::uint8_t scan) {
    decoded_key k;
    k.used = used;
    k.count = 2;
    k.bytes[1] = scan;
    return k;
}

decoded_key no_key(int used) {
    decoded_key k;
    k.used = used;
    return k;
}

// A key a terminal sends as an escape sequence, and its PC scan code.
struct key_scan_code {
    int sent;  // the number n of "ESC [ n ~", or the final byte X of "ESC [ X" / "ESC O X"
    std::uint8_t scan;
};

// The keys a terminal sends as "ESC [ n ~".
constexpr key_scan_code tilde_keys[] = {
    {1, pc_key::home}, {7, pc_key::home}, {2, pc_key::insert},  {3, pc_key::del},
    {4, pc_key::end},  {8, pc_key::end},  {5, pc_key::page_up}, {6, pc_key::page_down},
    {11, pc_key::f1},  {12, pc_key::f2},  {13, pc_key::f3},     {14, pc_key::f4},
    {15, pc_key::f5},  {17, pc_key::f6},  {18, pc_key::f7},     {19, pc_key::f8},
    {20, pc_key::f9},  {21, pc_key::f10}, {23, pc_key::f11},    {24, pc_key::f12},
};

// The keys a terminal sends as "ESC [ X" or "ESC O X".
constexpr key_scan_code final_keys[] = {
    {'A', pc_key::up},   {'B', pc_key::down}, {'C', pc_key::right}, {'D', pc_key::left},
    {'H', pc_key::home}, {'F', pc_key::end},  {'P', pc_key::f1},    {'Q', pc_key::f2},
    {'R', pc_key::f3},   {'S', pc_key::f4},
};

// The scan code of what was sent, or 0 for a key we don't know.
template <std::size_t count>
std::uint8_t scan_code_in(const key_scan_code (&keys)[count], int sent) {
    for (const key_scan_code& key : keys) {
        if (key.sent == sent) return key.scan;
    }
    return 0;
}

std::uint8_t scan_code_for_tilde(int n) { return scan_code_in(tilde_keys, n); }
std::uint8_t scan_code_for_final(int final) { return scan_code_in(final_keys, final); }

// ESC before a control key or a byte a PC has no Alt key for is more likely ESC typed before it.
std::uint8_t alt_scan_code(std::uint8_t c) {
    return c < 0x80 ? pc_key::alt_scan_code(static_cast<char>(c)) : 0;
}

// ESC [ ...: a key's sequence, or a terminal's answer.
decoded_key decode_csi(const std::uint8_t* in, int length, bool complete) {
    // The Linux console sends F1-F5 as "ESC [ [ A" to "ESC [ [ E".
    if (length > 2 && in[2] == '[') {
        if (length == 3) return complete ? key(1, escape) : need_more(key_gap_ms);
        const std::uint8_t f = in[3];
        return f >= 'A' && f <= 'E' ? extended(4, static_cast<std::uint8_t>(pc_key::f1 + (f - 'A')))
                                    : key(4, escape);
    }
    // Parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, then a final byte 0x40-0x7E. A
    // private marker (< = > ?) first is an answer: no key sends one.
    const bool answer = length > 2 && in[2] >= 0x3C && in[2] <= 0x3F;
    int first_param = 0;
    bool in_first = true;
    for (int i = 2; i < length; ++i) {
        const std::uint8_t c = in[i];
        if (c >= '0' && c <= '9') {
            if (in_first && first_param < 1000) first_param = first_param * 10 + (c - '0');
            continue;
        }
        if (c >= 0x20 && c <= 0x3F) {
            in_first = in_first && c != ';';
            continue;
        }
        if (c < 0x40 || c > 0x7E) {
            // Not a sequence after all: an answer cut short is dropped; otherwise the ESC is a
            // key of its own and what follows it is read as keys.
            return answer ? no_key(i) : key(1, escape);
        }
        if (answer || c == 'c' || c == 't') return no_key(i + 1);  // device attributes, size
        const std::uint8_t scan = c == '~' ? scan_code_for_tilde(first_param)
                                           : scan_code_for_final(c);    // modifiers dropped
        return scan != 0 ? extended(i + 1, scan) : key(i + 1, escape);  // unknown: one ESC
    }
    if (!complete) return need_more(answer ? answer_gap_ms : key_gap_ms);
    if (answer) return no_key(length);  // an answer whose end never came
    return length == 2 ? extended(2, alt_scan_code('[')) : key(1, escape);
}

decoded_key decode_escape(const std::uint8_t* in, int length, bool complete) {
    if (length == 1) return complete ? key(1, escape) : need_more(key_gap_ms);
    const std::uint8_t second = in[1];
    if (second == '[') return decode_csi(in, length, complete);
    if (second == 'O') {
        if (length == 2) return complete ? extended(2, alt_scan_code('O')) : need_more(key_gap_ms);
        const std::uint8_t scan = scan_code_for_final(in[2]);
        return scan != 0 ? extended(3, scan) : key(3, escape);
    }
    const std::uint8_t alt = alt_scan_code(second);
    return alt != 0 ? extended(2, alt) : key(1, escape);  // ESC, then a key of its own
}

decoded_key decode_utf8(const std::uint8_t* in, int length, bool complete) {
    int following = 0;
    std::uint8_t low = 0, high = 0;
    std::uint32_t c = 0;
    if (!utf8_lead(in[0], following, low, high, c)) return key(1, key_without_shift_jis);
    const int size = following + 1;
    for (int i = 1; i < size; ++i) {
        if (i >= length) {
            return complete ? key(i, key_without_shift_jis) : need_more(key_gap_ms);
        }
        if (in[i] < low || in[i] > high) return key(i, key_without_shift_jis);
        c = c << 6 | (in[i] & 0x3Fu);
        low = 0x80, high = 0xBF;  // only the second byte has a narrower range
    }
    const std::uint16_t code = cp932_of_unicode(c);
    if (code == 0) return key(size, key_without_shift_jis);
    if (code < 0x100) return key(size, static_cast<std::uint8_t>(code));
    decoded_key k;
    k.used = size;
    k.count = 2;
    k.bytes[0] = static_cast<std::uint8_t>(code >> 8);
    k.bytes[1] = static_cast<std::uint8_t>(code & 0xFF);
    return k;
}

}  // namespace

decoded_key decode_key(const std::uint8_t* in, int length, bool complete) {
    const std::uint8_t first = in[0];
    if (first == escape) return decode_escape(in, length, complete);
    if (first < 0x80) return key(1, first);
    return decode_utf8(in, length, complete);
}
