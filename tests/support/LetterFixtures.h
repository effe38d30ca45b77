// Small animations written as rows of colour letters, as GIF bytes, with
// nothing but the platform's core beneath them: fixtures of the composition's
// tests at every level.
#pragma once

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

// The disposal methods' cases, shared by the composer's and the control's
// tests: a 4 x 1 picture on backdrop Y whose frame 2 is composed after frames 0
// and 1, once by stepping 0, 1, 2 with a mark M at the last pixel of frame 1's
// image (which frame 2 leaves alone: the mark survives a step only), and once
// by rebuilding.
struct DisposalCase {
  const char* Name;
  int FirstDisposal;  // frame 0, the whole screen
  int SecondDisposal; // frame 1, a patch
  const char* Stepped;
  const char* Rebuilt;
};

inline Animation DisposalAnimation(const DisposalCase& Case) {
  return {4,
          1,
          {{0, 0, {"RRRR"}, Case.FirstDisposal},
           {1, 0, {"GG"}, Case.SecondDisposal},
           {2, 0, {"B"}, 1, 'K'}},
          'Y'};
}

inline const std::vector<DisposalCase> DisposalCases = {
    {"MethodZero", 1, 0, "RGBM", "RGBR"},
    {"LeaveInPlace", 1, 1, "RGBM", "RGBR"},
    {"RestoreToBackground", 1, 2, "RYBM", "RYBR"},
    // Stepping puts back what lay under frame 1 only.
    {"RestoreToPrevious", 1, 3, "RRBM", "RRBR"},
    // Kept when stepping, skipped when rebuilding.
    {"Reserved", 1, 5, "RGBM", "RRBR"},
    // Cleared after display: stepping fills it, the rebuild starts there and
    // its fill covers it already.
    {"StartingFrameToBackground", 2, 1, "YGBM", "YGBY"}};

} // namespace rx::test
