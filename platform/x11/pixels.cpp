// Channel tables: one lookup per channel turns an 8-bit level into its bits of
// the visual's pixel, scaled to the channel's width.
#include "platform/x11/pixels_internal.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rx::x11 {

namespace {

std::array<std::uint32_t, 256> ChannelTable(std::uint32_t Mask) {
  std::array<std::uint32_t, 256> Table{};
  if (Mask == 0) return Table;
  const int Shift = std::countr_zero(Mask);
  const std::uint64_t Top = (std::uint64_t{Mask} >> Shift); // 2^width - 1 for a run of bits
  for (std::uint32_t Level = 0; Level < 256; ++Level) {
    const std::uint64_t Scaled = (Level * Top + 127) / 255;
    Table[Level] = static_cast<std::uint32_t>((Scaled << Shift) & Mask);
  }
  return Table;
}

} // namespace

PixelLayout::PixelLayout() : PixelLayout(0xFF0000, 0xFF00, 0xFF, 24) {}

PixelLayout::PixelLayout(std::uint32_t RedMask, std::uint32_t GreenMask, std::uint32_t BlueMask,
                         int Depth)
    : FRed(ChannelTable(RedMask)), FGreen(ChannelTable(GreenMask)), FBlue(ChannelTable(BlueMask)) {
  const std::uint32_t DepthBits =
      Depth >= 32 ? 0xFFFFFFFFu : (Depth <= 0 ? 0u : (std::uint32_t{1} << Depth) - 1);
  FFill = DepthBits & ~(RedMask | GreenMask | BlueMask);
  FNative = RedMask == 0xFF0000 && GreenMask == 0xFF00 && BlueMask == 0xFF && FFill == 0;
}

void PixelLayout::ConvertRow(const std::uint8_t* Bgrx, std::uint32_t* Out, int Count) const {
  if (FNative && std::endian::native == std::endian::little) {
    // The word as it is, without the X byte: four at a time where the
    // machine has the instructions, since a frame's rows go through here.
    int I = 0;
#if defined(__SSE2__)
    const __m128i Mask = _mm_set1_epi32(0x00FFFFFF);
    for (; I + 4 <= Count; I += 4, Bgrx += 16)
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(Out + I),
          _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Bgrx)), Mask));
#endif
    for (; I < Count; ++I, Bgrx += 4) {
      std::uint32_t Word;
      std::memcpy(&Word, Bgrx, 4);
      Out[I] = Word & 0x00FFFFFF;
    }
    return;
  }
  for (int I = 0; I < Count; ++I, Bgrx += 4)
    Out[I] = Pixel(Bgrx[2], Bgrx[1], Bgrx[0]);
}

} // namespace rx::x11
