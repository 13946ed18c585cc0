#include "font/font.h"

#include "screen/screen.h"

namespace {

constexpr std::uint16_t service_get_font_reader = 0x5000;
constexpr std::uint16_t kind_double_byte = 0x0100;  // BH = 1, BL = 0
constexpr std::uint16_t kind_single_byte = 0x0000;  // BH = 0, BL = 0

}  // namespace

far_address query_font_reader(std::int16_t single_byte_flag, std::int16_t width,
                              std::int16_t height) {
    // The registers go in and come out by value, so nothing of the caller's needs saving.
    service_registers regs{};
    regs.ax = service_get_font_reader;
    regs.bx = single_byte_flag == 0 ? kind_double_byte : kind_single_byte;
    regs.dx = static_cast<std::uint16_t>((static_cast<std::uint16_t>(width) << 8) |
                                         static_cast<std::uint16_t>(height));
    regs.bp = 0;
    font_service_interrupt(regs);
    // AH alone decides; the carry flag and AL are not looked at.
    if ((regs.ax >> 8) != 0) return far_address{0, 0};
    return far_address{regs.bx, regs.es};
}

std::uint16_t fetch_glyph(std::uint16_t code) {
    const far_address reader = code > 0xFF ? screen_state.dbcs_reader : screen_state.sbcs_reader;
    if (is_null(reader)) {
        fill_missing_glyph(code, screen_state.glyph_buf);
        return 0;
    }
    // CX carries the whole code: CH the lead byte (0 for a single-byte character), CL the rest.
    return far_call_reader(reader, code, screen_state.glyph_buf);
}
