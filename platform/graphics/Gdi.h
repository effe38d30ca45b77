// The device layer under the graphics classes: bitmaps, palettes and device
// contexts with the blits, colour conversions, stretch modes, origins and
// clipping that drawing relies on, and the guards that give each of them back.
//
// Display model: a true-colour screen. Device surfaces are 32 bits per pixel;
// palettes never change what a device shows, RealizePalette maps nothing.
//
// Handles are numbers into a process-wide table, never reused; 0 is "none". A
// call with a stale or wrong handle fails without effect (returns 0 / false),
// as does a call with sizes that are out of range. Objects may be used from any
// thread; one object is used by one thread at a time (callers serialise).
#pragma once

#include "platform/core/Core.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace rx {

using COLORREF = std::uint32_t; // 0x00BBGGRR; 0x02000000 marks a palette-relative colour
using HGDIOBJ = std::uintptr_t;
using HDC = std::uintptr_t;
using HBITMAP = std::uintptr_t;
using HPALETTE = std::uintptr_t;
using HWND = std::uintptr_t;

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr COLORREF PaletteRelativeFlag = 0x02000000;

constexpr COLORREF RGB(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  return R | (G << 8) | (static_cast<COLORREF>(B) << 16);
}
constexpr std::uint8_t GetRValue(COLORREF C) {
  return C & 0xFF;
}
constexpr std::uint8_t GetGValue(COLORREF C) {
  return (C >> 8) & 0xFF;
}
constexpr std::uint8_t GetBValue(COLORREF C) {
  return (C >> 16) & 0xFF;
}

// Raster operations (ternary: pattern = the DC's brush colour, source, destination).
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;
inline constexpr std::uint32_t SRCPAINT = 0x00EE0086;
inline constexpr std::uint32_t SRCAND = 0x008800C6;
inline constexpr std::uint32_t SRCINVERT = 0x00660046;
inline constexpr std::uint32_t SRCERASE = 0x00440328;
inline constexpr std::uint32_t NOTSRCCOPY = 0x00330008;
inline constexpr std::uint32_t NOTSRCERASE = 0x001100A6;
inline constexpr std::uint32_t MERGECOPY = 0x00C000CA;
inline constexpr std::uint32_t MERGEPAINT = 0x00BB0226;
inline constexpr std::uint32_t PATCOPY = 0x00F00021;
inline constexpr std::uint32_t PATPAINT = 0x00FB0A09;
inline constexpr std::uint32_t PATINVERT = 0x005A0049;
inline constexpr std::uint32_t DSTINVERT = 0x00550009;
inline constexpr std::uint32_t BLACKNESS = 0x00000042;
inline constexpr std::uint32_t WHITENESS = 0x00FF0062;

// Stretch modes.
inline constexpr int BLACKONWHITE = 1; // eliminated pixels are ANDed in (keeps black)
inline constexpr int WHITEONBLACK = 2; // eliminated pixels are ORed in (keeps white)
inline constexpr int COLORONCOLOR = 3; // eliminated pixels are dropped
inline constexpr int MM_TEXT = 1;

inline constexpr unsigned BI_RGB = 0;
inline constexpr unsigned DIB_RGB_COLORS = 0;

