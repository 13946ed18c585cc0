/*
 * Lets the core run against memory instead of a machine: calls to the font service, the glyph
 * readers and the keyboard are recorded and answered from variables that a test can set. These
 * variables are global and last from one test to the next, so a test calls reset first, which also
 * puts the reader addresses into the two answers. Input files are the exception and are opened for
 * real.
 */
#include "tests/support/fake_platform.h"

#include <cstdio>
#include <cstring>
#include <deque>

#include "screen/screen.h"

alignas(64) std::uint8_t video_memory[video_memory_size];

namespace fake {

frame& vram = *reinterpret_cast<frame*>(video_memory);
std::vector<frame> frames_at_key_reads;
std::vector<service_registers> queries;
query_answer double_byte_answer, single_byte_answer;
std::vector<reader_call> reader_calls;
std::uint16_t reader_result;
int missing_glyph_fills;

namespace {
std::deque<std::uint8_t> keys;
}

void reset(std::uint8_t fill) {
    vram.fill(fill);
    keys.clear();
    frames_at_key_reads.clear();
    queries.clear();
    reader_calls.clear();
    double_byte_answer = {0x0000, double_byte_reader, false};
    single_byte_answer = {0x0000, single_byte_reader, false};
    reader_result = 0;
    missing_glyph_fills = 0;
    screen_state = screen_record{};
}

void push_keys(const std::string& more) {
    for (char c : more) keys.push_back(static_cast<std::uint8_t>(c));
}

}  // namespace fake

void font_service_interrupt(service_registers& regs) {
    // Recorded before the registers are overwritten, so queries holds what was asked.
    fake::queries.push_back(regs);
    const fake::query_answer& answer =
        (regs.bx >> 8) == 1 ? fake::double_byte_answer : fake::single_byte_answer;
    // AH comes from the answer and AL from the caller: 0x8612 answering 0x50AB gives 0x86AB.
    regs.ax = static_cast<std::uint16_t>((answer.ax & 0xFF00) | (regs.ax & 0x00FF));
    regs.bx = answer.reader.offset;
    regs.es = answer.reader.segment;
    regs.carry = answer.carry;
}

std::uint16_t far_call_reader(far_address reader, std::uint16_t cx, std::uint8_t* es_si) {
    fake::reader_calls.push_back({reader, cx, es_si});
    // The code's size picks the glyph's size: 0x82A0 writes 82 A0 sixteen times, 32 bytes, while
    // 0x41 writes 16 bytes.
    if (cx > 0xFF) {
        for (int r = 0; r < 16; ++r) {
            es_si[2 * r] = static_cast<std::uint8_t>(cx >> 8);
            es_si[2 * r + 1] = static_cast<std::uint8_t>(cx);
        }
    } else {
        std::memset(es_si, static_cast<std::uint8_t>(cx), 16);
    }
    return fake::reader_result;
}

void fill_missing_glyph(std::uint16_t, std::uint8_t* dest) {
    ++fake::missing_glyph_fills;
    std::memset(dest, fake::missing_glyph_byte, 32);
}

std::uint8_t console_read_key() {
    // Copied before the queue is looked at, so a read that finds no key leaves a frame too.
    fake::frames_at_key_reads.push_back(fake::vram);
    if (fake::keys.empty()) return 3;
    const std::uint8_t key = fake::keys.front();
    fake::keys.pop_front();
    return key;
}

std::FILE* open_input_file(const char* name) { return std::fopen(name, "rb"); }
