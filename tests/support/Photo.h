// 24-bit pictures held as device-independent rows, a photograph-like picture to
// reduce, and the peak signal-to-noise ratio of a reduced picture.
#pragma once

#include "platform/graphics/Gdi.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

namespace rx::test {

struct TRgb {
  std::uint8_t R, G, B;
  friend bool operator==(const TRgb&, const TRgb&) = default;
  friend void PrintTo(const TRgb& C, std::ostream* Out) {
    *Out << '(' << int{C.R} << ", " << int{C.G} << ", " << int{C.B} << ')';
  }
};

// Bottom-up rows of blue, green, red, each padded to 4 bytes.
class TPicture24 {
public:
  TPicture24(int Width, int Height)
      : FWidth(Width), FHeight(Height),
        FRows(static_cast<std::size_t>(BytesPerScanline(Width, 24) * Height)) {}

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  BITMAPINFOHEADER Header() const {
    BITMAPINFOHEADER H;
    H.biWidth = FWidth;
    H.biHeight = FHeight;
    H.biBitCount = 24;
    return H;
  }
  std::uint8_t* Rows() { return FRows.data(); }
  const std::uint8_t* Rows() const { return FRows.data(); }
  std::size_t SizeBytes() const { return FRows.size(); }

  // Y counts from the top of the picture.
  void Set(int X, int Y, TRgb C) {
    std::uint8_t* P = FRows.data() + Offset(X, Y);
    P[0] = C.B;
    P[1] = C.G;
    P[2] = C.R;
  }
  TRgb Get(int X, int Y) const {
    const std::uint8_t* P = FRows.data() + Offset(X, Y);
    return {P[2], P[1], P[0]};
  }
  void Fill(TRgb C) {
    for (int Y = 0; Y < FHeight; ++Y)
      for (int X = 0; X < FWidth; ++X)
        Set(X, Y, C);
  }

private:
  std::size_t Offset(int X, int Y) const {
    const auto Stride = static_cast<std::size_t>(BytesPerScanline(FWidth, 24));
    return static_cast<std::size_t>(FHeight - 1 - Y) * Stride + 3 * static_cast<std::size_t>(X);
  }

  int FWidth, FHeight;
  std::vector<std::uint8_t> FRows;
};

// A landscape-like picture: a sky and a ground in smooth gradients, a soft sun,
// a shaded ball, a house with windows, and a little noise everywhere, so that it
// holds many thousands of colours as a photograph does. The same size gives the
// same picture.
inline TPicture24 SyntheticPhoto(int Width, int Height) {
  TPicture24 P(Width, Height);
  std::uint32_t Seed = 12345;
  const auto Noise = [&Seed] {
    Seed = Seed * 1664525u + 1013904223u;
    return static_cast<int>((Seed >> 24) % 13) - 6;
  };
  const auto Clamp = [](double V) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(V)), 0, 255));
  };
  const double W = Width, H = Height;
  for (int Y = 0; Y < Height; ++Y) {
    for (int X = 0; X < Width; ++X) {
      const double U = X / W, V = Y / H;
      double R, G, B;
      const double Horizon = 0.55 + 0.05 * std::sin(U * 6.0);
      if (V < Horizon) {
        const double T = V / Horizon; // sky: deep blue above, pale near the horizon
        R = 40 + 170 * T;
        G = 90 + 140 * T;
        B = 200 + 45 * T;
        const double SunDistance = std::hypot(U - 0.75, V - 0.2) * W;
        const double Glow = std::exp(-SunDistance * SunDistance / (0.02 * W * W));
        R += 120 * Glow;
        G += 90 * Glow;
        B -= 60 * Glow;
        if (SunDistance < 0.07 * W) R = 255, G = 230, B = 120;
      } else {
        const double T = (V - Horizon) / (1 - Horizon); // ground: green to brown
        R = 60 + 90 * T + 20 * std::sin(U * 40 + V * 10);
        G = 140 - 50 * T + 15 * std::sin(U * 25);
        B = 40 + 20 * T;
      }
      const double BallDistance = std::hypot(U - 0.3, V - 0.7) * W;
      if (BallDistance < 0.14 * W) {
        // A lit red ball: brighter towards its upper left.
        const double Light = 1.0 - std::hypot(U - 0.26, V - 0.65) * W / (0.28 * W);
        R = 90 + 165 * Light;
        G = 20 + 60 * Light * Light;
        B = 25 + 50 * Light * Light;
      }
      if (U > 0.55 && U < 0.85 && V > 0.45 && V < 0.8) {
        const double Shade = 0.8 + 0.2 * (U - 0.55) / 0.3;
        R = 200 * Shade, G = 190 * Shade, B = 170 * Shade;
        const bool Window = std::fmod((U - 0.55) * 20, 2.0) > 1.0 && std::fmod(V * 20, 2.0) > 1.0;
        if (Window) R = 40, G = 60 + 60 * U, B = 110;
      }
      P.Set(X, Y, {Clamp(R + Noise()), Clamp(G + Noise()), Clamp(B + Noise())});
    }
  }
  return P;
}

// Peak signal-to-noise ratio (dB) of an 8-bit picture with its colour table
// against the 24-bit original; both bottom-up with padded rows.
inline double PeakSignalToNoise(const TPicture24& Original, const std::uint8_t* Indices,
                                const RGBQUAD* Table) {
  const auto Stride = static_cast<std::size_t>(BytesPerScanline(Original.Width(), 8));
  double Sum = 0;
  for (int Y = 0; Y < Original.Height(); ++Y)
    for (int X = 0; X < Original.Width(); ++X) {
      const TRgb C = Original.Get(X, Y);
      const RGBQUAD& Q =
          Table[Indices[static_cast<std::size_t>(Original.Height() - 1 - Y) * Stride +
                        static_cast<std::size_t>(X)]];
      const double DR = C.R - Q.rgbRed, DG = C.G - Q.rgbGreen, DB = C.B - Q.rgbBlue;
      Sum += DR * DR + DG * DG + DB * DB;
    }
  const double Mean = Sum / (3.0 * Original.Width() * Original.Height());
  return Mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / Mean);
}

} // namespace rx::test
