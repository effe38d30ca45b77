// Bitmap rows compressed as a GIF raster: the rows unpacked to one index a
// byte for the core's encoder.
#include "gif/gif_internal.h"
#include "gif/lzw_encoder_internal.h"

#include <algorithm>
#include <vector>

namespace rx {

// Hands a bitmap's rows to the LZW encoder as one palette index a byte, numbered from the top.
// EncodeRaster owns the scratch row and must keep it alive while the row source from BitmapRows is
// in use. Rows of 8 bits are passed in place; 4-bit and 1-bit rows are unpacked into the scratch
// row, overwriting the one before.
TRowSource BitmapRows(const BITMAPINFOHEADER& Header, const std::uint8_t* Bits,
                      std::vector<std::uint8_t>& Unpacked) {
  const int BitCount = Header.biBitCount;
  const int Width = Header.biWidth;
  const int Height = Header.biHeight;
  const std::int64_t Stride = BytesPerScanline(Width, BitCount);
  Unpacked.resize(static_cast<std::size_t>(std::max(Width, 0)));
  return [=, &Unpacked](int Y) -> const std::uint8_t* {
    // Rows are stored bottom-up: with Height 3, Y 0 reads at 2 * Stride and Y 2 at 0.
    const std::uint8_t* Row = Bits + (Height - 1 - Y) * Stride;
    switch (BitCount) {
    case 8:
      return Row;
    case 4:
      for (int X = 0; X < Width; ++X)
        Unpacked[static_cast<std::size_t>(X)] =
            static_cast<std::uint8_t>((X & 1) ? (Row[X / 2] & 0x0F) : (Row[X / 2] >> 4));
      return Unpacked.data();
    default:
      // The leftmost pixel is the top bit: X 10 is bit 5 of byte 1.
      for (int X = 0; X < Width; ++X)
        Unpacked[static_cast<std::size_t>(X)] =
            static_cast<std::uint8_t>((Row[X / 8] >> (7 - (X % 8))) & 1);
      return Unpacked.data();
    }
  };
}

void EncodeRaster(TStream& Destination, const BITMAPINFOHEADER& Header, const std::uint8_t* Bits,
                  const TEncodeProgress& Progress) {
  std::vector<std::uint8_t> Unpacked;
  TCodecProgress Relay;
  if (Progress)
    Relay = [&Progress](TCodecStage Stage, int Percent, const std::string& Message) {
      Progress(ProgressStageOf(Stage), static_cast<std::uint8_t>(Percent), Message);
    };
  // GIF code sizes start at 2, even for two colours.
  EncodeLZW(Destination, Header.biWidth, Header.biHeight,
            Header.biBitCount == 1 ? 2 : Header.biBitCount, BitmapRows(Header, Bits, Unpacked),
            Progress ? &Relay : nullptr);
}

} // namespace rx
