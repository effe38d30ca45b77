// PNG files read through libpng for the developer tools, as 8-bit RGBA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rx::tools {

struct TRgbaPicture {
  int Width = 0;
  int Height = 0;
  // Rows top first, 4 bytes per pixel: red, green, blue, alpha (not premultiplied).
  std::vector<std::uint8_t> Pixels;
};

// Whether Bytes start with the PNG signature.
bool LooksLikePng(const std::string& Bytes);
// Decodes a whole PNG file held in Bytes, any colour type and depth, to RGBA.
// Raises EInvalidGraphic with libpng's reason for a file it rejects, and
// EOutOfResources for a picture larger than a bitmap may be (65535 pixels a
// side, 2^26 in all) before any pixel memory is taken.
TRgbaPicture DecodePng(const std::string& Bytes);

} // namespace rx::tools
