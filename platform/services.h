// The machine's services, as ruvel's core sees them.
//
// This is the one header of the platform that the core (viewer/, font/, screen/) includes. It
// names what the original machine provided: video memory, the font service and its glyph
// readers, console keys, and opening and reading the input file. The Linux platform layer
// implements it in platform/; the tests implement it in memory (tests/support/fake_platform.cpp).
// Nothing here knows about Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/picture.h"

// ---------------------------------------------------------------------------------------------
// Video memory: 65,536 bytes addressed by a 16-bit offset. Every offset wraps modulo 65,536.

inline constexpr std::size_t video_memory_size = 65536;

// The 65,536 bytes themselves. An array rather than a pointer, so that a store through it can't
// be taken to change where video memory is: the painter's stores compile to plain moves. A
// platform that backs video memory with something else maps it over this array.
extern std::uint8_t video_memory[video_memory_size];

// Stores one byte at offset.
inline void vram_store(std::uint16_t offset, std::uint8_t value) { video_memory[offset] = value; }

// Sets count bytes from offset to zero; a run past 0xFFFF continues at 0x0000.
inline void vram_zero(std::uint16_t offset, std::uint16_t count) {
    const std::size_t first = video_memory_size - offset;
    if (count <= first) {
        std::memset(video_memory + offset, 0, count);
    } else {
        std::memset(video_memory + offset, 0, first);
        std::memset(video_memory, 0, count - first);
    }
}

// The bytes of a scan line that hold pixels.
inline constexpr std::uint16_t vram_run_length = picture_row_bytes;

// Run, when a platform sets it, before each copy onto offset 0: the first copy of a scroll,
// while the grid's top row still holds what it showed. A platform's one look at a row that
// leaves the screen; the core neither sets nor knows it.
inline void (*vram_top_row_leaving)() = nullptr;

// Copies the vram_run_length bytes at from to to. REQUIRES: the two runs don't overlap.
inline void vram_copy_run(std::uint16_t from, std::uint16_t to) {
    if (to == 0 && vram_top_row_leaving != nullptr) vram_top_row_leaving();
    if (from <= video_memory_size - vram_run_length && to <= video_memory_size - vram_run_length) {
        // In pieces of 16 bytes, which compilers keep in line as vector moves: as one copy of
        // 160 bytes, WebAssembly's memory.copy is a call, and costs the page's scroll twice as
        // much.
        for (std::uint16_t i = 0; i < vram_run_length; i += 16) {
            std::memcpy(video_memory + to + i, video_memory + from + i, 16);
        }
        return;
    }
    for (std::uint16_t i = 0; i < vram_run_length; ++i) {
        video_memory[static_cast<std::uint16_t>(to + i)] =
            video_memory[static_cast<std::uint16_t>(from + i)];
    }
}

// ---------------------------------------------------------------------------------------------
// The font service (INT 15h, AX = 0x5000) and the glyph readers it hands out.

// A far address: 16-bit offset, then 16-bit segment. 0:0 means none.
struct far_address {
    std::uint16_t offset;
    std::uint16_t segment;
};

inline constexpr bool is_null(far_address a) { return a.offset == 0 && a.segment == 0; }

// The registers that the font service query reads and writes.
struct service_registers {
    std::uint16_t ax;  // in: 0x5000; out: AH = 0 on success, anything else is a refusal
    std::uint16_t bx;  // in: BH = kind (1 double-byte, 0 single-byte), BL = 0; out: reader offset
    std::uint16_t dx;  // in: DH = glyph width, DL = glyph height, in pixels
    std::uint16_t bp;  // in: 0
    std::uint16_t es;  // out: reader segment
    bool carry;        // out: set or clear at the service's whim; callers don't look at it
};

// Issues the font service query (INT 15h) with regs as loaded, and leaves the service's answer
// in them. On success AH is 0 and ES:BX is the far address of a glyph reader for that kind and
// size; any other AH is a refusal, and then ES:BX means nothing.
void font_service_interrupt(service_registers& regs);

// Far-calls the glyph reader at reader with CX = cx and ES:SI = es_si, and returns the result
// word it leaves in AX. The reader writes the glyph of code cx into the 32 bytes at es_si, top
// row first, bit 7 the leftmost pixel: one byte a row for a single-byte glyph (16 bytes), two for
// a double-byte one (32 bytes).
// REQUIRES: reader is an address that font_service_interrupt handed out, never 0:0.
std::uint16_t far_call_reader(far_address reader, std::uint16_t cx, std::uint8_t* es_si);

// Writes the missing-glyph box for code into the 32 bytes at dest, in the glyph format above:
// an outlined box one cell wide for codes up to 0xFF, two cells wide for all others. This is
// what a character without a glyph looks like, also when there is no reader for its kind.
void fill_missing_glyph(std::uint16_t code, std::uint8_t* dest);

// ---------------------------------------------------------------------------------------------
// The console (INT 21h, function 0x07).

// Waits for one byte of key input and returns it, oldest pending byte first, unechoed. Ctrl-C is
// the byte 3 and nothing else; an extended key is two reads, 0 and then its scan code. Once no
// more key input can come, every read returns 3.
std::uint8_t console_read_key();

// ---------------------------------------------------------------------------------------------
// The input file.

// Opens name for reading, mode "rb": no translation of any byte. Returns null when it can't be
// opened: missing, not permitted, no free stream, or a directory.
std::FILE* open_input_file(const char* name);

// The next byte of the stream that open_input_file gave: 0-255, or EOF at the end of the file
// or on a read error. The core reads the file with this alone, one byte at a time, from one
// thread. In line, so that a byte is a read of a buffer: each platform defines it in the header
// that its build names as RUVEL_INPUT_BYTE (the top CMakeLists.txt).
inline int input_byte(std::FILE* stream);
#ifndef RUVEL_INPUT_BYTE
#error "RUVEL_INPUT_BYTE names the platform's header of input_byte (the top CMakeLists.txt)"
#endif
#include RUVEL_INPUT_BYTE
