// Loading fixtures into pictures and reading frames back as indices or colours.
#pragma once

#include "gif/RxGIF.h"
#include "support/GifBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rx::test {

// Loads the fixture as LoadFromStream does (frame 0 decoded).
inline void Load(TGIFImage& Image, const GifBuilder& Gif) {
  TMemoryStream Stream;
  Gif.WriteTo(Stream);
  Image.LoadFromStream(Stream);
}

// Loads the fixture without decoding anything, as the clipboard does.
inline void LoadUndecoded(TGIFImage& Image, const GifBuilder& Gif) {
  TMemoryStream Stream;
  Gif.WriteTo(Stream);
  Image.LoadGIFStream(static_cast<std::int32_t>(Stream.Size()), Stream, false);
}

// Rows of an 8-, 4- or 1-bit bottom-up pixel buffer as indices, top row first.
inline std::vector<std::vector<int>> IndicesOfRows(const std::uint8_t* Rows, int Width, int Height,
                                                   int Bits) {
  const auto Stride = static_cast<std::size_t>(BytesPerScanline(Width, Bits));
  std::vector<std::vector<int>> Result;
  for (int Y = 0; Y < Height; ++Y) {
    const std::uint8_t* Row = Rows + static_cast<std::size_t>(Height - 1 - Y) * Stride;
    std::vector<int> Line;
    for (int X = 0; X < Width; ++X) {
      if (Bits == 8)
        Line.push_back(Row[X]);
      else if (Bits == 4)
        Line.push_back((Row[X / 2] >> (X % 2 ? 0 : 4)) & 0x0F);
      else
        Line.push_back((Row[X / 8] >> (7 - X % 8)) & 1);
    }
    Result.push_back(Line);
  }
  return Result;
}

// The frame's decoded indices, read from its bitmap file image.
inline std::vector<std::vector<int>> FrameIndices(TGIFFrame& Frame) {
  TMemoryStream Image;
  Frame.BuildBitmapStream(Image);
  const std::uint8_t* P = Image.Memory();
  const int Width = P[18] | P[19] << 8, Height = P[22] | P[23] << 8, Bits = P[28];
  const int Offset = P[10] | P[11] << 8;
  return IndicesOfRows(P + Offset, Width, Height, Bits);
}

// Restores the process-wide decoding mode on every path.
class DecodingMode {
public:
  explicit DecodingMode(bool Lenient) : FFormer(LenientDecoding) { LenientDecoding = Lenient; }
  ~DecodingMode() { LenientDecoding = FFormer; }
  DecodingMode(const DecodingMode&) = delete;
  DecodingMode& operator=(const DecodingMode&) = delete;

private:
  bool FFormer;
};

// Runs Action and returns the text of the rx::Exception it raises ("" for none).
template <class F> std::string ErrorText(F&& Action) {
  try {
    Action();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

} // namespace rx::test
