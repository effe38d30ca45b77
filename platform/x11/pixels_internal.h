// Device pixels (B, G, R, X bytes) as the pixel values of a true-colour visual.
// Folder-private; free of X headers so that it can be tested on its own.
#pragma once

#include <array>
#include <cstdint>

namespace rx::x11 {

class PixelLayout {
public:
  // The layout whose pixel value is 0x00RRGGBB: device pixels go out as they are.
  PixelLayout();
  // A visual with these channel masks (each a run of bits) and depth. Bits of
  // the depth outside the masks (the alpha of a 32-bit visual) are set to 1,
  // so that such a window shows opaque.
  PixelLayout(std::uint32_t RedMask, std::uint32_t GreenMask, std::uint32_t BlueMask, int Depth);

  bool Native() const { return FNative; }
  std::uint32_t Pixel(std::uint8_t R, std::uint8_t G, std::uint8_t B) const {
    return FRed[R] | FGreen[G] | FBlue[B] | FFill;
  }
  // Count pixels from Bgrx (4 bytes each) into Out; X bytes are dropped.
  void ConvertRow(const std::uint8_t* Bgrx, std::uint32_t* Out, int Count) const;

private:
  std::array<std::uint32_t, 256> FRed{}, FGreen{}, FBlue{};
  std::uint32_t FFill = 0;
  bool FNative = true;
};

} // namespace rx::x11
