// The clips of the maker benchmark, drawn frame by frame into PNG files:
//
//   make_clips DIR
//
// writes DIR/<clip>/f000.png ... for five kinds of material a GIF maker meets:
// film (true-colour motion, every pixel moving), screencast (text typed into a
// window, a moving pointer), cartoon (flat shapes with smooth edges), sticker
// (a shape on a see-through background with soft edges) and terminal (64
// colours in all, so that a lossless GIF is possible). Everything is computed
// from the frame number alone: the same files on every machine.
#include "tools/PngWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Channels run from 0 to 1 with straight alpha. A defaults to 1, so a colour written with three
// values is opaque.
struct TColorF {
  double R = 0, G = 0, B = 0, A = 1;
};

// Blends alpha along with the colour. T is not clamped, so a caller must keep it within 0..1 or
// the result runs past P or Q.
TColorF Mix(const TColorF& P, const TColorF& Q, double T) {
  return {P.R + (Q.R - P.R) * T, P.G + (Q.G - P.G) * T, P.B + (Q.B - P.B) * T,
          P.A + (Q.A - P.A) * T};
}

std::uint32_t Hash(std::uint32_t X) {
  X ^= X >> 16;
  X *= 0x7feb352dU;
  X ^= X >> 15;
  X *= 0x846ca68bU;
  X ^= X >> 16;
  return X;
}

// A fixed pseudo-random value in 0..1 for a grid point. Negative coordinates wrap when cast to
// unsigned, so the noise carries on across zero.
double Lattice(int X, int Y, std::uint32_t Seed) {
  return Hash(static_cast<std::uint32_t>(X) * 73856093U ^
              static_cast<std::uint32_t>(Y) * 19349663U ^ Seed) /
         4294967295.0;
}

// Smooth value noise, several octaves, in 0..1.
double Noise(double X, double Y, std::uint32_t Seed, int Octaves) {
  double Sum = 0, Weight = 0, Amplitude = 1;
  for (int O = 0; O < Octaves; ++O) {
    // floor, not a plain cast: -0.5 must fall in cell -1 with fraction 0.5, where a cast would
    // give cell 0 and a negative fraction.
    const int X0 = static_cast<int>(std::floor(X)), Y0 = static_cast<int>(std::floor(Y));
    double FX = X - X0, FY = Y - Y0;
    // The curve is flat at both ends of a cell, so neighbouring cells meet without a crease; 0.25
    // becomes about 0.156.
    FX = FX * FX * (3 - 2 * FX);
    FY = FY * FY * (3 - 2 * FY);
    const double Top = Lattice(X0, Y0, Seed) * (1 - FX) + Lattice(X0 + 1, Y0, Seed) * FX;
    const double Bottom = Lattice(X0, Y0 + 1, Seed) * (1 - FX) + Lattice(X0 + 1, Y0 + 1, Seed) * FX;
    Sum += Amplitude * (Top * (1 - FY) + Bottom * FY);
    Weight += Amplitude;
    Amplitude *= 0.5;
    // Slightly more than double, so that away from the origin the cell borders of successive
    // octaves do not line up.
    X *= 2.03;
    Y *= 2.03;
    Seed = Hash(Seed + 1);
  }
  // Dividing by the summed amplitudes (1.75 for three octaves) keeps the result in 0..1. Octaves
  // must be at least 1, or this is 0 / 0.
  return Sum / Weight;
}

using TShader = std::function<TColorF(double X, double Y)>;

