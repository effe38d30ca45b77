// Runs a reduction method on a 24-bit test picture and reads the result back.
#pragma once

#include "reduce/RxGraph.h"
#include "support/Photo.h"

#include <array>
#include <vector>

namespace rx::test {

struct TReduced {
  int Width = 0, Height = 0;
  std::array<RGBQUAD, 256> Table{};
  std::vector<std::uint8_t> Rows; // bottom-up 8-bit rows
  int Count = 0;                  // entries made, for the median cut

  // Y counts from the top of the picture.
  int Index(int X, int Y) const {
    const auto Stride = static_cast<std::size_t>(BytesPerScanline(Width, 8));
    return Rows[static_cast<std::size_t>(Height - 1 - Y) * Stride + static_cast<std::size_t>(X)];
  }
  TRgb Colour(int X, int Y) const {
    const RGBQUAD& Q = Table[static_cast<std::size_t>(Index(X, Y))];
    return {Q.rgbRed, Q.rgbGreen, Q.rgbBlue};
  }
};

// An entry as red, green, blue, reserved, for comparisons that print well.
inline std::array<int, 4> Rgbr(const RGBQUAD& Q) {
  return {Q.rgbRed, Q.rgbGreen, Q.rgbBlue, Q.rgbReserved};
}

// The method as the driver runs it: 256 colours, full masks. InPlace writes the
// indices over the picture's own rows, as the driver does.
inline TReduced Reduce(const TPicture24& Picture, ReductionMethod Method, bool InPlace = false,
                       int Wanted = 256) {
  TReduced R;
  R.Width = Picture.Width();
  R.Height = Picture.Height();
  std::vector<std::uint8_t> Work(Picture.Rows(), Picture.Rows() + Picture.SizeBytes());
  std::vector<std::uint8_t> Separate(
      static_cast<std::size_t>(BytesPerScanline(R.Width, 8) * R.Height));
  std::uint8_t* Out = InPlace ? Work.data() : Separate.data();
  const BITMAPINFOHEADER H = Picture.Header();
  RGBQUAD* T = R.Table.data();
  switch (Method) {
  case rmPopular:
    PopularityReduce(H, T, Work.data(), Out, Wanted, 0xFF, 0xFF, 0xFF);
    break;
  case rmMedianCut:
    R.Count = Wanted;
    MedianCutReduce(H, Work.data(), Out, T, R.Count);
    break;
  case rmLevels784:
    ReduceLevels784(H, Work.data(), Out, T);
    break;
  case rmLevels666:
    ReduceLevels666(H, Work.data(), Out, T);
    break;
  case rmChannelDiagonal:
    ReduceChannelDiagonal(H, Work.data(), Out, T);
    break;
  case rmGrey:
    ReduceGrey(H, Work.data(), Out, T);
    break;
  }
  R.Rows.assign(Out, Out + Separate.size());
  return R;
}

// A picture from rows of colours, top row first.
inline TPicture24 PictureOf(const std::vector<std::vector<TRgb>>& Rows) {
  TPicture24 P(static_cast<int>(Rows.at(0).size()), static_cast<int>(Rows.size()));
  for (int Y = 0; Y < P.Height(); ++Y)
    for (int X = 0; X < P.Width(); ++X)
      P.Set(X, Y, Rows[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)]);
  return P;
}

} // namespace rx::test
