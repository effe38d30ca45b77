// Two-colour cursors and the window icon.
#include "platform/x11/x11_internal.h"

#include <array>

namespace rx::x11 {

namespace {

// Turns 32 x 32 bit planes into X cursors, assigns and frees them, and publishes a window's icon
// as a property. A cursor's planes are first flipped to Xlib's bit order, then sent as two bitmaps
// from which the server builds the cursor. New cursors are recorded in the connection's Cursors
// set, and a nonzero id is used or freed only while it is in that set. Once the connection is
// lost, no requests are sent.
constexpr int CursorSide = 32;
constexpr int CursorBytes = CursorSide * CursorSide / 8;
constexpr int MaxIconSide = 128; // keeps _NET_WM_ICON inside one plain request

// Bitmap data for Xlib takes the leftmost pixel in the least significant bit.
std::array<char, CursorBytes> LeastBitFirst(const std::uint8_t* Rows) {
  std::array<char, CursorBytes> Out{};
  for (int I = 0; I < CursorBytes; ++I) {
    unsigned V = Rows[I], R = 0;
    // Mirrors the byte: bit 7 moves to bit 0, bit 6 to bit 1 and so on, so 0xC1 becomes 0x83.
    for (int Bit = 0; Bit < 8; ++Bit)
      R |= ((V >> Bit) & 1u) << (7 - Bit);
    Out[static_cast<std::size_t>(I)] = static_cast<char>(R);
  }
  return Out;
}

} // namespace

CursorId Display::CreateCursor(const std::uint8_t* Image, const std::uint8_t* Mask, int HotX,
                               int HotY) {
  Impl& I = *FImpl;
  // The hot spot must lie inside the bitmap, or the server refuses the cursor with an error.
  if (I.Dead || !Image || !Mask || HotX < 0 || HotX >= CursorSide || HotY < 0 || HotY >= CursorSide)
    return 0;
  const auto ImageBits = LeastBitFirst(Image), MaskBits = LeastBitFirst(Mask);
  const Pixmap Source =
      XCreateBitmapFromData(I.D, I.Root, ImageBits.data(), CursorSide, CursorSide);
  const Pixmap Shape = XCreateBitmapFromData(I.D, I.Root, MaskBits.data(), CursorSide, CursorSide);
  Cursor Result = 0;
  if (Source && Shape) {
    XColor White{}, Black{};
    White.red = White.green = White.blue = 0xFFFF;
    White.flags = Black.flags = DoRed | DoGreen | DoBlue;
    Result = XCreatePixmapCursor(I.D, Source, Shape, &White, &Black, static_cast<unsigned>(HotX),
                                 static_cast<unsigned>(HotY));
  }
  // The bitmaps can go at once: the finished cursor does not depend on them.
  if (Source) XFreePixmap(I.D, Source);
  if (Shape) XFreePixmap(I.D, Shape);
  if (Result) I.Cursors.insert(Result);
  return Result;
}

void Display::SetCursor(WindowId Window, CursorId Cursor) {
  Impl& I = *FImpl;
  if (I.Dead || !I.Known(Window)) return;
  if (Cursor == 0)
    XUndefineCursor(I.D, Window);
  else if (I.Cursors.count(Cursor))
    XDefineCursor(I.D, Window, Cursor);
}

void Display::FreeCursor(CursorId Cursor) {
  Impl& I = *FImpl;
  // Erasing comes first, so the id is forgotten even on a lost connection, and a second call with
  // the same id sends nothing.
  if (!I.Cursors.erase(Cursor) || I.Dead) return;
  XFreeCursor(I.D, Cursor);
}

bool Display::SetIcon(WindowId Window, const std::uint32_t* Argb, int Width, int Height) {
  Impl& I = *FImpl;
  if (I.Dead || !I.Known(Window) || !Argb || Width < 1 || Height < 1 || Width > MaxIconSide ||
      Height > MaxIconSide)
    return false;
  // 32-bit property data travels through Xlib as longs.
  std::vector<unsigned long> Data;
  // Width and height lead, then the pixels row by row: a 16 x 16 icon takes 2 + 256 = 258 items.
  Data.reserve(2 + static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height));
  Data.push_back(static_cast<unsigned long>(Width));
  Data.push_back(static_cast<unsigned long>(Height));
  Data.insert(Data.end(), Argb, Argb + static_cast<std::size_t>(Width) * Height);
  XChangeProperty(I.D, Window, I.A.NetWmIcon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(Data.data()),
                  static_cast<int>(Data.size()));
  return true;
}

} // namespace rx::x11