// Each pixel averaged over Samples x Samples points, for smooth edges.
std::vector<std::uint8_t> Render(int W, int H, int Samples, const TShader& Shade) {
  std::vector<std::uint8_t> Rgba(static_cast<std::size_t>(W) * H * 4);
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      // Alpha is zeroed explicitly, because the default of 1 would count as an extra opaque
      // sample.
      TColorF Sum{0, 0, 0, 0};
      for (int SY = 0; SY < Samples; ++SY)
        for (int SX = 0; SX < Samples; ++SX) {
          const TColorF C =
              Shade(X + (SX + 0.5) / Samples, Y + (SY + 0.5) / Samples); // straight alpha
          // Colours are weighted by alpha, so see-through samples do not darken an edge. One
          // opaque red sample and three clear ones give full red at alpha 0.25, stored as 64.
          Sum.R += C.R * C.A, Sum.G += C.G * C.A, Sum.B += C.B * C.A, Sum.A += C.A;
        }
      std::uint8_t* P = &Rgba[(static_cast<std::size_t>(Y) * W + X) * 4];
      const double A = Sum.A / (Samples * Samples);
      const auto Byte = [](double V) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(V * 255), 0L, 255L));
      };
      // A fully clear pixel has no colour to recover; the test avoids 0 / 0 and stores zeros.
      P[0] = Byte(A > 0 ? Sum.R / Sum.A : 0);
      P[1] = Byte(A > 0 ? Sum.G / Sum.A : 0);
      P[2] = Byte(A > 0 ? Sum.B / Sum.A : 0);
      P[3] = Byte(A);
    }
  return Rgba;
}

// Rises from 0 at E0 to 1 at E1, flat at both ends. The two must differ, since their distance is
// the divisor.
double Smoothstep(double E0, double E1, double X) {
  const double T = std::clamp((X - E0) / (E1 - E0), 0.0, 1.0);
  return T * T * (3 - 2 * T);
}

// ---------------------------------------------------------------- film

// A landscape under an evening sky, the camera panning and a balloon drifting.
TColorF Film(double X, double Y, int F) {
  // WX is the position in the landscape: whatever is drawn from it slides left by 2.7 pixels a
  // frame.
  const double Pan = F * 2.7, WX = X + Pan;
  // Stays within 152..198, so both sky and ground are in view in the 300-pixel frame and the
  // divisions by Horizon below are sound.
  const double Horizon = 170 + 18 * std::sin(WX / 70.0) + 10 * Noise(WX / 40, 0, 11, 3);
  TColorF C;
  if (Y < Horizon) {
    const double T = Y / Horizon;
    C = Mix({0.16, 0.30, 0.62}, {0.98, 0.70, 0.45}, T * T);
    const double Cloud = Smoothstep(0.55, 0.8, Noise(WX / 60 + F * 0.01, Y / 25, 5, 5));
    C = Mix(C, {1.0, 0.92, 0.88}, Cloud * (1 - T) * 0.9);
    // The sun shifts by only a fifth of the pan, so it seems far behind the hills.
    const double SunX = 300 - Pan * 0.2, SunY = 120;
    const double D = std::hypot(X - SunX, Y - SunY);
    C = Mix(C, {1.0, 0.95, 0.75}, std::exp(-D / 30) * 0.8);
    if (D < 16) C = {1.0, 0.97, 0.85};
  } else {
    const double Depth = (Y - Horizon) / (300 - Horizon + 1);
    const double Grass = Noise(WX / 9, Y / 4, 17, 4);
    C = Mix({0.20, 0.38, 0.16}, {0.45, 0.55, 0.20}, Grass);
    C = Mix(C, {0.10, 0.20, 0.08}, Depth * 0.6);
    // The path leans 1.5 pixels to the right per row down, and its half-width grows from 10 at the
    // horizon towards 40 at the bottom.
    const double Path = std::abs(WX - 260 - (Y - Horizon) * 1.5);
    if (Path < 10 + Depth * 30) C = Mix({0.70, 0.60, 0.45}, {0.55, 0.45, 0.32}, Grass);
  }
  // The balloon: a shaded sphere drifting against the pan.
  const double BX = 120 + F * 3.5, BY = 90 + 8 * std::sin(F / 5.0);
  const double DX = (X - BX) / 24, DY = (Y - BY) / 28;
  if (DX * DX + DY * DY < 1) {
    // Brightest at the upper left, where DX and DY are negative; the centre gets 0.82.
    const double Light = std::clamp(0.4 + 0.6 * (-(DX + DY) * 0.5 + 0.7), 0.0, 1.0);
    C = Mix({0.45, 0.05, 0.08}, {1.0, 0.55, 0.45}, Light);
  }
  if (std::abs(X - BX) < 5 && Y > BY + 28 && Y < BY + 38) C = {0.45, 0.30, 0.15};
  return C;
}

