// Objects behind the device layer's handles, shared by its two source files.
#pragma once

#include "platform/graphics/Gdi.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rx::gdi {

static_assert(std::endian::native == std::endian::little,
              "pixel words are read from memory as little-endian B,G,R,X");

enum class ObjectKind { Bitmap, Palette, DC };

struct Object {
  explicit Object(ObjectKind K) : Kind(K) {}
  virtual ~Object() = default;
  ObjectKind Kind;
};

// Pixel storage. Device bitmaps are monochrome (1 bit, MSB first, 0 = black)
// or 32-bit B,G,R,X; both are kept top-down, which is also the layout the X
// server takes for a depth-24 image. Device-independent bitmaps keep the
// layout their header asks for, so that the address handed out stays theirs.
struct Bitmap final : Object {
  Bitmap() : Object(ObjectKind::Bitmap) {}

  int Width = 0;
  int Height = 0;
  int Bits = 0; // 1 or 32 for device bitmaps; 1, 4, 8, 16, 24 or 32 for DIBs
  bool Dib = false;
  bool BottomUp = false;
  std::int64_t Stride = 0;
  std::vector<RGBQUAD> Colors; // indexed DIBs only
  BITMAPINFOHEADER Header;     // DIBs only
  std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>> Pixels;

  // Selection state; read and written under the table lock only.
  HDC SelectedInto = 0;
  int SurfaceUsers = 0;
  HDC StockOf = 0; // the memory context whose private 1x1 bitmap this is

  bool Mono() const { return !Dib && Bits == 1; }
  bool Indexed() const { return Dib && Bits <= 8; }
  // Row Y counted from the top, whatever the storage order.
  std::uint8_t* Row(int Y) {
    const std::int64_t Index = BottomUp ? Height - 1 - Y : Y;
    return Pixels.data() + Index * Stride;
  }
  const std::uint8_t* Row(int Y) const { return const_cast<Bitmap*>(this)->Row(Y); }
};

struct Palette final : Object {
  Palette() : Object(ObjectKind::Palette) {}
  std::vector<PALETTEENTRY> Entries;
};

struct DCState {
  COLORREF BkColor = RGB(255, 255, 255);
  COLORREF TextColor = RGB(0, 0, 0);
  COLORREF BrushColor = RGB(255, 255, 255);
  int StretchMode = BLACKONWHITE;
  int MapMode = MM_TEXT;
  TPoint ViewportOrg;
  TPoint WindowOrg;
  bool Clipped = false;
  TRect Clip; // device coordinates; may be empty
  HPALETTE SelectedPalette = 0;
  HBITMAP SelectedBitmap = 0; // written under the table lock only
};

enum class DCKind { Memory, Screen, Surface };

struct DC final : Object {
  explicit DC(DCKind T) : Object(ObjectKind::DC), Type(T) {}
  DCKind Type;
  DCState State;
  std::vector<DCState> Saved;
  HBITMAP Stock = 0; // a memory context's own 1x1 bitmap, deleted with it
};

// The process-wide handle table. Handles count up and are never reused, so a
// stale handle can never reach a newer object.
struct HandleTable {
  std::mutex Mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> Objects;
  std::uintptr_t Next = 0x100;

  std::uintptr_t AddLocked(std::shared_ptr<Object> Item);
  std::shared_ptr<Object> FindLocked(std::uintptr_t Handle) const;
};
HandleTable& Handles();

template <class T> std::shared_ptr<T> FindLocked(std::uintptr_t Handle) {
  auto Item = Handles().FindLocked(Handle);
  if (!Item) return nullptr;
  constexpr ObjectKind Want = std::is_same_v<T, Bitmap>    ? ObjectKind::Bitmap
                              : std::is_same_v<T, Palette> ? ObjectKind::Palette
                                                           : ObjectKind::DC;
  if (Item->Kind != Want) return nullptr;
  return std::static_pointer_cast<T>(Item);
}
template <class T> std::shared_ptr<T> Find(std::uintptr_t Handle) {
  std::lock_guard Lock(Handles().Mutex);
  return FindLocked<T>(Handle);
}

// The bitmap a context draws on; null for the screen.
std::shared_ptr<Bitmap> SurfaceOf(const DC& Context);

// Pixel words: B | G << 8 | R << 16, the layout of a 32-bit pixel in memory.
// Monochrome pixels travel as 0 (black) or 0xFFFFFF (white).
constexpr std::uint32_t WordOf(COLORREF C) {
  return ((C & 0xFF) << 16) | (C & 0xFF00) | ((C >> 16) & 0xFF);
}
constexpr COLORREF ColorOf(std::uint32_t W) {
  return WordOf(W & 0xFFFFFF);
}
constexpr std::uint32_t WordOf(const RGBQUAD& Q) {
  return Q.rgbBlue | (Q.rgbGreen << 8) | (static_cast<std::uint32_t>(Q.rgbRed) << 16);
}
constexpr std::uint32_t MonoWhite = 0xFFFFFF;

// The plain RGB a context gives Color: a palette-relative colour is matched
// to the selected palette; otherwise the low 24 bits.
COLORREF ResolveColor(const DC& Context, COLORREF Color);
// Black or white, whichever is nearer (black on a tie).
std::uint32_t NearestMono(std::uint32_t Word);
// Index of the nearest entry by squared RGB distance; the lowest index wins ties.
unsigned NearestIndex(const std::vector<RGBQUAD>& Colors, std::uint32_t Word);

// Reads N pixels of row Y from column X0 as pixel words (indexed pixels
// through the colour table; indices beyond it read black).
void ReadRow(const Bitmap& B, int Y, int X0, int N, std::uint32_t* Out);
// The palette index of one pixel of an indexed or monochrome bitmap.
inline unsigned IndexAt(const Bitmap& B, const std::uint8_t* Row, int X) {
  switch (B.Bits) {
  case 1:
    return (Row[X >> 3] >> (7 - (X & 7))) & 1;
  case 4:
    return (Row[X >> 1] >> ((X & 1) ? 0 : 4)) & 0xF;
  default:
    return Row[X];
  }
}

} // namespace rx::gdi
