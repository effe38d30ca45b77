// Small animations written as rows of colour letters, and composed images read
// back as letters: fixtures of the composition's tests.
#pragma once

#include "gif/RxGIF.h"
#include "platform/ui/Controls.h"
#include "support/GifBuilder.h"

#include <string>
#include <vector>

namespace rx::test {

// The palette of every fixture: the letter's position is the colour index.
inline constexpr const char* Letters = "KRGBYMCW";
inline const std::vector<Rgb> LetterTable = {{0, 0, 0},     {255, 0, 0},    {0, 255, 0},
                                             {0, 0, 255},   {255, 255, 0},  {255, 0, 255},
                                             {0, 255, 255}, {255, 255, 255}};

inline int LetterIndex(char Letter) {
  return static_cast<int>(std::string(Letters).find(Letter));
}
inline TColor LetterColor(char Letter) {
  const Rgb C = LetterTable[static_cast<std::size_t>(LetterIndex(Letter))];
  return static_cast<TColor>(RGB(C.R, C.G, C.B));
}

// A frame: its place, its rows of letters, its disposal method, its
// see-through letter (none: opaque) and its delay in hundredths of a second.
struct FixtureFrame {
  int Left = 0, Top = 0;
  std::vector<std::string> Rows;
  int Disposal = 1;
  char Key = 0;
  int Delay = 0;
};

struct Animation {
  int Width = 0, Height = 0;
  std::vector<FixtureFrame> Frames;
  char Backdrop = 'W';     // the screen's background colour
  bool GlobalTable = true; // without one, frames carry the table and there is no backdrop
};

inline GifBuilder AnimationGif(const Animation& Fixture) {
  GifBuilder Gif;
  Gif.Screen(Fixture.Width, Fixture.Height, Fixture.GlobalTable ? LetterTable : std::vector<Rgb>{},
             LetterIndex(Fixture.Backdrop));
  for (const FixtureFrame& F : Fixture.Frames) {
    const int Packed = (F.Disposal << 2) | (F.Key ? 1 : 0);
    Gif.GraphicControl(Packed, F.Delay, F.Key ? LetterIndex(F.Key) : 0);
    std::vector<int> Indices;
    for (const std::string& Row : F.Rows)
      for (char Letter : Row)
        Indices.push_back(LetterIndex(Letter));
    const int W = F.Rows.empty() ? 0 : static_cast<int>(F.Rows[0].size());
    Gif.Image(F.Left, F.Top, W, static_cast<int>(F.Rows.size()), 3, UncompressedCodes(3, Indices),
              Fixture.GlobalTable ? std::vector<Rgb>{} : LetterTable);
  }
  Gif.Trailer();
  return Gif;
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