// ---------------------------------------------------------------- screencast

bool GlyphBit(int Code, int X, int Y) {
  // The blank border of the cell is what separates neighbouring letters and lines.
  if (X < 1 || X > 5 || Y < 1 || Y > 8) return false;
  // About three pixels in four are set. Row 8 spills into the number range of the next code, but
  // only into its row 0, which is rejected above, so no two glyph pixels share a key.
  return (Hash(static_cast<std::uint32_t>(Code * 64 + Y * 8 + X)) & 3) != 0;
}

// A window with code typed into it and the pointer moving over the desktop.
TColorF Screencast(double X, double Y, int F) {
  const int PX = static_cast<int>(X), PY = static_cast<int>(Y);
  TColorF C = Mix({0.18, 0.24, 0.34}, {0.26, 0.32, 0.44}, Y / 320); // desktop
  const bool InWindow = X >= 30 && X < 450 && Y >= 24 && Y < 300;
  if (InWindow) {
    if (Y < 46) {
      C = Mix({0.86, 0.87, 0.90}, {0.76, 0.78, 0.82}, (Y - 24) / 22); // title bar
      for (int B = 0; B < 3; ++B)
        if (std::hypot(X - (46 + B * 18), Y - 35) < 6)
          C = std::array<TColorF, 3>{
              {{0.93, 0.33, 0.31}, {0.96, 0.75, 0.23}, {0.33, 0.77, 0.30}}}[B];
    } else {
      C = {0.99, 0.99, 0.98};
      if (X < 70) C = {0.93, 0.94, 0.95}; // line numbers
      const int Line = (PY - 52) / 14, Column = (PX - 76) / 7;
      const int Typed = F * 5; // characters typed so far
      const int LineLength = 20 + static_cast<int>(Hash(static_cast<std::uint32_t>(Line)) % 30);
      int Before = 0;
      for (int L = 0; L < Line; ++L)
        Before += 20 + static_cast<int>(Hash(static_cast<std::uint32_t>(L)) % 30);
      if (PY >= 52 && Line < 17 && PX >= 76 && Column < LineLength && Before + Column < Typed) {
        const int Indent = static_cast<int>(Hash(static_cast<std::uint32_t>(Line + 99)) % 3) * 2;
        const int Code =
            static_cast<int>(Hash(static_cast<std::uint32_t>(Line * 97 + Column)) % 80);
        const bool Space = Code < 12 || Column < Indent;
        // Runs of six columns share one ink, like coloured words in an editor.
        const int Kind =
            static_cast<int>(Hash(static_cast<std::uint32_t>(Line * 13 + Column / 6)) % 4);
        const TColorF Ink = std::array<TColorF, 4>{
            {{0.10, 0.10, 0.12}, {0.12, 0.35, 0.70}, {0.60, 0.15, 0.45}, {0.15, 0.50, 0.20}}}[Kind];
        // The 14-pixel line is squeezed into 10 glyph rows, of which GlyphBit leaves the first and
        // last blank.
        const double GX = (X - 76 - Column * 7), GY = (Y - 52 - Line * 14) * 10.0 / 14;
        if (!Space && GlyphBit(Code, static_cast<int>(GX), static_cast<int>(GY))) C = Ink;
      }
      if (PX >= 36 && PX < 64 && PY >= 52 && (PY - 52) / 14 < 17 && (PY - 52) % 14 >= 3 &&
          (PY - 52) % 14 < 10 && ((PX - 36) % 7) < 4 && (PX - 36) / 7 < 2)
        C = {0.60, 0.62, 0.66};
    }
  }
  // The pointer: an arrow with a dark outline, gliding along a curve.
  const double CX = 240 + 170 * std::sin(F / 9.0), CY = 160 + 110 * std::sin(F / 6.0 + 1);
  const double U = X - CX, V = Y - CY;
  // The tip is at U = V = 0 and each row is 0.62 pixels wider than the one above.
  if (V >= 0 && V < 18 && U >= 0 && U <= V * 0.62) {
    const bool Edge = U < 1.2 || U > V * 0.62 - 1.2 || V > 16.8;
    C = Edge ? TColorF{0, 0, 0} : TColorF{1, 1, 1};
  }
  return C;
}

