// Reduction to fixed palettes: 6x6x6 and 7x8x4 levels, grey, channel diagonal.
#include "reduce/reduce_internal.h"

#include <algorithm>

namespace rx {

using reduce::MapPixels;

namespace {

// Every byte of the table, reserved ones included, starts at Value.
void FillTable(RGBQUAD* Table, std::uint8_t Value) {
  std::fill(Table, Table + 256, RGBQUAD{Value, Value, Value, Value});
}

} // namespace

// Maps each channel on its own to the nearest of six levels, so the three level numbers form a
// base-6 index into 216 colours.
void ReduceLevels666(const BITMAPINFOHEADER& Header, const std::uint8_t* Source,
                     std::uint8_t* Destination, RGBQUAD* Table) {
  // Must precede the loop, since it overwrites all 256 entries; 216 to 255 keep the 128 filler and
  // no pixel maps to them.
  FillTable(Table, 128);
  for (int R = 0; R < 6; ++R)
    for (int G = 0; G < 6; ++G)
      for (int B = 0; B < 6; ++B)
        Table[36 * R + 6 * G + B] = {Levels6[B], Levels6[G], Levels6[R], 0};
  const auto& N6 = LevelLookup().N6;
  MapPixels(Header, Source, Destination,
            [&](int, int, std::uint8_t R, std::uint8_t G, std::uint8_t B) {
              // Has to match the order the table was filled in: level numbers 5, 2, 1 give 180 +
              // 12 + 1 = 193.
              return 36 * N6[R] + 6 * N6[G] + N6[B];
            });
}

void ReduceLevels784(const BITMAPINFOHEADER& Header, const std::uint8_t* Source,
                     std::uint8_t* Destination, RGBQUAD* Table) {
  FillTable(Table, 128);
  for (int R = 0; R < 7; ++R)
    for (int G = 0; G < 8; ++G)
      for (int B = 0; B < 4; ++B)
        Table[32 * R + 4 * G + B] = {Levels4[B], Levels8[G], Levels7[R], 0};
  const TLevelLookup& L = LevelLookup();
  MapPixels(Header, Source, Destination,
            [&](int, int, std::uint8_t R, std::uint8_t G, std::uint8_t B) {
              // The largest index is 32 * 6 + 4 * 7 + 3 = 223, so entries 224 to 255 stay filler.
              return 32 * L.N7[R] + 4 * L.N8[G] + L.N4[B];
            });
}

void ReduceGrey(const BITMAPINFOHEADER& Header, const std::uint8_t* Source,
                std::uint8_t* Destination, RGBQUAD* Table) {
  for (int i = 0; i < 256; ++i) {
    const auto Grey = static_cast<std::uint8_t>(i);
    Table[i] = {Grey, Grey, Grey, 0};
  }
  MapPixels(Header, Source, Destination,
            [](int, int, std::uint8_t R, std::uint8_t G, std::uint8_t B) {
              // The weights add up to 256, so white gives exactly 255 and the index, which is also
              // the grey value, fits a byte.
              return (77 * R + 150 * G + 29 * B) / 256;
            });
}

void ReduceChannelDiagonal(const BITMAPINFOHEADER& Header, const std::uint8_t* Source,
                           std::uint8_t* Destination, RGBQUAD* Table) {
  // Entries 192 to 255 are not set below and stay black.
  FillTable(Table, 0);
  for (int i = 0; i < 64; ++i) {
    const auto Step = static_cast<std::uint8_t>(4 * i);
    Table[i] = {0, 0, Step, 0};
    Table[64 + i] = {0, Step, 0, 0};
    Table[128 + i] = {Step, 0, 0, 0};
  }
  MapPixels(Header, Source, Destination,
            [](int X, int Y, std::uint8_t R, std::uint8_t G, std::uint8_t B) {
              // Widened: a column plus a row may pass the range of int.
              switch ((static_cast<long long>(X) + Y) % 3) {
              // Each pixel keeps one channel, picked by its diagonal: red 200 gives entry 50,
              // whose red is 4 * 50 = 200; 203 lands there too.
              case 0:
                return R / 4;
              case 1:
                return 64 + G / 4;
              default:
                return 128 + B / 4;
              }
            });
}

} // namespace rx
