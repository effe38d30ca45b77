// Reading a platform bitmap back as RGBA pixels for the developer tools.
#pragma once

#include "platform/graphics/Graphics.h"

#include <cstdint>
#include <vector>

namespace rx::tools {

// The bitmap's pixels, top row first, 4 bytes each (red, green, blue, alpha);
// pixels of TransparentKey get alpha 0, all others 255 (clNone keys nothing).
std::vector<std::uint8_t> BitmapToRgba(TBitmap& Bitmap, TColor TransparentKey);

} // namespace rx::tools
