// Small bitmaps for drawing tests, written as rows of colour codes.
#pragma once

#include "platform/graphics/Graphics.h"

#include <map>
#include <string>
#include <vector>

namespace rx::test {

// One letter per pixel: K black, W white, R red, G green, B blue, Y yellow,
// M magenta, C cyan, '.' grey. Unknown letters raise.
inline TColor ColorOfCode(char Code) {
  static const std::map<char, TColor> Colors = {{'K', clBlack},   {'W', clWhite}, {'R', clRed},
                                                {'G', clLime},    {'B', clBlue},  {'Y', clYellow},
                                                {'M', clFuchsia}, {'C', clAqua},  {'.', clGray}};
  return Colors.at(Code);
}

inline char CodeOfColor(TColor Color) {
  for (char Code : std::string("KWRGBYMC."))
    if (ColorOfCode(Code) == Color) return Code;
  return '?';
}

// A bitmap of the given pixel format (pf24bit unless told) painted from rows.
inline void Paint(TBitmap& Bitmap, const std::vector<std::string>& Rows,
                  TPixelFormat Format = TPixelFormat::pf24bit) {
  Bitmap.SetPixelFormat(Format);
  Bitmap.SetWidth(static_cast<int>(Rows.at(0).size()));
  Bitmap.SetHeight(static_cast<int>(Rows.size()));
  for (int Y = 0; Y < static_cast<int>(Rows.size()); ++Y)
    for (int X = 0; X < static_cast<int>(Rows[Y].size()); ++X)
      Bitmap.Canvas()->SetPixels(X, Y, ColorOfCode(Rows[Y][X]));
}

// The canvas's pixels as rows of colour codes ('?' for colours without one).
inline std::vector<std::string> Codes(TCanvas& Canvas, int Width, int Height) {
  std::vector<std::string> Rows;
  for (int Y = 0; Y < Height; ++Y) {
    std::string Row;
    for (int X = 0; X < Width; ++X)
      Row += CodeOfColor(Canvas.Pixels(X, Y));
    Rows.push_back(Row);
  }
  return Rows;
}

inline std::vector<std::string> Codes(TBitmap& Bitmap) {
  return Codes(*Bitmap.Canvas(), Bitmap.Width(), Bitmap.Height());
}

} // namespace rx::test
