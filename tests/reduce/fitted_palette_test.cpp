// Palettes fitted to many pictures and the mapping to them: exact colours when
// they fit, small and flat colours kept, dithering that holds the mean and
// leaves still pixels alone.
#include "reduce/RxGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace rx;

namespace {

using TRgbBytes = std::vector<std::uint8_t>;

// A smooth picture of many colours: hue across, lightness down.
TRgbBytes Photo(int W, int H, int Shift = 0) {
  TRgbBytes Rgb;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      const double U = (X + Shift) / static_cast<double>(W), V = Y / static_cast<double>(H);
      Rgb.push_back(static_cast<std::uint8_t>(255 * V * (0.5 + 0.5 * std::sin(6 * U))));
      Rgb.push_back(static_cast<std::uint8_t>(255 * V * (0.5 + 0.5 * std::sin(6 * U + 2))));
      Rgb.push_back(static_cast<std::uint8_t>(255 * V * (0.5 + 0.5 * std::sin(6 * U + 4))));
    }
  return Rgb;
}

int Distance(const TRGBTriple& P, int R, int G, int B) {
  return std::abs(P.Red - R) + std::abs(P.Green - G) + std::abs(P.Blue - B);
}

int NearestDistance(const std::vector<TRGBTriple>& Palette, int R, int G, int B) {
  int Best = 1 << 30;
  for (const TRGBTriple& P : Palette)
    Best = std::min(Best, Distance(P, R, G, B));
  return Best;
}

TEST(FittedPalette, FewColoursStayExactAndEveryPixelMapsToItsOwn) {
  // 200 colours over two pictures: the palette is those colours, and every
  // pixel, dithered or not, gets its own colour back.
  TRgbBytes First, Second;
  for (int I = 0; I < 100; ++I) {
    First.insert(First.end(), {static_cast<std::uint8_t>(I), 7, static_cast<std::uint8_t>(I * 2)});
    Second.insert(Second.end(), {7, static_cast<std::uint8_t>(I), 200});
  }
  TColorCensus Census;
  Census.Add(First.data(), 100);
  Census.Add(Second.data(), 100);
  const std::vector<TRGBTriple> Palette = Census.Palette(256);
  ASSERT_EQ(Palette.size(), 200u);
  TNearestEntry Nearest(Palette);
  for (const TDither Dither : {TDither::None, TDither::Ordered, TDither::Diffusion}) {
    std::vector<std::uint8_t> Indices(100);
    MapToPalette(Nearest, 10, 10, Second.data(), nullptr, Dither, 100, nullptr, Indices.data());
    for (int I = 0; I < 100; ++I)
      EXPECT_EQ(Distance(Palette[Indices[I]], Second[I * 3], Second[I * 3 + 1], Second[I * 3 + 2]),
                0)
          << static_cast<int>(Dither) << " " << I;
  }
  // Skipped pixels are not counted.
  TColorCensus Skipping;
  const std::vector<std::uint8_t> Skip(100, 1);
  Skipping.Add(First.data(), 100, Skip.data());
  EXPECT_TRUE(Skipping.Palette(256).empty());
}

TEST(FittedPalette, SmallAndFlatColoursOfAManyColouredPictureKeepTheirOwnEntry) {
  // A photo of thousands of colours with a flat sky band and a small cream
  // door (1% of the pixels): both keep a colour of their own, not a neighbour's.
  const int W = 200, H = 100;
  TRgbBytes Rgb = Photo(W, H);
  for (int Y = 0; Y < 20; ++Y)
    for (int X = 0; X < W; ++X) {
      const std::size_t I = (static_cast<std::size_t>(Y) * W + X) * 3;
      Rgb[I] = 143, Rgb[I + 1] = 211, Rgb[I + 2] = 244;
    }
  for (int Y = 60; Y < 70; ++Y)
    for (int X = 100; X < 120; ++X) {
      const std::size_t I = (static_cast<std::size_t>(Y) * W + X) * 3;
      Rgb[I] = 238, Rgb[I + 1] = 228, Rgb[I + 2] = 196;
    }
  TColorCensus Census;
  Census.Add(Rgb.data(), static_cast<std::size_t>(W) * H);
  const std::vector<TRGBTriple> Palette = Census.Palette(255);
  EXPECT_LE(Palette.size(), 255u);
  EXPECT_GT(Palette.size(), 200u);
  EXPECT_LE(NearestDistance(Palette, 143, 211, 244), 1);
  EXPECT_LE(NearestDistance(Palette, 238, 228, 196), 3);
}

TEST(FittedPalette, LargestErrorTellsSmoothShadingFromBlendsOfFlatColours) {
  // Shading of one hue in hundreds of colours: 64 entries leave every colour
  // within what a person sees (0.02). Blends between eight flat colours: 256
  // entries hold them exactly, 64 leave some far from any entry.
  TRgbBytes Ramp;
  for (int I = 0; I < 4096; ++I) {
    const double T = I / 4095.0, Light = 0.8 + 0.2 * ((I * 7) % 64) / 63.0;
    Ramp.push_back(static_cast<std::uint8_t>(Light * (230 + 25 * T)));
    Ramp.push_back(static_cast<std::uint8_t>(Light * (140 + 102 * T)));
    Ramp.push_back(static_cast<std::uint8_t>(Light * (13 + 127 * T)));
  }
  TColorCensus Smooth;
  Smooth.Add(Ramp.data(), 4096);
  ASSERT_FALSE(Smooth.FitsIn(256));
  EXPECT_LE(Smooth.LargestError(Smooth.Palette(64)), 0.02);

  const int Flat[8][3] = {{140, 204, 242}, {102, 184, 76}, {76, 148, 56},  {255, 217, 51},
                          {230, 51, 64},   {64, 76, 217},  {250, 153, 26}, {20, 20, 20}};
  TRgbBytes Blends;
  for (int P = 0; P < 8; ++P)
    for (int Q = P + 1; Q < 8; ++Q)
      for (int Step = 0; Step <= 8; ++Step)
        for (int C = 0; C < 3; ++C)
          Blends.push_back(
              static_cast<std::uint8_t>(Flat[P][C] + (Flat[Q][C] - Flat[P][C]) * Step / 8));
  TColorCensus Shapes;
  Shapes.Add(Blends.data(), Blends.size() / 3);
  ASSERT_TRUE(Shapes.FitsIn(256));
  EXPECT_EQ(Shapes.LargestError(Shapes.Palette(256)), 0.0);
  EXPECT_GT(Shapes.LargestError(Shapes.Palette(64)), 0.02);
}

