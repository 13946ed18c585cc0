// The font service stand-in: a table of host glyph readers, each handed out as a far address
// in a code segment of its own, the way the machine's service hands out addresses in ROM.
#include "platform/portable/font_service.h"

#include <array>

#include "platform/picture.h"
#include "platform/portable/embedded_fonts.h"

namespace {

constexpr std::uint16_t service_get_font_reader = 0x5000;
constexpr std::uint16_t status_refused = 0x86;  // the usual "function not supported"
constexpr std::uint16_t reader_segment = 0xF000;

struct reader_entry {
    glyph_kind kind;
    int width, height;
    glyph_reader reader;
};

// Slot i is handed out as F000:(i + 1) * 16; 0:0 never names a reader.
std::array<reader_entry, 4> readers = {{
    {glyph_kind::double_byte, wide_cell_width, cell_height, read_embedded_double_byte},
    {glyph_kind::single_byte, cell_width, cell_height, read_embedded_single_byte},
    {glyph_kind::double_byte, 0, 0, nullptr},
    {glyph_kind::single_byte, 0, 0, nullptr},
}};

}  // namespace

void register_glyph_reader(glyph_kind kind, int width, int height, glyph_reader reader) {
    for (auto& entry : readers) {
        if (entry.reader != nullptr && entry.kind == kind && entry.width == width &&
            entry.height == height) {
            entry.reader = reader;
            return;
        }
    }
    for (auto& entry : readers) {
        if (entry.reader == nullptr) {
            entry = {kind, width, height, reader};
            return;
        }
    }
}

void font_service_interrupt(service_registers& regs) {
    const int kind = regs.bx >> 8, width = regs.dx >> 8, height = regs.dx & 0xFF;
    if (regs.ax == service_get_font_reader && (regs.bx & 0xFF) == 0 && kind <= 1) {
        for (std::size_t i = 0; i < readers.size(); ++i) {
            const reader_entry& entry = readers[i];
            if (entry.reader != nullptr && static_cast<int>(entry.kind) == kind &&
                entry.width == width && entry.height == height) {
                regs.ax = static_cast<std::uint16_t>(regs.ax & 0x00FF);
                regs.es = reader_segment;
                regs.bx = static_cast<std::uint16_t>((i + 1) * 16);
                regs.carry = false;
                return;
            }
        }
    }
    regs.ax = static_cast<std::uint16_t>(status_refused << 8 | (regs.ax & 0x00FF));
    regs.carry = true;
}

far_address query_glyph_reader(glyph_kind kind, int width, int height) {
    service_registers regs{};
    regs.ax = service_get_font_reader;
    regs.bx = static_cast<std::uint16_t>(static_cast<int>(kind) << 8);
    regs.dx = static_cast<std::uint16_t>(width << 8 | height);
    font_service_interrupt(regs);
    return (regs.ax >> 8) == 0 ? far_address{regs.bx, regs.es} : far_address{0, 0};
}

std::uint16_t far_call_reader(far_address reader, std::uint16_t cx, std::uint8_t* es_si) {
    const std::size_t slot = reader.offset / 16;
    if (reader.segment == reader_segment && reader.offset % 16 == 0 && slot >= 1 &&
        slot <= readers.size() && readers[slot - 1].reader != nullptr) {
        return readers[slot - 1].reader(cx, es_si);
    }
    // No reader lives there: nothing is called, and the character shows as missing.
    fill_missing_glyph(cx, es_si);
    return 0xFFFF;
}
