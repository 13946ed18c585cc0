// The picture as a sixel image (sixel.cpp), ready to be written to a terminal. Pure: the output
// depends on the arguments alone, and nothing but `out` is allocated.
#pragma once

#include <cstdint>
#include <string>

#include "platform/picture.h"

// Appends one complete sixel image (DCS ... ST) of the picture, each pixel drawn as a
// scale x scale block: 640 * scale x 240 * scale pixels, every one of them painted, so that the
// image drawn over an older one replaces it completely. The four colour registers 0-3 hold the
// palette in the whole percents that xterm, mlterm and konsole draw nearest to it. The cursor
// is left where the terminal's sixel mode leaves it. REQUIRES: vram points to 65,536 readable
// bytes; 1 <= scale <= largest_scale.
void encode_sixel(const std::uint8_t* vram, const color_palette& palette, int scale,
                  std::string& out);
