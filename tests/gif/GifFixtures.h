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

// The picture as SaveToStream writes it, or as WriteData does.
inline Bytes Saved(TGIFImage& Image, bool WithLength = false) {
  TMemoryStream Stream;
  if (WithLength)
    Image.WriteData(Stream);
  else
    Image.SaveToStream(Stream);
  return Bytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// Loads saved bytes back as LoadFromStream does.
inline void LoadBytes(TGIFImage& Image, const Bytes& Data) {
  TMemoryStream Stream;
  Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
  Stream.SetPosition(0);
  Image.LoadFromStream(Stream);
}

// Loads an indexed bitmap of 1, 4 or 8 bits per pixel with the given indices
// (top row first) and colour table, through a bitmap file image.
inline void LoadIndexed(TBitmap& Bitmap, int Bits, const std::vector<std::vector<int>>& TopDown,
                        const std::vector<Rgb>& Table) {
  const int Width = static_cast<int>(TopDown.at(0).size());
  const int Height = static_cast<int>(TopDown.size());
  const auto Stride = static_cast<std::size_t>(BytesPerScanline(Width, Bits));
  const auto Offset = static_cast<std::uint32_t>(54 + 4 * Table.size());
  Bytes File(Offset + Stride * static_cast<std::size_t>(Height));
  auto Put = [&](std::size_t At, std::uint32_t Value, int Size) {
    for (int I = 0; I < Size; ++I)
      File[At + static_cast<std::size_t>(I)] = static_cast<std::uint8_t>(Value >> (8 * I));
  };
  File[0] = 'B';
  File[1] = 'M';
  Put(2, static_cast<std::uint32_t>(File.size()), 4);
  Put(10, Offset, 4);
  Put(14, 40, 4);
  Put(18, static_cast<std::uint32_t>(Width), 4);
  Put(22, static_cast<std::uint32_t>(Height), 4);
  Put(26, 1, 2);
  Put(28, static_cast<std::uint32_t>(Bits), 2);
  Put(46, static_cast<std::uint32_t>(Table.size()), 4);
  for (std::size_t I = 0; I < Table.size(); ++I) {
    File[54 + 4 * I] = Table[I].B;
    File[55 + 4 * I] = Table[I].G;
    File[56 + 4 * I] = Table[I].R;
  }
  for (int Y = 0; Y < Height; ++Y) {
    std::uint8_t* Row = File.data() + Offset + static_cast<std::size_t>(Height - 1 - Y) * Stride;
    for (int X = 0; X < Width; ++X) {
      const auto V = static_cast<std::uint8_t>(
          TopDown[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)]);
      if (Bits == 8)
        Row[X] = V;
      else if (Bits == 4)
        Row[X / 2] |= static_cast<std::uint8_t>(X % 2 ? V : V << 4);
      else
        Row[X / 8] |= static_cast<std::uint8_t>(V << (7 - X % 8));
    }
  }
  TMemoryStream Stream;
  Stream.WriteBuffer(File.data(), static_cast<std::int64_t>(File.size()));
  Stream.SetPosition(0);
  Bitmap.LoadFromStream(Stream);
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
