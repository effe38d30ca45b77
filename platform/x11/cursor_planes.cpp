// Cursor planes: from the platform's AND/XOR planes to X's image and mask.
#include "platform/x11/cursor_planes_internal.h"

#include <algorithm>

namespace rx::x11 {

namespace {

constexpr int Side = 32;

// A pixel's bit; Missing when the plane is shorter than the cursor.
bool Bit(const std::vector<std::uint8_t>& Plane, std::size_t RowBytes, int X, int Y, bool Missing) {
  const std::size_t At = static_cast<std::size_t>(Y) * RowBytes + static_cast<std::size_t>(X / 8);
  return At < Plane.size() ? (Plane[At] & (0x80u >> (X % 8))) != 0 : Missing;
}

} // namespace

CursorPlanes ToCursorPlanes(const TCursorImage& Cursor) {
  CursorPlanes Out;
  if (Cursor.Width <= 0 || Cursor.Height <= 0) return Out;
  const auto RowBytes = static_cast<std::size_t>((Cursor.Width + 15) / 16 * 2);
  for (int Y = 0; Y < std::min(Cursor.Height, Side); ++Y) {
    for (int X = 0; X < std::min(Cursor.Width, Side); ++X) {
      const bool And = Bit(Cursor.AndMask, RowBytes, X, Y, true);
      const bool Xor = Bit(Cursor.XorMask, RowBytes, X, Y, false);
      if (And && !Xor) continue; // see-through
      const std::size_t At = static_cast<std::size_t>(Y * 4 + X / 8);
      const auto Mark = static_cast<std::uint8_t>(0x80u >> (X % 8));
      Out.Mask[At] |= Mark;
      if (!And && Xor) Out.Image[At] |= Mark; // white; black and inverting stay 0
    }
  }
  return Out;
}

} // namespace rx::x11