TEST(FittedPalette, DiffusionKeepsTheMeanOfAnAreaBetweenTwoEntries) {
  // Grey 95 between greys 80 and 120: undithered it turns 80; diffused, 15/40
  // of the pixels turn 120, so that the area keeps its mean.
  const std::vector<TRGBTriple> Palette{{80, 80, 80}, {120, 120, 120}};
  TNearestEntry Nearest(Palette);
  const int W = 64, H = 64;
  const TRgbBytes Grey(static_cast<std::size_t>(W) * H * 3, 95);
  const auto LightShare = [&](TDither Dither, int Strength) {
    std::vector<std::uint8_t> Indices(static_cast<std::size_t>(W) * H);
    MapToPalette(Nearest, W, H, Grey.data(), nullptr, Dither, Strength, nullptr, Indices.data());
    double White = 0;
    for (std::uint8_t I : Indices)
      White += I;
    return White / Indices.size();
  };
  EXPECT_EQ(LightShare(TDither::None, 100), 0.0);
  EXPECT_NEAR(LightShare(TDither::Diffusion, 100), 15 / 40.0, 0.02);
  EXPECT_NEAR(LightShare(TDither::Ordered, 100), 15 / 40.0, 0.1);
  EXPECT_EQ(LightShare(TDither::Diffusion, 0), 0.0);
}

TEST(FittedPalette, DitheredStillAreasKeepTheirIndicesFromFrameToFrame) {
  // Two frames of a photo; in the second a square moves and everything else
  // is as before. Few indices may change outside the square: a dithered still
  // area must not flicker.
  const int W = 160, H = 120;
  const TRgbBytes First = Photo(W, H);
  TRgbBytes Second = First;
  const auto Moved = [](int X, int Y) { return X >= 40 && X < 80 && Y >= 30 && Y < 70; };
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X)
      if (Moved(X, Y)) {
        const std::size_t I = (static_cast<std::size_t>(Y) * W + X) * 3;
        Second[I] = static_cast<std::uint8_t>(X * 3), Second[I + 1] = 250, Second[I + 2] = 20;
      }
  TColorCensus Census;
  Census.Add(First.data(), First.size() / 3);
  Census.Add(Second.data(), Second.size() / 3);
  TNearestEntry Nearest(Census.Palette(64));
  for (const TDither Dither : {TDither::Ordered, TDither::Diffusion}) {
    std::vector<std::uint8_t> A(static_cast<std::size_t>(W) * H), B(A.size()), Fresh(A.size());
    MapToPalette(Nearest, W, H, First.data(), nullptr, Dither, 100, nullptr, A.data());
    const TPreviousFrame Before{First.data(), nullptr, A.data()};
    MapToPalette(Nearest, W, H, Second.data(), nullptr, Dither, 100, &Before, B.data());
    MapToPalette(Nearest, W, H, Second.data(), nullptr, Dither, 100, nullptr, Fresh.data());
    int Still = 0, Changed = 0, ChangedFresh = 0;
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X)
        if (!Moved(X, Y)) {
          const std::size_t I = static_cast<std::size_t>(Y) * W + X;
          ++Still;
          Changed += A[I] != B[I];
          ChangedFresh += A[I] != Fresh[I];
        }
    EXPECT_LE(Changed, Still / 1000) << static_cast<int>(Dither);
    // Without the frame before, diffusion would have moved many of them.
    if (Dither == TDither::Diffusion) {
      EXPECT_GT(ChangedFresh, Still / 100);
    }
  }
}

TEST(FittedPalette, APixelSkippedBeforeHasNoIndexToKeep) {
  // The frame before skipped (did not show) the right half, whose colours
  // happen to be the new frame's: those pixels get their own nearest entry,
  // not whatever index the skipped pixels were given.
  const std::vector<TRGBTriple> Palette{{0, 0, 0}, {250, 200, 40}};
  TNearestEntry Nearest(Palette);
  const TRgbBytes Yellow{250, 200, 40, 250, 200, 40, 250, 200, 40, 250, 200, 40};
  const std::vector<std::uint8_t> HalfSkipped{0, 0, 1, 1}, Zeros(4, 0);
  for (const TDither Dither : {TDither::None, TDither::Ordered, TDither::Diffusion}) {
    std::vector<std::uint8_t> Indices(4);
    const TPreviousFrame Before{Yellow.data(), HalfSkipped.data(), Zeros.data()};
    MapToPalette(Nearest, 4, 1, Yellow.data(), nullptr, Dither, 100, &Before, Indices.data(), 30);
    EXPECT_EQ(Indices, (std::vector<std::uint8_t>{0, 0, 1, 1})) << static_cast<int>(Dither);
  }
}

} // namespace
