// Small animations written as rows of colour letters, and composed images read
// back as letters: fixtures of the composition's tests.
#pragma once

#include "gif/RxGIF.h"
#include "platform/ui/Controls.h"
#include "support/LetterFixtures.h"

#include <string>
#include <vector>

namespace rx::test {

inline TColor LetterColor(char Letter) {
  const Rgb C = LetterTable[static_cast<std::size_t>(LetterIndex(Letter))];
  return static_cast<TColor>(RGB(C.R, C.G, C.B));
}

// Loads the animation into a picture as LoadFromStream does.
inline void LoadAnimation(TGIFImage& Image, const Animation& Fixture) {
  TMemoryStream Stream;
  AnimationGif(Fixture).WriteTo(Stream);
  Image.LoadFromStream(Stream);
}

// A colour as a letter; '?' for colours that are no fixture's.
inline char ColorLetter(TColor Color) {
  for (const char* L = Letters; *L; ++L)
    if (LetterColor(*L) == static_cast<TColor>(ColorToRGB(Color) & 0xFFFFFF)) return *L;
  return '?';
}

// The rows of a bitmap as letters.
inline std::vector<std::string> BitmapLetters(TBitmap& Bitmap) {
  std::vector<std::string> Rows;
  TCanvas& Canvas = *Bitmap.Canvas();
  const TCanvasLock Lock(Canvas);
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    std::string Row;
    for (int X = 0; X < Bitmap.Width(); ++X)
      Row += ColorLetter(Canvas.Pixels(X, Y));
    Rows.push_back(Row);
  }
  return Rows;
}

} // namespace rx::test
