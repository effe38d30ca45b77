// Pictures mapped to a fitted palette, with dithering that keeps still pixels
// still from frame to frame.
#include "reduce/RxGraph.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rx {
namespace {

// The 8 x 8 Bayer matrix: thresholds 0..63 spread evenly over every block.
constexpr std::uint8_t Bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// The largest error one pixel hands on, in channel steps: more only smears a
// hard edge into its neighbours.
constexpr float ErrorLimit = 40;
// Errors below this (summed over the channels) are the palette's own
// precision: spreading them makes noise in flat areas and costs bytes.
constexpr float QuietError = 7;

std::uint8_t Clamp(float V) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(V), 0L, 255L));
}

} // namespace

void MapToPalette(TNearestEntry& Nearest, int Width, int Height, const std::uint8_t* Rgb,
                  const std::uint8_t* Skip, TDither Dither, int Strength,
                  const TPreviousFrame* Previous, std::uint8_t* Indices, int Slack) {
  if (Width <= 0 || Height <= 0) return;
  const float Share = std::clamp(Strength, 0, 100) / 100.0f;
  const std::size_t W = static_cast<std::size_t>(Width);
  const auto& Palette = Nearest.Palette();
  // Whether the frame before showed the pixel; only then has it an index to keep.
  const auto Shown = [&](std::size_t I) {
    return Previous && Previous->Rgb && Previous->Indices && !(Previous->Skip && Previous->Skip[I]);
  };
  const std::uint8_t* PreviousIndices = Previous ? Previous->Indices : nullptr;
  const auto Still = [&](std::size_t I) {
    const std::uint8_t* Before = Shown(I) ? Previous->Rgb : nullptr;
    return Before && Before[I * 3] == Rgb[I * 3] && Before[I * 3 + 1] == Rgb[I * 3 + 1] &&
           Before[I * 3 + 2] == Rgb[I * 3 + 2];
  };

  // How far the entry is from the pixel's own colour, over the channels.
  const auto Miss = [&](int Index, std::size_t I) {
    const TRGBTriple& P = Palette[static_cast<std::size_t>(Index)];
    return static_cast<float>(std::abs(Rgb[I * 3] - P.Red) + std::abs(Rgb[I * 3 + 1] - P.Green) +
                              std::abs(Rgb[I * 3 + 2] - P.Blue));
  };

  // Whether the pixel's former entry is still about as good as the nearest one.
  const auto CloseEnough = [&](int Plain, std::size_t I) {
    return Slack > 0 && Shown(I) && Miss(PreviousIndices[I], I) <= Miss(Plain, I) + Slack;
  };

  if (Dither != TDither::Diffusion) {
    // About half a step of a 256-colour palette either way, at full strength.
    const float Amplitude = Dither == TDither::Ordered ? 28 * Share : 0;
    for (int Y = 0; Y < Height; ++Y)
      for (int X = 0; X < Width; ++X) {
        const std::size_t I = static_cast<std::size_t>(Y) * W + static_cast<std::size_t>(X);
        if (Skip && Skip[I]) {
          Indices[I] = 0;
        } else if (Still(I)) {
          Indices[I] = PreviousIndices[I];
        } else if (const int Plain = Nearest.Find(Rgb[I * 3], Rgb[I * 3 + 1], Rgb[I * 3 + 2]);
                   CloseEnough(Plain, I)) {
          Indices[I] = PreviousIndices[I];
        } else {
          const float Offset = (Bayer[Y & 7][X & 7] + 0.5f) / 64 - 0.5f;
          const float D = Offset * Amplitude;
          Indices[I] = static_cast<std::uint8_t>(Amplitude == 0 || Miss(Plain, I) < QuietError
                                                     ? Plain
                                                     : Nearest.Find(Clamp(Rgb[I * 3] + D),
                                                                    Clamp(Rgb[I * 3 + 1] + D),
                                                                    Clamp(Rgb[I * 3 + 2] + D)));
        }
      }
    return;
  }

  // Floyd-Steinberg, left to right on even rows and right to left on odd ones,
  // so that errors do not drift one way. Two rows of errors, with a pixel of
  // margin on each side.
  std::vector<float> This((W + 2) * 3), Next((W + 2) * 3);
  for (int Y = 0; Y < Height; ++Y) {
    std::fill(Next.begin(), Next.end(), 0.0f);
    const bool Forward = Y % 2 == 0;
    for (int Step = 0; Step < Width; ++Step) {
      const int X = Forward ? Step : Width - 1 - Step;
      const int Ahead = Forward ? 1 : -1;
      const std::size_t I = static_cast<std::size_t>(Y) * W + static_cast<std::size_t>(X);
      float* Own = &This[(static_cast<std::size_t>(X) + 1) * 3];
      if (Skip && Skip[I]) {
        Indices[I] = 0;
        continue;
      }
      float Want[3];
      for (int C = 0; C < 3; ++C)
        Want[C] = Rgb[I * 3 + C] + std::clamp(Own[C], -ErrorLimit, ErrorLimit);
      // What is handed on: the whole error of a dithered pixel; only its own of a
      // still pixel, whose index is fixed; nothing from a pixel the palette
      // already matches closely.
      int Index;
      bool Spread = true, OwnOnly = false;
      if (Still(I)) {
        Index = PreviousIndices[I];
        OwnOnly = true;
      } else {
        const int Plain = Nearest.Find(Rgb[I * 3], Rgb[I * 3 + 1], Rgb[I * 3 + 2]);
        Spread = Miss(Plain, I) >= QuietError;
        Index = Spread ? Nearest.Find(Clamp(Want[0]), Clamp(Want[1]), Clamp(Want[2])) : Plain;
        if (CloseEnough(Plain, I)) Index = PreviousIndices[I], OwnOnly = true;
      }
      Indices[I] = static_cast<std::uint8_t>(Index);
      if (!Spread) continue;
      const TRGBTriple& Chosen = Palette[static_cast<std::size_t>(Index)];
      const float Got[3] = {static_cast<float>(Chosen.Red), static_cast<float>(Chosen.Green),
                            static_cast<float>(Chosen.Blue)};
      for (int C = 0; C < 3; ++C) {
        const float E = ((OwnOnly ? Rgb[I * 3 + C] : Want[C]) - Got[C]) * Share;
        Own[Ahead * 3 + C] += E * 7 / 16;
        float* Below = &Next[(static_cast<std::size_t>(X) + 1) * 3 + C];
        Below[-Ahead * 3] += E * 3 / 16;
        Below[0] += E * 5 / 16;
        Below[Ahead * 3] += E * 1 / 16;
      }
    }
    std::swap(This, Next);
  }
}

} // namespace rx
