// The PC's extended keys: the scan code that follows the 0 byte when one of these keys is read
// from the console. Every platform's console maps its own key names onto this one table.
#pragma once

#include <cstdint>

namespace pc_key {
inline constexpr std::uint8_t f1 = 0x3B, f2 = 0x3C, f3 = 0x3D, f4 = 0x3E, f5 = 0x3F, f6 = 0x40,
                              f7 = 0x41, f8 = 0x42, f9 = 0x43, f10 = 0x44, f11 = 0x85, f12 = 0x86;
inline constexpr std::uint8_t home = 0x47, up = 0x48, page_up = 0x49, left = 0x4B, right = 0x4D,
                              end = 0x4F, down = 0x50, page_down = 0x51, insert = 0x52, del = 0x53;

// Alt with a key that types a character: the key's character (lower case) and the scan code
// that follows the 0. The letter rows give their keys' own scan codes; Alt with the digit row
// (1-9, 0, -, =) gives 0x78-0x83.
struct alt_key {
    char typed;
    std::uint8_t scan;
};
inline constexpr alt_key alt_keys[] = {
    {'q', 0x10}, {'w', 0x11},  {'e', 0x12}, {'r', 0x13},  {'t', 0x14}, {'y', 0x15}, {'u', 0x16},
    {'i', 0x17}, {'o', 0x18},  {'p', 0x19}, {'[', 0x1A},  {']', 0x1B}, {'a', 0x1E}, {'s', 0x1F},
    {'d', 0x20}, {'f', 0x21},  {'g', 0x22}, {'h', 0x23},  {'j', 0x24}, {'k', 0x25}, {'l', 0x26},
    {';', 0x27}, {'\'', 0x28}, {'`', 0x29}, {'\\', 0x2B}, {'z', 0x2C}, {'x', 0x2D}, {'c', 0x2E},
    {'v', 0x2F}, {'b', 0x30},  {'n', 0x31}, {'m', 0x32},  {',', 0x33}, {'.', 0x34}, {'/', 0x35},
    {'1', 0x78}, {'2', 0x79},  {'3', 0x7A}, {'4', 0x7B},  {'5', 0x7C}, {'6', 0x7D}, {'7', 0x7E},
    {'8', 0x7F}, {'9', 0x80},  {'0', 0x81}, {'-', 0x82},  {'=', 0x83},
};

// The scan code of Alt with the key that types c (either case of a letter), or 0 if a PC has
// no such Alt key.
constexpr std::uint8_t alt_scan_code(char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const alt_key& key : alt_keys) {
        if (key.typed == c) return key.scan;
    }
    return 0;
}
}  // namespace pc_key
