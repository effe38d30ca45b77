// A bitmap's pixels as RGBA bytes, see-through where it shows the key colour.
#include "tools/BitmapPixels.h"

namespace rx::tools {

// Walks the canvas row by row from Y = 0, appending four bytes per pixel with no row padding, so
// pixel (X, Y) starts at (Y * Width + X) * 4.
std::vector<std::uint8_t> BitmapToRgba(TBitmap& Bitmap, TColor TransparentKey) {
  const int Width = Bitmap.Width(), Height = Bitmap.Height();
  std::vector<std::uint8_t> Rgba;
  Rgba.reserve(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) * 4);
  TCanvas& Canvas = *Bitmap.Canvas();
  for (int Y = 0; Y < Height; ++Y) {
    for (int X = 0; X < Width; ++X) {
      const TColor Color = Canvas.Pixels(X, Y);
      // Red is the lowest byte: 0x0000FF gives 255, 0, 0.
      Rgba.push_back(static_cast<std::uint8_t>(Color & 0xFF));
      Rgba.push_back(static_cast<std::uint8_t>((Color >> 8) & 0xFF));
      Rgba.push_back(static_cast<std::uint8_t>((Color >> 16) & 0xFF));
      // Only an exact match is see-through; with clNone every pixel is opaque.
      Rgba.push_back(TransparentKey != clNone && Color == TransparentKey ? 0 : 255);
    }
  }
  return Rgba;
}

} // namespace rx::tools