struct RGBQUAD {
  std::uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

struct BITMAPINFOHEADER {
  std::uint32_t biSize = 40;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0; // positive: rows bottom-up; negative: top-down
  std::uint16_t biPlanes = 1;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = BI_RGB;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[256];
};

struct BITMAP {
  int bmType = 0;
  int bmWidth = 0;
  int bmHeight = 0;
  int bmWidthBytes = 0;
  std::uint16_t bmPlanes = 1;
  std::uint16_t bmBitsPixel = 0;
  void* bmBits = nullptr; // the rows of a device-independent bitmap; nullptr otherwise
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
};

struct PALETTEENTRY {
  std::uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};

// Bytes in one stored row of Width pixels of Bits bits, padded to 4 bytes.
constexpr std::int64_t BytesPerScanline(std::int64_t Width, int Bits) {
  return ((Width * Bits + 31) / 32) * 4;
}

// Largest bitmap the platform creates: each side at most MaxBitmapSide and at
// most MaxBitmapPixels pixels in all. Larger requests fail (0), and the classes
// above raise the out-of-resources error.
inline constexpr std::int64_t MaxBitmapSide = 65535;
inline constexpr std::int64_t MaxBitmapPixels = std::int64_t{1} << 26;

// The two headers that open a bitmap file image: the 14-byte file header ("BM",
// FileSize, RowsOffset) and the 40-byte info header, whose fields are stored as
// Header holds them. PutBitmapHeaders writes BitmapHeadersSize bytes at At.
inline constexpr std::int64_t BitmapFileHeaderSize = 14;
inline constexpr std::int64_t BitmapHeadersSize = BitmapFileHeaderSize + 40;
void PutBitmapHeaders(std::uint8_t* At, const BITMAPINFOHEADER& Header, std::int64_t RowsOffset,
                      std::int64_t FileSize);

// ---------------------------------------------------------------- bitmaps

// A device-dependent bitmap. Planes 1 and Bits 1 give a monochrome bitmap
// (0 = black, 1 = white, no colour table); any other combination gives a 32-bit
// device bitmap. Bits, when given, holds the initial rows, top-down, in that
// format with rows padded to 2 bytes (monochrome) or 4 bytes (device).
HBITMAP CreateBitmap(int Width, int Height, unsigned Planes, unsigned Bits, const void* Rows);
// A bitmap compatible with the device context: monochrome when the context holds
// a monochrome bitmap, otherwise a 32-bit device bitmap. A zero size gives a 1x1
// monochrome bitmap, as the platform does.
HBITMAP CreateCompatibleBitmap(HDC DC, int Width, int Height);
// A device-independent bitmap of 1, 4, 8, 16 (5-5-5), 24 or 32 bits per pixel,
// uncompressed, with the colour table of Info for 1, 4 and 8 bits (biClrUsed
// entries, all 2^bits when 0). Rows are zero-filled and laid out as the header
// says (bottom-up for a positive height); *Bits receives their address, valid
// until the bitmap is deleted. DC is unused (may be 0).
HBITMAP CreateDIBSection(HDC DC, const BITMAPINFO& Info, unsigned Usage, void** Bits);
// As CreateDIBSection, but the rows are not zero-filled: for a caller that
// writes every byte of them (padding included) before the bitmap is used, so
// that large rows are not written twice. Room bytes more are kept behind the
// rows, for the caller to use as working memory while it fills them; they
// are no part of the image.
HBITMAP CreateUnfilledDIBSection(const BITMAPINFO& Info, void** Bits, std::size_t Room = 0);

// Width, height, row length, planes, bits and, for device-independent bitmaps,
// the address of the rows. Returns false for anything that is not a bitmap.
bool GetObject(HBITMAP Bitmap, BITMAP& Result);
// As above plus the header of a device-independent bitmap; false for others.
bool GetObject(HBITMAP Bitmap, DIBSECTION& Result);
// The colour table of a device-independent bitmap (empty for others).
std::vector<RGBQUAD> GetDIBColorTable(HBITMAP Bitmap);
void SetDIBColorTable(HBITMAP Bitmap, unsigned Start, const std::vector<RGBQUAD>& Colors);

// Copies rows Start .. Start+Lines-1 (counted from the bottom) of the bitmap, as
// seen through the context's palette, into Bits in the format of Info's header:
// 1, 4, 8 (with the bitmap's own colour table copied into Info), 16 (5-5-5), 24
// or 32 bits per pixel, bottom-up for a positive height. A 0 Bits only fills in the
// header's size fields. Returns the number of rows copied, 0 on failure.
int GetDIBits(HDC DC, HBITMAP Bitmap, unsigned Start, unsigned Lines, void* Bits, BITMAPINFO& Info,
              unsigned Usage);

// ---------------------------------------------------------------- palettes

HPALETTE CreatePalette(const std::vector<PALETTEENTRY>& Entries);
// Number of entries; copies up to Count entries from Start into Entries.
unsigned GetPaletteEntries(HPALETTE Palette, unsigned Start, unsigned Count, PALETTEENTRY* Entries);
unsigned GetNearestPaletteIndex(HPALETTE Palette, COLORREF Color);
// Selects the palette into the context and returns the former one (0 for the
// default palette). ForceBackground is recorded and changes nothing on this display.
HPALETTE SelectPalette(HDC DC, HPALETTE Palette, bool ForceBackground);
// Maps nothing on a true-colour display; returns 0.
unsigned RealizePalette(HDC DC);
// The colour the device shows for Color: a palette-relative colour is matched to
// the nearest entry of the selected palette (the plain RGB value without one);
// any other colour is itself.
COLORREF GetNearestColor(HDC DC, COLORREF Color);

// ---------------------------------------------------------------- objects

// Selects a bitmap into a memory context; returns the former bitmap, 0 on
// failure (also when the bitmap is selected into another context). A new memory
// context holds its own 1x1 monochrome bitmap.
HGDIOBJ SelectObject(HDC DC, HGDIOBJ Object);
// Deletes a bitmap or palette; fails while the bitmap is selected into a context.
bool DeleteObject(HGDIOBJ Object);

// ---------------------------------------------------------------- device contexts

// The screen's context (Window 0): a 32-bit device that shows nothing here.
// Contexts of windows come from the window layer through the hooks below;
// without them GetDC of a window gives 0.
HDC GetDC(HWND Window);
// A window's context for painting Area (the window's client coordinates) only:
// drawing is clipped to it, and the window layer holds no more of the window
// than that area for it. Released with ReleaseDC; 0 for the screen.
HDC GetDCArea(HWND Window, const TRect& Area);
int ReleaseDC(HWND Window, HDC DC);
struct TWindowDCHooks {
  HDC (*GetDC)(HWND Window);
  int (*ReleaseDC)(HWND Window, HDC DC);
  HDC (*GetDCArea)(HWND Window, const TRect& Area);
};
void SetWindowDCHooks(const TWindowDCHooks* Hooks);
// A memory context compatible with DC (the screen when 0), holding a 1x1
// monochrome bitmap. Defaults: text colour black, background colour white,
// stretch mode BLACKONWHITE, mapping mode MM_TEXT, origins (0, 0), no clipping,
// the default palette.
HDC CreateCompatibleDC(HDC DC);
bool DeleteDC(HDC DC);
// A context that draws onto a surface bitmap owned by someone else, as a
// window's context does; the surface stays selected for the context's life and
// DeleteDC leaves it alone.
HDC CreateSurfaceDC(HBITMAP Surface);
// The bitmap currently selected into the context (0 for none).
HBITMAP GetCurrentBitmap(HDC DC);

COLORREF SetBkColor(HDC DC, COLORREF Color); // returns the former colour
COLORREF GetBkColor(HDC DC);
COLORREF SetTextColor(HDC DC, COLORREF Color);
COLORREF GetTextColor(HDC DC);
// The pattern colour used by raster operations that read a pattern and by PatBlt.
COLORREF SetDCBrushColor(HDC DC, COLORREF Color);
COLORREF GetDCBrushColor(HDC DC);
int SetStretchBltMode(HDC DC, int Mode); // returns the former mode
int GetStretchBltMode(HDC DC);
int SetMapMode(HDC DC, int Mode); // stored only: MM_TEXT is the one mapping there is
int GetMapMode(HDC DC);

// Logical to device coordinates: device = logical - window origin + viewport origin.
bool SetViewportOrgEx(HDC DC, int X, int Y, TPoint* Former);
bool GetViewportOrgEx(HDC DC, TPoint& Result);
bool SetWindowOrgEx(HDC DC, int X, int Y, TPoint* Former);
bool GetWindowOrgEx(HDC DC, TPoint& Result);
// Moves the window origin by (-DX, -DY): the point that was logical (DX, DY)
// becomes the logical origin.
void MoveWindowOrg(HDC DC, int DX, int DY);

// Clipping: the clip rectangle is kept in device coordinates; IntersectClipRect
// takes logical ones; SelectClipRect with no rectangle removes clipping. Each
// returns 0 on error, 1 when the clip is empty and 2 otherwise.
int IntersectClipRect(HDC DC, int Left, int Top, int Right, int Bottom);
int SelectClipRect(HDC DC, const TRect* DeviceRect);
// The clip box in logical coordinates (the whole surface when unclipped).
int GetClipBox(HDC DC, TRect& Result);

// Saves colours, modes, origins, clipping, palette and selected bitmap; returns
// the new level (1, 2, ...). RestoreDC takes a level, or a negative number
// counted back from the newest (-1 = the last saved).
int SaveDC(HDC DC);
bool RestoreDC(HDC DC, int SavedDC);

// ---------------------------------------------------------------- drawing

// Copies with a raster operation. Positions are logical, clipped against both
// surfaces and the destination's clip rectangle. Colour conversion follows the
// platform: colour to monochrome makes pixels equal to the source context's
// background colour white (1) and all others black (0); monochrome to colour
// turns 0 into the destination context's text colour and 1 into its background
// colour; an indexed device-independent source shows its colour table; an
// indexed destination takes the nearest entry of its colour table.
bool BitBlt(HDC Dest, int X, int Y, int Width, int Height, HDC Source, int SX, int SY,
            std::uint32_t Rop);
// As BitBlt with the source rectangle scaled to the destination rectangle by the
// destination context's stretch mode. Nearest-neighbour sampling: destination
// column dx reads source column SX + floor(dx * SW / DW) (rows likewise); when
// shrinking in BLACKONWHITE or WHITEONBLACK mode every source pixel of
// [floor(dx*SW/DW), floor((dx+1)*SW/DW)) is ANDed or ORed in. Widths and heights
// must be positive.
bool StretchBlt(HDC Dest, int X, int Y, int Width, int Height, HDC Source, int SX, int SY, int SW,
                int SH, std::uint32_t Rop);
// A raster operation without source, with the DC's brush colour as pattern.
bool PatBlt(HDC DC, int X, int Y, int Width, int Height, std::uint32_t Rop);
// Copies the source rectangle onto the destination rectangle of the same size,
// leaving every destination pixel alone whose source pixel has the colour Key
// (resolved as the source context resolves colours): what the keyed drawing of
// masks and raster operations gives, in one pass. Only from a colour source
// whose rectangle lies within its surface onto another, 32-bit device surface;
// for anything else it draws nothing and returns false.
bool KeyedBitBlt(HDC Dest, int X, int Y, int Width, int Height, HDC Source, int SX, int SY,
                 COLORREF Key);

COLORREF GetPixel(HDC DC, int X, int Y);                 // CLR_INVALID outside the surface or clip
COLORREF SetPixel(HDC DC, int X, int Y, COLORREF Color); // returns the colour set

// Outline of a rectangle (Right and Bottom exclusive) with a pen of the given
// colour and width; a dashed pen draws 6 pixels on, 2 off along the outline
// (width 1 only, as the platform). Fill with the brush colour when Fill is set.
enum class PenStyle { Solid, Dash, Clear };
bool DrawRectangle(HDC DC, const TRect& R, COLORREF PenColor, PenStyle Style, int PenWidth,
                   bool Fill, COLORREF BrushColor);

// ---------------------------------------------------------------- guards
//
// Every context, selection and scratch bitmap a routine makes goes back on
// every path, failures included. A guard built from a failed call (handle 0)
// does nothing.

// A context made by CreateCompatibleDC or CreateSurfaceDC, deleted with the guard.
class TDCHandle {
public:
  explicit TDCHandle(HDC DC) : FDC(DC) {}
  ~TDCHandle() {
    if (FDC) DeleteDC(FDC);
  }
  TDCHandle(const TDCHandle&) = delete;
  TDCHandle& operator=(const TDCHandle&) = delete;
  HDC Handle() const { return FDC; }

private:
  HDC FDC;
};

// A bitmap handle deleted on every path unless released.
class TBitmapHandle {
public:
  explicit TBitmapHandle(HBITMAP Handle = 0) : FHandle(Handle) {}
  ~TBitmapHandle() {
    if (FHandle) DeleteObject(FHandle);
  }
  TBitmapHandle(const TBitmapHandle&) = delete;
  TBitmapHandle& operator=(const TBitmapHandle&) = delete;
  HBITMAP get() const { return FHandle; }
  HBITMAP release() { return std::exchange(FHandle, 0); }

private:
  HBITMAP FHandle;
};

// A window's context (the screen's for window 0), released with the guard.
class TWindowDC {
public:
  explicit TWindowDC(HWND Window) : FWindow(Window), FDC(GetDC(Window)) {}
  TWindowDC(HWND Window, const TRect& Area) : FWindow(Window), FDC(GetDCArea(Window, Area)) {}
  ~TWindowDC() {
    if (FDC) ReleaseDC(FWindow, FDC);
  }
  TWindowDC(const TWindowDC&) = delete;
  TWindowDC& operator=(const TWindowDC&) = delete;
  HDC Handle() const { return FDC; }

private:
  HWND FWindow;
  HDC FDC;
};

// A bitmap selected into a memory context for the guard's life; the former one
// goes back, so that both can be deleted afterwards.
class TSelectedObject {
public:
  TSelectedObject(HDC DC, HGDIOBJ Object) : FDC(DC), FFormer(SelectObject(DC, Object)) {}
  ~TSelectedObject() {
    if (FFormer) SelectObject(FDC, FFormer);
  }
  TSelectedObject(const TSelectedObject&) = delete;
  TSelectedObject& operator=(const TSelectedObject&) = delete;

private:
  HDC FDC;
  HGDIOBJ FFormer;
};

// A palette selected and realised in a context for the guard's life (nothing
// for palette 0); the former palette goes back unrealised, forced to the
// background when RestoreForced is set.
class TRealizedPalette {
public:
  TRealizedPalette(HDC DC, HPALETTE Palette, bool ForceBackground = false,
                   bool RestoreForced = false)
      : FDC(DC), FActive(Palette != 0), FRestoreForced(RestoreForced) {
    if (!FActive) return;
    FFormer = SelectPalette(DC, Palette, ForceBackground);
    RealizePalette(DC);
  }
  ~TRealizedPalette() {
    if (FActive) SelectPalette(FDC, FFormer, FRestoreForced);
  }
  TRealizedPalette(const TRealizedPalette&) = delete;
  TRealizedPalette& operator=(const TRealizedPalette&) = delete;

private:
  HDC FDC;
  bool FActive;
  bool FRestoreForced;
  HPALETTE FFormer = 0;
};

// A memory context compatible with Compatible (the screen when 0) holding a
// bitmap of its own: the bitmap is deselected and both are deleted with the
// guard. The guard owns Bitmap from the start, also when the context fails.
class TScratchDC {
public:
  TScratchDC(HDC Compatible, HBITMAP Bitmap)
      : FBitmap(Bitmap), FDC(CreateCompatibleDC(Compatible)), FSelection(FDC.Handle(), Bitmap) {}
  HDC Handle() const { return FDC.Handle(); }
  HBITMAP Bitmap() const { return FBitmap.get(); }

private:
  TBitmapHandle FBitmap;
  TDCHandle FDC;
  TSelectedObject FSelection;
};

// A memory context compatible with the screen, holding Bitmap (and Palette, when
// given) for its lifetime; both are selected back out before the context goes.
// Neither is deleted.
class TMemoryDC {
public:
  explicit TMemoryDC(HBITMAP Bitmap, HPALETTE Palette = 0)
      : FDC(CreateCompatibleDC(0)), FBitmap(FDC.Handle(), Bitmap),
        FPalette(FDC.Handle(), Palette, false, true) {}
  HDC Handle() const { return FDC.Handle(); }

private:
  TDCHandle FDC;
  TSelectedObject FBitmap;
  TRealizedPalette FPalette;
};

// Saves a context's state and restores it on every path.
class TSavedDC {
public:
  explicit TSavedDC(HDC DC) : FDC(DC), FLevel(SaveDC(DC)) {}
  ~TSavedDC() {
    if (FLevel) RestoreDC(FDC, FLevel);
  }
  TSavedDC(const TSavedDC&) = delete;
  TSavedDC& operator=(const TSavedDC&) = delete;

private:
  HDC FDC;
  int FLevel;
};

} // namespace rx