// ---------------------------------------------------------------- cartoon

// Flat shapes: hills, a sun, two bouncing balls and a turning star.
TColorF Cartoon(double X, double Y, int F) {
  // Shapes are painted back to front: each later test that matches overwrites the colour so far.
  TColorF C =
      Y < 150 + 20 * std::sin(X / 50) ? TColorF{0.55, 0.80, 0.95} : TColorF{0.40, 0.72, 0.30};
  if (Y > 200 + 10 * std::sin(X / 30 + 2)) C = {0.30, 0.58, 0.22};
  if (std::hypot(X - 270, Y - 45) < 26) C = {1.0, 0.85, 0.20};
  // The absolute sine gives a smooth top at 70 and a sharp turn at 180, as a bounce has.
  const double B1X = 40 + F * 7, B1Y = 180 - std::abs(std::sin(F / 4.0)) * 110;
  if (std::hypot(X - B1X, Y - B1Y) < 18) C = {0.90, 0.20, 0.25};
  if (std::hypot(X - B1X + 5, Y - B1Y + 6) < 5) C = {1.0, 0.75, 0.78};
  const double B2X = 280 - F * 5, B2Y = 200 - std::abs(std::sin(F / 3.0 + 1)) * 80;
  if (std::hypot(X - B2X, Y - B2Y) < 12) C = {0.25, 0.30, 0.85};
  // A five-pointed star turning about its centre.
  const double SX = X - 160, SY = Y - 90, Angle = std::atan2(SY, SX) + F * 0.12;
  // The radius swings between 38 at the points and 11 in the notches, five times a turn.
  const double Radius = 30 * (0.55 + 0.45 * std::cos(5 * Angle)) + 8;
  if (std::hypot(SX, SY) < Radius) C = {0.98, 0.60, 0.10};
  if (std::hypot(SX, SY) < Radius - 4) C = {1.0, 0.78, 0.25};
  return C;
}

// ---------------------------------------------------------------- sticker

// A shaded face on nothing, bouncing and squashing, with a soft shadow.
TColorF Sticker(double X, double Y, int F) {
  // One bounce takes 12 frames, so the 24 frames of the clip hold two and loop without a jump.
  const double Bounce = std::abs(std::sin(F * 3.14159 / 12)), CY = 110 - 40 * Bounce;
  // The width grows as the height shrinks, so the area stays the same: 55.2 by 41.7 on landing, 48
  // by 48 at the top.
  const double Squash = 1 + 0.15 * (1 - Bounce), RX = 48 * Squash, RY = 48 / Squash;
  const double DX = (X - 100) / RX, DY = (Y - CY) / RY;
  const double D = DX * DX + DY * DY;
  if (D < 1) {
    const double Light = std::clamp(0.55 - 0.5 * (DX * 0.6 + DY * 0.8) - 0.2 * D, 0.0, 1.0);
    TColorF C = Mix({0.90, 0.55, 0.05}, {1.0, 0.95, 0.55}, Light);
    for (int Eye = -1; Eye <= 1; Eye += 2)
      if (std::hypot((X - 100 - Eye * 16 * Squash) / Squash, (Y - CY + 12) * Squash) < 6)
        C = {0.15, 0.10, 0.05};
    const double MX = (X - 100) / Squash, MY = (Y - CY - 8) * Squash;
    // The mouth is the crescent inside one circle and outside a larger one centred 8 higher; in
    // the middle it spans 16 to 22.
    if (MY > 0 && std::hypot(MX, MY) < 22 && std::hypot(MX, MY + 8) > 24) C = {0.55, 0.15, 0.10};
    return C;
  }
  // As the face rises, the shadow widens from 44 to 54 and its centre fades from 0.45 to 0.225.
  const double Shadow = std::hypot((X - 100) / (44 + 10 * Bounce), (Y - 172) / 7);
  if (Shadow < 1) return {0, 0, 0, 0.45 * (1 - Shadow) * (1 - 0.5 * Bounce)};
  return {0, 0, 0, 0};
}

