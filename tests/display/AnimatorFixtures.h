// The animation control's tests: the letter animations, and window surfaces
// read back as letters.
#pragma once

#include "display/GIFCtrl.h"
#include "support/Headless.h"
#include "support/LetterAnimation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rx::test {

// A rectangle of a window's surface as letters.
inline std::vector<std::string> SurfaceLetters(HWND Window, TRect R) {
  std::vector<std::string> Rows;
  for (int Y = R.Top; Y < R.Bottom; ++Y) {
    std::string Row;
    for (int X = R.Left; X < R.Right; ++X)
      Row += ColorLetter(SurfacePixel(Window, X, Y));
    Rows.push_back(Row);
  }
  return Rows;
}

} // namespace rx::test
