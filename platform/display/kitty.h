// The picture as kitty graphics commands (kitty.cpp), ready to be written to a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/picture.h"

// Appends the kitty graphics commands that transmit the picture, scaled by scale on both axes
// (640 * scale x 240 * scale pixels), as image image_id with placement id 1 and show it at the
// cursor without moving the cursor (C=1), replacing any earlier image and placement with those
// ids in place. Responses are suppressed (q=2). Where shown_height is less than the picture's
// 240 * scale pixel rows, only its bottom shown_height rows are shown (the source rectangle y,
// h), so that a picture cut to fewer rows than it needs ends right above the cursor's row. The
// payload is a PNG with a 2-bit palette, base64 in chunks of at most 4096 bytes, m=1 on every
// chunk but the last. False, with out as it was, when the encode runs out of memory.
// REQUIRES: vram points to 65,536 readable bytes; 1 <= scale <= largest_scale; image_id != 0;
// shown_height >= 1.
bool encode_kitty(const std::uint8_t* vram, const color_palette& palette, int scale,
                  std::uint32_t image_id, int shown_height, std::string& out);