// ---------------------------------------------------------------- terminal

// A scrolling terminal in 64 colours (4 levels a channel), no smoothing.
TColorF Terminal(double X, double Y, int F) {
  const int PX = static_cast<int>(X), PY = static_cast<int>(Y);
  // These give 59 columns and 21 rows. The sizes repeat the terminal's entry in Clips and must
  // change with it.
  const int Cols = 472 / 8, Rows = 298 / 14;
  const int Col = PX / 8, Row = PY / 14;
  const int Line = Row + F / 3; // scrolls a line every three frames
  const auto Level = [](std::uint32_t V) { return (V & 3) / 3.0; };
  TColorF C{0, 0, 0};
  // Hashing the line's number, not its row on screen, keeps the text unchanged as it scrolls up.
  const std::uint32_t LineHash = Hash(static_cast<std::uint32_t>(Line) * 7919U);
  const int Length = static_cast<int>(LineHash % Cols);
  const bool Last = Row == Rows - 1;
  if (Col < Length && Row < Rows && !Last) {
    const std::uint32_t Word = Hash(LineHash + static_cast<std::uint32_t>(Col / 5));
    const int Code = static_cast<int>(Hash(LineHash ^ static_cast<std::uint32_t>(Col)) % 90);
    if (Code >= 10 && GlyphBit(Code, PX % 8, (PY % 14) - 2))
      C = {Level(Word), Level(Word >> 2), Level(Word >> 4)};
    // Text too dark to read on black turns white. The glyph is tested again because background
    // pixels are dark too and must stay black.
    if (C.R + C.G + C.B < 0.4 && Code >= 10 && GlyphBit(Code, PX % 8, (PY % 14) - 2)) C = {1, 1, 1};
  }
  // Moves two columns a frame and shows for two frames out of four; the line below fills with text
  // up to it and starts afresh on wrapping.
  if (Last && Col == (F * 2) % Cols && (F / 2) % 2 == 0) C = {0.67, 0.67, 0.67}; // cursor
  if (Last && Col < (F * 2) % Cols && GlyphBit(Col * 7 + 3, PX % 8, (PY % 14) - 2))
    C = {0.33, 1, 0.33};
  return C;
}

struct TClip {
  const char* Name;
  // Samples counts points along one side of a pixel, so 4 means 16 calls of Shade per pixel.
  int Width, Height, Frames, Samples;
  TColorF (*Shade)(double, double, int);
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_clips DIR\n";
    return 1;
  }
  const TClip Clips[] = {
      {"film", 400, 300, 30, 2, Film},         {"screencast", 480, 320, 40, 2, Screencast},
      {"cartoon", 320, 240, 30, 4, Cartoon},   {"sticker", 200, 200, 24, 4, Sticker},
      {"terminal", 472, 298, 40, 1, Terminal},
  };
  try {
    for (const TClip& Clip : Clips) {
      const fs::path Dir = fs::path(argv[1]) / Clip.Name;
      fs::create_directories(Dir);
      for (int F = 0; F < Clip.Frames; ++F) {
        char Name[32];
        std::snprintf(Name, sizeof Name, "f%03d.png", F);
        rx::tools::WritePng((Dir / Name).string(), Clip.Width, Clip.Height,
                            Render(Clip.Width, Clip.Height, Clip.Samples,
                                   [&](double X, double Y) { return Clip.Shade(X, Y, F); }));
      }
    }
  } catch (const std::exception& Error) {
    std::cerr << "make_clips: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
