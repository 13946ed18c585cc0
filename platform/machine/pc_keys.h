// The PC's extended keys: the scan code that follows the 0 byte when one of these keys is read
// from the console. Every platform's console maps its own key names onto this one table.
#pragma once

#include <cstdint>

namespace pc_key {
inline constexpr std::uint8_t f1 = 0x3B, f2 = 0x3C, f3 = 0x3D, f4 = 0x3E, f5 = 0x3F, f6 = 0x40,
                              f7 = 0x41, f8 = 0x42, f9 = 0x43, f10 = 0x44, f11 = 0x85, f12 = 0x86;
inline constexpr std::uint8_t home = 0x47, up = 0x48, page_up = 0x49, left = 0x4B, right = 0x4D,
                              end = 0x4F, down = 0x50, page_down = 0x51, insert = 0x52,
                              del = 0x53;
}  // namespace pc_key
