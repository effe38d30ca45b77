// Copying a graphic as the platform's clipboard object does: the clipboard
// emptied, then the format and data the graphic gives placed on it.
#pragma once

#include "platform/graphics/Graphics.h"
#include "platform/ui/Clipboard.h"

#include <gtest/gtest.h>

namespace rx::test {

// Keeps the clipboard open for a scope.
class TOpenClipboard {
public:
  TOpenClipboard() { EXPECT_TRUE(OpenClipboard(0)); }
  ~TOpenClipboard() { CloseClipboard(); }
  TOpenClipboard(const TOpenClipboard&) = delete;
  TOpenClipboard& operator=(const TOpenClipboard&) = delete;
};

inline void CopyToClipboard(TGraphic& Graphic) {
  TOpenClipboard Open;
  EmptyClipboard();
  unsigned Format = 0;
  THandle Data = 0;
  HPALETTE Palette = 0;
  Graphic.SaveToClipboardFormat(Format, Data, Palette);
  if (Data) SetClipboardData(Format, Data);
  if (Palette) DeleteObject(Palette);
}

} // namespace rx::test
