// The generated animations of the differential tests: one property varied at a
// time over a three-frame animation on a 6 x 5 screen (a full frame, then two
// overlapping patches), written byte by byte so that rasters can take forms
// our writer never makes.
#pragma once

#include "support/GifBuilder.h"

#include <string>
#include <vector>

namespace rx::test {

struct MatrixGif {
  std::string Name;
  Bytes Data;
};

// Distinct colours for a table of Size entries; a 2-entry table is black and
// white, the commonest one.
inline std::vector<Rgb> MatrixTable(int Size) {
  if (Size == 2) return {{0, 0, 0}, {255, 255, 255}};
  std::vector<Rgb> Table;
  for (int I = 0; I < Size; ++I)
    Table.push_back({static_cast<std::uint8_t>(I * 255 / (Size - 1)),
                     static_cast<std::uint8_t>((I * 97) % 256),
                     static_cast<std::uint8_t>(255 - I)});
  return Table;
}

struct MatrixFrame {
  int Left, Top, Width, Height;
};

struct MatrixSpec {
  std::string Name;
  int TableSize = 16;
  bool Local = false;
  int Transparent = -1; // index, or -1 for none
  // An opaque entry given the transparent entry's colour.
  int SameColorAs = -1;
  int Disposals[3] = {1, 1, 1};
  std::vector<MatrixFrame> Frames = {{0, 0, 6, 5}, {1, 1, 3, 2}, {2, 1, 3, 3}};
  bool Interlaced = false;
  // 0: a clear code before every pixel; 1: compressed with a leading clear
  // code; 2: compressed without it.
  int Raster = 1;
  int ScreenWidth = 6, ScreenHeight = 5;
};

inline int MinCodeSize(int TableSize) {
  int Bits = 2;
  while ((1 << Bits) < TableSize)
    ++Bits;
  return Bits;
}

// Frame F's pixels: every third one the transparent index (when there is
// one), the others spread over the table.
inline std::vector<int> MatrixPixels(const MatrixSpec& S, int F) {
  const MatrixFrame& R = S.Frames[static_cast<std::size_t>(F)];
  std::vector<int> Indices;
  for (int Y = 0; Y < R.Height; ++Y)
    for (int X = 0; X < R.Width; ++X) {
      // A hash rather than a pattern, so that large frames fill the code table.
      std::uint32_t Hash = static_cast<std::uint32_t>(X) * 2654435761u +
                           static_cast<std::uint32_t>(Y) * 40503u +
                           static_cast<std::uint32_t>(F) * 97u;
      Hash ^= Hash >> 13;
      int Index = static_cast<int>(Hash % static_cast<std::uint32_t>(S.TableSize));
      if (S.Transparent >= 0 && (X + Y + F) % 3 == 0) Index = S.Transparent;
      if (S.SameColorAs >= 0 && (X + Y + F) % 3 == 1) Index = S.SameColorAs;
      Indices.push_back(Index);
    }
  return Indices;
}

// Rows in the order of the four interlace passes.
inline std::vector<int> InterlaceRows(const std::vector<int>& Indices, int Width, int Height) {
  std::vector<int> Out;
  const int Starts[4] = {0, 4, 2, 1}, Steps[4] = {8, 8, 4, 2};
  for (int Pass = 0; Pass < 4; ++Pass)
    for (int Y = Starts[Pass]; Y < Height; Y += Steps[Pass])
      Out.insert(Out.end(), Indices.begin() + Y * Width, Indices.begin() + (Y + 1) * Width);
  return Out;
}

inline Bytes MatrixBytes(const MatrixSpec& S) {
  std::vector<Rgb> Table = MatrixTable(S.TableSize);
  if (S.SameColorAs >= 0)
    Table[static_cast<std::size_t>(S.SameColorAs)] = Table[static_cast<std::size_t>(S.Transparent)];
  const int CodeSize = MinCodeSize(S.TableSize);
  GifBuilder Gif;
  Gif.Screen(S.ScreenWidth, S.ScreenHeight, S.Local ? std::vector<Rgb>{} : Table, 1).Loop(0);
  for (int F = 0; F < static_cast<int>(S.Frames.size()); ++F) {
    const MatrixFrame& R = S.Frames[static_cast<std::size_t>(F)];
    const int Disposal = S.Disposals[F];
    Gif.GraphicControl(Disposal << 2 | (S.Transparent >= 0 ? 1 : 0), 10,
                       S.Transparent >= 0 ? S.Transparent : 0);
    std::vector<int> Pixels = MatrixPixels(S, F);
    if (S.Interlaced) Pixels = InterlaceRows(Pixels, R.Width, R.Height);
    const Bytes Codes = S.Raster == 0 ? UncompressedCodes(CodeSize, Pixels)
                                      : LzwCodes(CodeSize, Pixels, S.Raster == 1);
    Gif.Image(R.Left, R.Top, R.Width, R.Height, CodeSize, Codes,
              S.Local ? Table : std::vector<Rgb>{}, S.Interlaced);
  }
  Gif.Trailer();
  return Gif.Data();
}

inline std::vector<MatrixGif> MatrixGifs() {
  std::vector<MatrixSpec> Specs;
  // Table sizes, global and local, with the transparent index at the first,
  // a middle and the last entry, and without one.
  for (int Size : {2, 4, 16, 256})
    for (bool Local : {false, true})
      for (int Where = 0; Where < 4; ++Where) {
        MatrixSpec S;
        S.TableSize = Size;
        S.Local = Local;
        const int Keys[4] = {0, Size / 2, Size - 1, -1};
        S.Transparent = Keys[Where];
        const char* WhereName[4] = {"first", "middle", "last", "none"};
        S.Name = "table" + std::to_string(Size) + (Local ? "-local" : "-global") + "-key-" +
                 WhereName[Where];
        Specs.push_back(S);
      }
  // An opaque entry with the transparent entry's colour.
  for (int Size : {2, 4, 16}) {
    MatrixSpec S;
    S.Name = "same-colour-as-key-table" + std::to_string(Size);
    S.TableSize = Size;
    S.Transparent = Size - 1;
    S.SameColorAs = 0;
    Specs.push_back(S);
  }
  // Each disposal on the first, a middle and the last frame, over keyed and
  // over opaque frames.
  for (bool Keyed : {true, false})
    for (int Disposal : {0, 1, 2, 3, 5})
      for (int Frame = 0; Frame < 3; ++Frame) {
        MatrixSpec S;
        S.Transparent = Keyed ? 4 : -1;
        S.Disposals[Frame] = Disposal;
        const char* FrameName[3] = {"first", "middle", "last"};
        S.Name = std::string("disposal") + std::to_string(Disposal) + "-" + FrameName[Frame] +
                 (Keyed ? "-keyed" : "-opaque");
        Specs.push_back(S);
      }
  // A reserved disposal before a frame restored to previous, so that the
  // next frame is rebuilt over it.
  {
    MatrixSpec S;
    S.Name = "disposal5-before-disposal3-keyed";
    S.Transparent = 4;
    S.Disposals[0] = 5;
    S.Disposals[1] = 3;
    Specs.push_back(S);
  }
  // Frames reaching past the screen: a patch over its corner, and a first
  // frame larger than the screen.
  {
    MatrixSpec S;
    S.Name = "past-screen-patch";
    S.Transparent = 4;
    S.Frames = {{0, 0, 6, 5}, {4, 3, 4, 4}, {2, 1, 3, 3}};
    Specs.push_back(S);
    S.Name = "past-screen-first";
    S.Frames = {{0, 0, 8, 7}, {1, 1, 3, 2}, {5, 4, 3, 3}};
    Specs.push_back(S);
  }
  // Interlaced frames of heights that reach every pass.
  for (bool Local : {false, true}) {
    MatrixSpec S;
    S.Name = std::string("interlaced") + (Local ? "-local" : "-global");
    S.Local = Local;
    S.Interlaced = true;
    S.Transparent = 2;
    S.ScreenWidth = 7;
    S.ScreenHeight = 11;
    S.Frames = {{0, 0, 7, 11}, {1, 1, 3, 9}, {2, 3, 4, 5}};
    Specs.push_back(S);
  }
  // Rasters: a clear code before every pixel, compressed with and without a
  // leading clear code, and frames large enough to fill the code table (a
  // clear code then follows right at the full table).
  for (int Raster : {0, 1, 2}) {
    const char* RasterName[3] = {"clear-every-pixel", "leading-clear", "no-leading-clear"};
    for (int Size : {4, 256}) {
      MatrixSpec S;
      S.Name = std::string("raster-") + RasterName[Raster] + "-table" + std::to_string(Size);
      S.TableSize = Size;
      S.Raster = Raster;
      S.Transparent = 1;
      Specs.push_back(S);
    }
  }
  for (int Raster : {1, 2}) {
    MatrixSpec S;
    S.Name = std::string("raster-full-table") + (Raster == 2 ? "-no-leading-clear" : "");
    S.TableSize = 256;
    S.Raster = Raster;
    S.ScreenWidth = 96;
    S.ScreenHeight = 64;
    S.Frames = {{0, 0, 96, 64}, {5, 3, 80, 60}, {2, 1, 3, 3}};
    Specs.push_back(S);
  }
  // Frames large enough to be decoded in their bitmap's own memory, with
  // padded and unpadded rows, in both row orders.
  for (bool Interlaced : {false, true}) {
    MatrixSpec S;
    S.Name = std::string("large-frames") + (Interlaced ? "-interlaced" : "");
    S.TableSize = 256;
    S.Transparent = 1;
    S.Interlaced = Interlaced;
    S.ScreenWidth = 291;
    S.ScreenHeight = 260;
    S.Frames = {{0, 0, 291, 233}, {4, 2, 256, 256}, {2, 1, 3, 3}};
    Specs.push_back(S);
  }

  std::vector<MatrixGif> Gifs;
  for (const MatrixSpec& S : Specs)
    Gifs.push_back({S.Name, MatrixBytes(S)});
  return Gifs;
}

} // namespace rx::test
