// The platform's cursors in the form the X module makes cursors from.
#pragma once

#include "platform/ui/Backend.h"

#include <array>
#include <cstdint>

namespace rx::x11 {

// Two 32 x 32 planes of 32 rows of 4 bytes, the leftmost pixel in the most
// significant bit: Mask 1 draws the pixel, white where Image is 1, black where
// it is 0.
struct CursorPlanes {
  std::array<std::uint8_t, 128> Image{};
  std::array<std::uint8_t, 128> Mask{};
};

// See-through, black and white pixels keep their look. X's two-colour cursors
// cannot invert the screen, so inverting pixels become black, which shows on
// the light faces of windows. A larger cursor keeps its top-left 32 x 32
// pixels; a smaller one is see-through around them. Planes shorter than the
// cursor's size says leave the missing pixels see-through.
CursorPlanes ToCursorPlanes(const TCursorImage& Cursor);

} // namespace rx::x11
