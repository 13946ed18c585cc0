// In-memory stand-ins for the platform services, for running the core in tests: a frame
// buffer array, a key queue, and a font service that records what it was asked.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/services.h"

namespace fake {

using frame = std::array<std::uint8_t, video_memory_size>;

// The frame buffer the core draws into: video_memory, seen as one array.
extern frame& vram;

// Puts every stand-in back to its start: vram all `fill`, no keys, no records, the font
// service answering both queries, and screen_state all zero.
void reset(std::uint8_t fill = 0);

// Keys that console_read_key hands out, oldest first; once they run out it gives 3.
void push_keys(const std::string& keys);

// What the frame buffer held at each key read, oldest first.
extern std::vector<frame> frames_at_key_reads;

// The font service: what it was asked, and how it answers.
extern std::vector<service_registers> queries;
struct query_answer {
    std::uint16_t ax;  // AH is the status; AL is left as it came
    far_address reader;
    bool carry;
};
extern query_answer double_byte_answer, single_byte_answer;
constexpr far_address double_byte_reader{0x0120, 0xC000}, single_byte_reader{0x0340, 0xC000};

struct reader_call {
    far_address reader;
    std::uint16_t cx;
    std::uint8_t* es_si;
};
extern std::vector<reader_call> reader_calls;
extern std::uint16_t reader_result;  // the word every reader call returns
extern int missing_glyph_fills;      // calls of fill_missing_glyph

// The stand-in readers draw a glyph that names its code: every row of a single-byte glyph is
// the code; every row of a double-byte glyph is its lead byte, then its trail byte.
// fill_missing_glyph writes 0xE7 into all 32 bytes.
constexpr std::uint8_t missing_glyph_byte = 0xE7;

}  // namespace fake
