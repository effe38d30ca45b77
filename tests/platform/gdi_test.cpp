// Raster operations and conversions between device formats.
#include "platform/graphics/Gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace rx;

namespace {

constexpr COLORREF Red = RGB(255, 0, 0), Green = RGB(0, 255, 0), Blue = RGB(0, 0, 255);
// Yellow is red OR green and magenta is red OR blue, so a picture can still name the pixels that
// merging produces.
constexpr COLORREF Yellow = RGB(255, 255, 0), Magenta = RGB(255, 0, 255);
constexpr COLORREF White = RGB(255, 255, 255), Black = 0;

// Pictures are written one letter per pixel.
COLORREF ColorFor(char C) {
  switch (C) {
  case 'R':
    return Red;
  case 'G':
    return Green;
  case 'B':
    return Blue;
  case 'Y':
    return Yellow;
  case 'M':
    return Magenta;
  case 'W':
    return White;
  // K has no case of its own; it and every unlisted letter give black.
  default:
    return Black;
  }
}

// Searches the letters for the one that maps to Color. A colour outside the set becomes a question
// mark, so an unexpected pixel, or a failed read, stays visible in the compared pictures.
char LetterFor(COLORREF Color) {
  for (char C : std::string("RGBYMWK"))
    if (ColorFor(C) == Color) return C;
  return '?';
}

// Table entries store blue first, while a COLORREF has red in its lowest byte, so the channels are
// placed one by one.
RGBQUAD Quad(COLORREF C) {
  return {GetBValue(C), GetGValue(C), GetRValue(C), 0};
}

HBITMAP Device(int W, int H) {
  return CreateBitmap(W, H, 1, 32, nullptr);
}
HBITMAP Mono(int W, int H) {
  return CreateBitmap(W, H, 1, 1, nullptr);
}
HBITMAP Dib(int W, int H, int Bits, const std::vector<COLORREF>& Table = {},
            void** Rows = nullptr) {
  // Zeroed fields stand for uncompressed rows. A negative H is passed on and gives a bitmap stored
  // from the top down.
  BITMAPINFO Info{};
  Info.bmiHeader.biWidth = W;
  Info.bmiHeader.biHeight = H;
  Info.bmiHeader.biBitCount = static_cast<std::uint16_t>(Bits);
  Info.bmiHeader.biClrUsed = static_cast<std::uint32_t>(Table.size());
  for (std::size_t I = 0; I < Table.size(); ++I)
    Info.bmiColors[I] = Quad(Table[I]);
  // Takes the address of the rows when the caller did not ask for it.
  void* Ignored = nullptr;
  return CreateDIBSection(0, Info, DIB_RGB_COLORS, Rows ? Rows : &Ignored);
}

// A memory context holding its own bitmap; both go with it.
struct Canvas {
  // The checks are EXPECT and not ASSERT because ASSERT returns from the function, which a
  // constructor does not allow.
  explicit Canvas(HBITMAP B, bool Owns = true) : Bitmap(B), DC(CreateCompatibleDC(0)), Owns(Owns) {
    EXPECT_NE(Bitmap, 0u);
    EXPECT_NE(SelectObject(DC, Bitmap), 0u);
  }
  // A copy would delete the same context and bitmap a second time.
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  // The context must go first: DeleteObject refuses a bitmap that is still selected.
  ~Canvas() {
    DeleteDC(DC);
    if (Owns) DeleteObject(Bitmap);
  }
  // Goes through SetPixel, so the letters pass through the conversion of the bitmap's format, and
  // the context's origins and clipping apply.
  void Paint(const std::vector<std::string>& Rows) {
    for (std::size_t Y = 0; Y < Rows.size(); ++Y)
      for (std::size_t X = 0; X < Rows[Y].size(); ++X)
        SetPixel(DC, static_cast<int>(X), static_cast<int>(Y), ColorFor(Rows[Y][X]));
  }
  // Takes the size from the bitmap but reads each pixel by logical coordinates. A test that moved
  // the origins has to set them back before it calls this.
  std::vector<std::string> Picture() const {
    BITMAP Info;
    GetObject(Bitmap, Info);
    std::vector<std::string> Rows(static_cast<std::size_t>(Info.bmHeight));
    for (int Y = 0; Y < Info.bmHeight; ++Y)
      for (int X = 0; X < Info.bmWidth; ++X)
        Rows[Y] += LetterFor(GetPixel(DC, X, Y));
    return Rows;
  }
  HBITMAP Bitmap;
  HDC DC;
  // When false, the caller keeps the bitmap and only the context is deleted here.
  bool Owns;
};

using Rows = std::vector<std::string>;

// ---------------------------------------------------------------- raster operations

TEST(RasterOps, EachCodeCombinesPatternSourceAndDestinationBitwise) {
  // In the red channel the eight bits of 0xF0, 0x3C and 0x99 run through all eight mixes of
  // source, destination and pattern. Two operations that differ for any mix therefore give
  // different colours.
  const COLORREF S = RGB(0xF0, 0xCC, 0xAA), D = RGB(0x3C, 0x55, 0x0F), P = RGB(0x99, 0x66, 0x81);
  using F = std::function<COLORREF(COLORREF, COLORREF, COLORREF)>;
  const struct {
    std::uint32_t Rop;
    // Takes source, destination and pattern in that order.
    F Expected;
  } Cases[] = {
      {SRCCOPY, [](auto s, auto, auto) { return s; }},
      {NOTSRCCOPY, [](auto s, auto, auto) { return ~s; }},
      {SRCAND, [](auto s, auto d, auto) { return s & d; }},
      {SRCPAINT, [](auto s, auto d, auto) { return s | d; }},
      {SRCINVERT, [](auto s, auto d, auto) { return s ^ d; }},
      {SRCERASE, [](auto s, auto d, auto) { return s & ~d; }},
      {NOTSRCERASE, [](auto s, auto d, auto) { return ~(s | d); }},
      {MERGECOPY, [](auto s, auto, auto p) { return s & p; }},
      {MERGEPAINT, [](auto s, auto d, auto) { return ~s | d; }},
      {PATCOPY, [](auto, auto, auto p) { return p; }},
      {PATPAINT, [](auto s, auto d, auto p) { return p | ~s | d; }},
      {PATINVERT, [](auto, auto d, auto p) { return p ^ d; }},
      {DSTINVERT, [](auto, auto d, auto) { return ~d; }},
      {BLACKNESS, [](auto, auto, auto) { return 0u; }},
      {WHITENESS, [](auto, auto, auto) { return ~0u; }},
      {0x00E20746, [](auto s, auto d, auto p) { return (s & p) | (~s & d); }}, // S ? P : D
  };
  Canvas Source(Device(1, 1)), Dest(Device(1, 1));
  SetPixel(Source.DC, 0, 0, S);
  SetDCBrushColor(Dest.DC, P);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Rop);
    // The complements also set the top byte, which is not part of a colour, so it is masked off
    // before comparing.
    const COLORREF Want = Case.Expected(S, D, P) & 0xFFFFFF;
    SetPixel(Dest.DC, 0, 0, D);
    ASSERT_TRUE(BitBlt(Dest.DC, 0, 0, 1, 1, Source.DC, 0, 0, Case.Rop));
    EXPECT_EQ(GetPixel(Dest.DC, 0, 0), Want);
    // Operations without a source give the same through PatBlt; the others refuse it.
    SetPixel(Dest.DC, 0, 0, D);
    // Evaluates the formula with a source of all zeros and one of all ones. If the results differ,
    // the source matters: SRCCOPY does, PATINVERT does not.
    const bool ReadsSource = Case.Expected(0, D, P) != Case.Expected(~0u, D, P);
    EXPECT_EQ(PatBlt(Dest.DC, 0, 0, 1, 1, Case.Rop), !ReadsSource);
    if (!ReadsSource) {
      EXPECT_EQ(GetPixel(Dest.DC, 0, 0), Want);
    }
  }
}

TEST(RasterOps, MonochromeDestinationsWorkOnBits) {
  const struct {
    std::uint32_t Rop;
    const char* Expected;
  } Cases[] = {{SRCCOPY, "KKWW"}, {NOTSRCCOPY, "WWKK"}, {SRCAND, "KKKW"}, {SRCPAINT, "KWWW"}};
  Canvas Source(Mono(4, 1)), Dest(Mono(4, 1));
  // White counts as 1 and black as 0. Source 0011 and destination 0101 cover the four bit pairs,
  // so AND gives 0001, which reads KKKW.
  Source.Paint({"KKWW"});
  for (const auto& Case : Cases) {
    Dest.Paint({"KWKW"});
    ASSERT_TRUE(BitBlt(Dest.DC, 0, 0, 4, 1, Source.DC, 0, 0, Case.Rop));
    EXPECT_EQ(Dest.Picture(), Rows{Case.Expected}) << Case.Rop;
  }
}

TEST(RasterOps, CopiesWithinOneSurfaceReadBeforeTheyWrite) {
  {
    Canvas C(Device(1, 4));
    C.Paint({"R", "G", "B", "Y"});
    // Source and destination overlap. Copying row by row from the top would spread R over all
    // rows; the next call moves the other way, where starting at the bottom would fail. Together
    // they rule out any fixed order.
    BitBlt(C.DC, 0, 1, 1, 3, C.DC, 0, 0, SRCCOPY);
    EXPECT_EQ(C.Picture(), (Rows{"R", "R", "G", "B"}));
    BitBlt(C.DC, 0, 0, 1, 3, C.DC, 0, 1, SRCCOPY);
    EXPECT_EQ(C.Picture(), (Rows{"R", "G", "B", "B"}));
    // The two source rows are also the first two rows written, so R and G must be read before the
    // second row becomes R.
    StretchBlt(C.DC, 0, 0, 1, 4, C.DC, 0, 0, 1, 2, SRCCOPY);
    EXPECT_EQ(C.Picture(), (Rows{"R", "R", "G", "G"}));
  }
  Canvas M(Mono(4, 1));
  M.Paint({"WKKW"});
  // The same overlap with neighbouring one-bit pixels, where a copy from left to right would turn
  // the whole row white.
  BitBlt(M.DC, 1, 0, 3, 1, M.DC, 0, 0, SRCCOPY);
  EXPECT_EQ(M.Picture(), Rows{"WWKK"});
}

// ---------------------------------------------------------------- conversions

TEST(Conversions, ColourToMonochromeKeysOnTheSourceBackgroundColour) {
  // Near equals a palette entry exactly. Far is closest to that same entry, so with the palette
  // selected a background of Far matches the Near pixel, and without it the Far pixel itself.
  const COLORREF Near = RGB(250, 0, 0), Far = RGB(255, 10, 10);
  const struct {
    bool WithPalette;
    COLORREF Background;
    const char* Expected;
  } Cases[] = {
      {false, Green, "KKWK"},
      {false, White, "KKKW"},
      // Palette-relative: matched to the selected palette, else its plain RGB.
      {true, PaletteRelativeFlag | Far, "WKKK"},
      {false, PaletteRelativeFlag | Far, "KWKK"},
  };
  const HPALETTE Palette = CreatePalette({{250, 0, 0, 0}, {0, 0, 255, 0}});
  Canvas Source(Device(4, 1)), Mask(Mono(4, 1));
  const COLORREF Pixels[] = {Near, Far, Green, White};
  for (int X = 0; X < 4; ++X)
    SetPixel(Source.DC, X, 0, Pixels[X]);
  for (const auto& Case : Cases) {
    SelectPalette(Source.DC, Case.WithPalette ? Palette : 0, false);
    SetBkColor(Source.DC, Case.Background);
    // Pixels equal to the source's background colour become white in the mask and all others
    // black.
    BitBlt(Mask.DC, 0, 0, 4, 1, Source.DC, 0, 0, SRCCOPY);
    EXPECT_EQ(Mask.Picture(), Rows{Case.Expected}) << Case.Background;
  }
  SelectPalette(Source.DC, 0, false);
  EXPECT_TRUE(DeleteObject(Palette));
}

TEST(Conversions, MonochromeToColourUsesTheDestinationTextAndBackground) {
  const struct {
    std::uint32_t Rop;
    COLORREF Text, Background;
    const char* Expected;
  } Cases[] = {
      {SRCCOPY, Red, Blue, "RBRB"},
      {NOTSRCCOPY, Black, White, "WKWK"},
      // The default colours make a mask: black clears, white keeps.
      {SRCAND, Black, White, "KYKY"},
      {SRCPAINT, Black, White, "YWYW"},
  };
  Canvas Mask(Mono(4, 1)), Dest(Device(4, 1));
  Mask.Paint({"KWKW"});
  // These colours belong to the source context and must have no effect. If they were used, green
  // or yellow would show up in the first result.
  SetTextColor(Mask.DC, Green);
  SetBkColor(Mask.DC, Yellow);
  for (const auto& Case : Cases) {
    // SRCAND and SRCPAINT combine with what is there, so each case starts from yellow again. AND
    // with white or OR with black keeps it.
    Dest.Paint({"YYYY"});
    SetTextColor(Dest.DC, Case.Text);
    SetBkColor(Dest.DC, Case.Background);
    BitBlt(Dest.DC, 0, 0, 4, 1, Mask.DC, 0, 0, Case.Rop);
    EXPECT_EQ(Dest.Picture(), Rows{Case.Expected}) << Case.Rop;
  }
}

TEST(Conversions, IndexedAndHighColourSourcesShowTheirColours) {
  const struct {
    int Bits;
    std::vector<COLORREF> Table;
    // The row as stored. Indices of less than a byte start at the high end: 0x12, 0x34 are the
    // entries 1, 2, 3, 4, and 0xA0 begins with the bits 1, 0, 1, 0.
    std::vector<std::uint8_t> Row;
    const char* Expected;
  } Cases[] = {
      {1, {Red, Blue}, {0xA0}, "BRBR"},
      {4, {Black, Red, Green, Blue, White}, {0x12, 0x34}, "RGBW"},
      {8, {Red, Green, Blue}, {2, 0, 1, 200}, "BRGK"}, // beyond the table: black
      {16, {}, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F}, "RGBW"},
      {24, {}, {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0}, "RGBK"},
  };
  for (const auto& Case : Cases) {
    void* Bits = nullptr;
    Canvas Source(Dib(4, 1, Case.Bits, Case.Table, &Bits)), Dest(Device(4, 1));
    // Writes directly into the memory of the bitmap, so the drawing calls have no part in
    // preparing the source.
    std::memcpy(Bits, Case.Row.data(), Case.Row.size());
    BitBlt(Dest.DC, 0, 0, 4, 1, Source.DC, 0, 0, SRCCOPY);
    EXPECT_EQ(Dest.Picture(), Rows{Case.Expected}) << Case.Bits;
  }
  // Five bits widen by repeating their top bits.
  void* Bits = nullptr;
  Canvas HighColour(Dib(1, 1, 16, {}, &Bits));
  // The low byte holds blue 16 of 31. It widens to 16 * 8 + 16 / 4 = 132, and by the same rule 31
  // becomes 255.
  static_cast<std::uint8_t*>(Bits)[0] = 0x10;
  EXPECT_EQ(GetPixel(HighColour.DC, 0, 0), RGB(0, 0, 132));
}

TEST(Conversions, DibRowsFollowTheHeaderOrder) {
  for (const int Height : {2, -2}) {
    std::uint8_t* Bits = nullptr;
    Canvas C(Dib(1, Height, 8, {Black, Red}, reinterpret_cast<void**>(&Bits)));
    // With a positive height the first stored row is the bottom one, with a negative height the
    // top one.
    Bits[0] = 1; // the first stored row
    EXPECT_EQ(C.Picture(), Height > 0 ? (Rows{"K", "R"}) : (Rows{"R", "K"}));
  }
}

TEST(Conversions, IndexedDestinationsTakeTheNearestEntryAndHighColourTruncates) {
  std::uint8_t* Indices = nullptr;
  const std::vector<COLORREF> Table = {Black, RGB(20, 0, 0), RGB(200, 0, 0), RGB(0, 0, 200),
                                       RGB(100, 100, 100)};
  Canvas Source(Device(4, 1)), Indexed(Dib(4, 1, 8, Table, reinterpret_cast<void**>(&Indices)));
  const COLORREF Pixels[] = {RGB(10, 0, 0), RGB(210, 10, 10), RGB(90, 90, 110), Blue};
  for (int X = 0; X < 4; ++X)
    SetPixel(Source.DC, X, 0, Pixels[X]);
  BitBlt(Indexed.DC, 0, 0, 4, 1, Source.DC, 0, 0, SRCCOPY);
  // (10, 0, 0) lies halfway between entries 0 and 1: the lower index wins.
  EXPECT_EQ(std::vector<int>(Indices, Indices + 4), (std::vector<int>{0, 2, 4, 3}));
  // The call returns the colour that was really stored, here the nearest entry, and not the one
  // asked for.
  EXPECT_EQ(SetPixel(Indexed.DC, 0, 0, RGB(190, 0, 0)), RGB(200, 0, 0));
  EXPECT_EQ(Indices[0], 2);

  std::uint8_t* Words = nullptr;
  Canvas HighColour(Dib(1, 1, 16, {}, reinterpret_cast<void**>(&Words)));
  // Each channel loses its low three bits: 0xFF becomes 31, 0x87 becomes 16 and 0x08 becomes 1.
  // Packed as 5-5-5 this is 0x7C00 + 0x200 + 1 = 0x7E01.
  SetPixel(Source.DC, 0, 0, RGB(0xFF, 0x87, 0x08));
  BitBlt(HighColour.DC, 0, 0, 1, 1, Source.DC, 0, 0, SRCCOPY);
  EXPECT_EQ(Words[0] | (Words[1] << 8), 0x7E01);
}

// ---------------------------------------------------------------- stretching

TEST(Stretch, ModesMergeDroppedPixelsInTheSourceDomainAndEnlargingRepeats) {
  enum Kind { MonoBitmap, DeviceBitmap };
  const struct {
    const char* Name;
    Kind From;
    Rows Source;
    // BLACKONWHITE merges with AND, WHITEONBLACK with OR, and COLORONCOLOR keeps the first pixel.
    // In the mono cases the left block of four holds W K over W W and gives K, W and W in that
    // order; the right one, K K over K W, gives K, W and K.
    int Mode;
    Kind To;
    int W, H;
    // The first source column. With -1, half of the source lies outside the bitmap, and the
    // destination pixels belonging to it keep their former colour.
    int SX;
    // The key for a monochrome destination. Merging comes first, so yellow AND red can match a red
    // key although one of the two pixels does not.
    COLORREF SourceBackground;
    char Before; // the destination's colour beforehand
    Rows Expected;
  } Cases[] = {
      // clang-format off
      {"mono and", MonoBitmap, {"WKKK", "WWKW"}, BLACKONWHITE, MonoBitmap, 2, 1, 0, White, 'W', {"KK"}},
      {"mono or", MonoBitmap, {"WKKK", "WWKW"}, WHITEONBLACK, MonoBitmap, 2, 1, 0, White, 'K', {"WW"}},
      {"mono drop", MonoBitmap, {"WKKK", "WWKW"}, COLORONCOLOR, MonoBitmap, 2, 1, 0, White, 'K', {"WK"}},
      {"colour and", DeviceBitmap, {"RB"}, BLACKONWHITE, DeviceBitmap, 1, 1, 0, White, 'W', {"K"}},
      {"colour or", DeviceBitmap, {"RB"}, WHITEONBLACK, DeviceBitmap, 1, 1, 0, White, 'W', {"M"}},
      {"colour drop", DeviceBitmap, {"RB"}, COLORONCOLOR, DeviceBitmap, 1, 1, 0, White, 'W', {"R"}},
      // Yellow AND red is red, the key: merged before it is compared.
      {"and then key", DeviceBitmap, {"YR"}, BLACKONWHITE, MonoBitmap, 1, 1, 0, Red, 'K', {"W"}},
      {"or then key", DeviceBitmap, {"RG"}, WHITEONBLACK, MonoBitmap, 1, 1, 0, Yellow, 'K', {"W"}},
      {"mono merged, then coloured", MonoBitmap, {"WK"}, BLACKONWHITE, DeviceBitmap, 1, 2, 0, White, 'W', {"K", "K"}},
      {"enlarge", DeviceBitmap, {"RG", "BY"}, BLACKONWHITE, DeviceBitmap, 3, 3, 0, White, 'W', {"RRG", "RRG", "BBY"}},
      {"off the source", DeviceBitmap, {"RG"}, COLORONCOLOR, DeviceBitmap, 4, 1, -1, White, 'W', {"WWRR"}},
      // clang-format on
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const int SW = static_cast<int>(Case.Source[0].size());
    const int SH = static_cast<int>(Case.Source.size());
    Canvas Source(Case.From == MonoBitmap ? Mono(SW, SH) : Device(SW, SH));
    Canvas Dest(Case.To == MonoBitmap ? Mono(Case.W, Case.H) : Device(Case.W, Case.H));
    Source.Paint(Case.Source);
    Dest.Paint(Rows(static_cast<std::size_t>(Case.H), std::string(Case.W, Case.Before)));
    SetBkColor(Source.DC, Case.SourceBackground);
    // The mode is read from the destination context.
    SetStretchBltMode(Dest.DC, Case.Mode);
    ASSERT_TRUE(StretchBlt(Dest.DC, 0, 0, Case.W, Case.H, Source.DC, Case.SX, 0, SW, SH, SRCCOPY));
    EXPECT_EQ(Dest.Picture(), Case.Expected);
  }
}

// ---------------------------------------------------------------- origins, clipping, state

TEST(Coordinates, OriginsMapLogicalToDeviceAndClipRectsAreKeptInDeviceTerms) {
  Canvas C(Device(6, 4));
  C.Paint(Rows(4, "WWWWWW"));
  // A device coordinate is the logical one minus the window origin plus the viewport origin. With
  // 3, 2 here and 1, 1 below, logical (0, 0) lands on 0 - 1 + 3 = 2 and 0 - 1 + 2 = 1.
  SetViewportOrgEx(C.DC, 3, 2, nullptr);
  TPoint Former;
  SetWindowOrgEx(C.DC, 1, 1, &Former);
  EXPECT_EQ(Former, (TPoint{0, 0}));
  SetPixel(C.DC, 0, 0, Red); // device (2, 1)
  EXPECT_EQ(GetPixel(C.DC, 0, 0), Red);

  // The logical box covers columns 2 to 4 of device row 1. The result 2 stands for a clip area
  // that is one rectangle, and 1 for an empty one.
  EXPECT_EQ(IntersectClipRect(C.DC, 0, 0, 3, 1), 2);
  SetViewportOrgEx(C.DC, 0, 0, nullptr); // the clip stays where it was put
  TRect Box;
  GetClipBox(C.DC, Box);
  // The same device pixels in new logical terms: without the viewport origin, logical is device
  // plus 1, so (2, 1) reads as (3, 2).
  EXPECT_EQ(Box, Rect(3, 2, 6, 3));
  PatBlt(C.DC, -100, -100, 1000, 1000, BLACKNESS);
  EXPECT_EQ(SetPixel(C.DC, 0, 0, Red), CLR_INVALID); // device (-1, -1)
  EXPECT_EQ(IntersectClipRect(C.DC, 100, 100, 101, 101), 1);
  EXPECT_EQ(PatBlt(C.DC, 0, 0, 10, 10, WHITENESS), true); // nothing left to draw on
  SelectClipRect(C.DC, nullptr);
  // Picture reads by logical coordinates, so the origin has to be back at zero before it is
  // called.
  SetWindowOrgEx(C.DC, 0, 0, nullptr);
  EXPECT_EQ(C.Picture(), (Rows{"WWWWWW", "WWKKKW", "WWWWWW", "WWWWWW"}));

  // The control's corner becomes the logical origin; the source has its own origins.
  Canvas Source(Device(2, 1));
  Source.Paint({"GB"});
  SetViewportOrgEx(Source.DC, 1, 0, nullptr); // logical (0, 0) is the blue pixel
  MoveWindowOrg(C.DC, 3, 1);
  BitBlt(C.DC, 0, 0, 1, 1, Source.DC, 0, 0, SRCCOPY);
  // The opposite move restores the origin, and the check below can use device coordinates.
  MoveWindowOrg(C.DC, -3, -1);
  EXPECT_EQ(GetPixel(C.DC, 3, 1), Blue);
}

TEST(State, SaveAndRestoreByRelativeAndAbsoluteLevels) {
  Canvas C(Device(4, 4));
  // The canvas owns First, while Second belongs to the test and has to be deleted by it.
  const HBITMAP First = C.Bitmap, Second = Device(2, 2);
  EXPECT_EQ(SaveDC(C.DC), 1);
  SetBkColor(C.DC, Red);
  SetViewportOrgEx(C.DC, 1, 1, nullptr);
  IntersectClipRect(C.DC, 0, 0, 1, 1);
  EXPECT_EQ(SaveDC(C.DC), 2);
  SetBkColor(C.DC, Green);
  SetStretchBltMode(C.DC, COLORONCOLOR);
  EXPECT_EQ(SelectObject(C.DC, Second), First);
  EXPECT_EQ(SaveDC(C.DC), 3);
  SetBkColor(C.DC, Blue);

  // A negative number counts back from the newest level, so -1 undoes the change to blue and uses
  // up level 3.
  EXPECT_TRUE(RestoreDC(C.DC, -1));
  EXPECT_EQ(GetBkColor(C.DC), Green);
  EXPECT_EQ(SaveDC(C.DC), 3); // level 3 was used up
  // Three levels exist here, so 0, 4 and -4 all lie outside them.
  EXPECT_FALSE(RestoreDC(C.DC, 0));
  EXPECT_FALSE(RestoreDC(C.DC, 4));
  EXPECT_FALSE(RestoreDC(C.DC, -4));

  // A positive number names a level directly. The levels above it are dropped too, which is why
  // the last restore in this block finds nothing.
  EXPECT_TRUE(RestoreDC(C.DC, 1));
  EXPECT_EQ(GetBkColor(C.DC), White);
  EXPECT_EQ(GetStretchBltMode(C.DC), BLACKONWHITE);
  EXPECT_EQ(GetCurrentBitmap(C.DC), First);
  TPoint Org;
  GetViewportOrgEx(C.DC, Org);
  EXPECT_EQ(Org, (TPoint{0, 0}));
  TRect Box;
  GetClipBox(C.DC, Box);
  EXPECT_EQ(Box, Rect(0, 0, 4, 4));
  EXPECT_FALSE(RestoreDC(C.DC, -1));

  // A saved bitmap that went into another context meanwhile cannot come back:
  // the rest is restored, the current bitmap stays and the call reports it.
  SaveDC(C.DC);
  // Selecting Second releases First, and that is what lets the other context take it.
  SelectObject(C.DC, Second);
  SetBkColor(C.DC, Blue);
  const HDC Other = CreateCompatibleDC(0);
  EXPECT_NE(SelectObject(Other, First), 0u);
  EXPECT_FALSE(RestoreDC(C.DC, 1));
  EXPECT_EQ(GetBkColor(C.DC), White);
  EXPECT_EQ(GetCurrentBitmap(C.DC), Second);
  // Order matters: deleting the other context frees First, and selecting First again frees Second,
  // which can then be deleted.
  DeleteDC(Other);
  SelectObject(C.DC, First);
  EXPECT_TRUE(DeleteObject(Second));
}

// ---------------------------------------------------------------- GetDIBits

std::vector<std::uint8_t> Rows24(const Rows& Picture, int Bits) {
  // The width comes from the first row, so the picture needs at least one.
  const auto Width = static_cast<std::int64_t>(Picture[0].size());
  const auto Stride = BytesPerScanline(Width, Bits);
  std::vector<std::uint8_t> Out;
  // Runs from the last row to the first, because the expected bytes are bottom-up. A caller that
  // expects top-down rows passes the picture upside down.
  for (auto Row = Picture.rbegin(); Row != Picture.rend(); ++Row) {
    const std::size_t Start = Out.size();
    for (char C : *Row) {
      const COLORREF Color = ColorFor(C);
      Out.insert(Out.end(), {GetBValue(Color), GetGValue(Color), GetRValue(Color)});
      if (Bits == 32) Out.push_back(0);
    }
    // Fills the row with zeros up to its stride: three pixels of 24 bits take 9 bytes and grow to
    // 12.
    Out.resize(Start + static_cast<std::size_t>(Stride), 0);
  }
  return Out;
}

BITMAPINFO Header(int W, int H, int Bits) {
  BITMAPINFO Info{};
  Info.bmiHeader.biWidth = W;
  Info.bmiHeader.biHeight = H;
  Info.bmiHeader.biBitCount = static_cast<std::uint16_t>(Bits);
  return Info;
}

TEST(GetDIBits, EveryBitmapKindGives24BitRowsBottomUpWithZeroPadding) {
  const Rows Colour = {"RKB", "WGK"};
  const std::vector<COLORREF> Table = {Black, White, Red, Green, Blue};
  const struct {
    const char* Name;
    // A function, so each bitmap is created when its turn comes and is deleted in the same pass.
    std::function<HBITMAP()> Make;
    Rows Picture;
  } Cases[] = {
      {"mono device", [] { return Mono(3, 2); }, {"WKW", "KKW"}},
      {"1 bit",
       [] {
         return Dib(3, 2, 1, {Red, Blue});
       },
       {"RBR", "BBR"}},
      {"4 bit", [&] { return Dib(3, 2, 4, Table); }, Colour},
      {"8 bit top-down", [&] { return Dib(3, -2, 8, Table); }, Colour},
      {"16 bit", [] { return Dib(3, 2, 16); }, Colour},
      {"24 bit", [] { return Dib(3, 2, 24); }, Colour},
      {"32 bit", [] { return Dib(3, 2, 32); }, Colour},
      {"device", [] { return Device(3, 2); }, Colour},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const HBITMAP Bitmap = Case.Make();
    // The temporary canvas lasts for this statement. Its context goes with it and releases the
    // bitmap, which stays alive because the canvas does not own it.
    Canvas(Bitmap, false).Paint(Case.Picture);
    const HDC DC = CreateCompatibleDC(0);
    BITMAPINFO Info = Header(3, 2, 24);
    // The filler shows that the padding is written as zero and not just left alone.
    std::vector<std::uint8_t> Out(24, 0xAA);
    EXPECT_EQ(GetDIBits(DC, Bitmap, 0, 2, Out.data(), Info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(Out, Rows24(Case.Picture, 24));
    EXPECT_EQ(Info.bmiHeader.biSizeImage, 24u);
    DeleteDC(DC);
    EXPECT_TRUE(DeleteObject(Bitmap));
  }
}

TEST(GetDIBits, HonoursLinesOrderWidthAndIndexedOutput) {
  Canvas C(Dib(3, 2, 4, {Black, White, Red, Green, Blue}));
  C.Paint({"RKB", "WGK"});

  BITMAPINFO Info = Header(3, 2, 32);
  // Without a buffer the call fills in the header and still returns the number of lines. The size
  // is 2 rows of 3 * 4 bytes.
  EXPECT_EQ(GetDIBits(C.DC, C.Bitmap, 0, 2, nullptr, Info, DIB_RGB_COLORS), 2);
  EXPECT_EQ(Info.bmiHeader.biSizeImage, 24u);
  std::vector<std::uint8_t> Out(12, 0xAA);
  EXPECT_EQ(GetDIBits(C.DC, C.Bitmap, 1, 5, Out.data(), Info, DIB_RGB_COLORS), 1);
  EXPECT_EQ(Out, Rows24({"RKB"}, 32)); // the top row only: line 1 from the bottom

  Info = Header(3, -2, 24);
  Out.assign(24, 0xAA);
  EXPECT_EQ(GetDIBits(C.DC, C.Bitmap, 0, 2, Out.data(), Info, DIB_RGB_COLORS), 2);
  EXPECT_EQ(Out, Rows24({"WGK", "RKB"}, 24)); // top-down, so reversed

  Info = Header(1, 2, 24); // narrower than the bitmap: cut, never overrun
  // One pixel pads to 4 bytes, so two rows take 8. The ninth byte is a marker that must survive.
  Out.assign(9, 0xAA);
  EXPECT_EQ(GetDIBits(C.DC, C.Bitmap, 0, 2, Out.data(), Info, DIB_RGB_COLORS), 2);
  EXPECT_EQ(std::vector<std::uint8_t>(Out.begin(), Out.begin() + 8), Rows24({"R", "W"}, 24));
  EXPECT_EQ(Out[8], 0xAA);

  Info = Header(3, 2, 8);
  Out.assign(8, 0xAA);
  EXPECT_EQ(GetDIBits(C.DC, C.Bitmap, 0, 2, Out.data(), Info, DIB_RGB_COLORS), 2);
  // The indices of W G K come first and those of R K B second, each row padded to 4 bytes. The
  // bitmap's own table comes along in the header.
  EXPECT_EQ(Out, (std::vector<std::uint8_t>{1, 3, 0, 0, 2, 0, 4, 0}));
  EXPECT_EQ(Info.bmiHeader.biClrUsed, 5u);
  EXPECT_EQ(Info.bmiColors[2].rgbRed, 255);

  Info = Header(3, 2, 16); // 5-5-5
  Out.assign(16, 0xAA);
  // Six bytes of pixels pad to 8 per row. White is 0x7FFF and green 0x03E0, both stored low byte
  // first.
  EXPECT_EQ(GetDIBits(C.DC, C.Bitmap, 0, 2, Out.data(), Info, DIB_RGB_COLORS), 2);
  EXPECT_EQ(Out, (std::vector<std::uint8_t>{0xFF, 0x7F, 0xE0, 0x03, 0, 0, 0, 0, //
                                            0x00, 0x7C, 0, 0, 0x1F, 0x00, 0, 0}));

  Canvas Colour(Device(3, 2)); // no table to give indices into
  Info = Header(3, 2, 8);
  EXPECT_EQ(GetDIBits(C.DC, Colour.Bitmap, 0, 2, Out.data(), Info, DIB_RGB_COLORS), 0);
}

// ---------------------------------------------------------------- handles and palettes

TEST(Handles, MisuseFailsWithoutEffect) {
  const HBITMAP Stale = Device(2, 2);
  ASSERT_TRUE(DeleteObject(Stale));
  BITMAP Info;
  EXPECT_FALSE(GetObject(Stale, Info));
  EXPECT_FALSE(DeleteObject(Stale));
  const HBITMAP Fresh = Device(2, 2);
  EXPECT_NE(Fresh, Stale); // handles are never reused

  const HDC A = CreateCompatibleDC(0), B = CreateCompatibleDC(0);
  EXPECT_EQ(SelectObject(A, Stale), 0u);
  // A new memory context already holds a bitmap, and selecting another one returns it. A result of
  // 0 means that the selection failed.
  const HBITMAP Stock = SelectObject(A, Fresh);
  ASSERT_NE(Stock, 0u);
  EXPECT_EQ(SelectObject(B, Fresh), 0u); // in one context at a time
  // Refused because A still has it selected.
  EXPECT_FALSE(DeleteObject(Fresh));
  EXPECT_FALSE(DeleteObject(A)); // contexts go through DeleteDC
  EXPECT_TRUE(DeleteDC(A));      // leaves its bitmap alive and free
  EXPECT_FALSE(BitBlt(A, 0, 0, 1, 1, B, 0, 0, SRCCOPY));
  EXPECT_TRUE(GetObject(Fresh, Info));
  EXPECT_NE(SelectObject(B, Fresh), 0u);
  DeleteDC(B);
  EXPECT_TRUE(DeleteObject(Fresh));

  // Besides sides that are too long or negative, 8192 x 16384 has both sides in range and is
  // refused for its area.
  const std::pair<int, int> Oversize[] = {{65536, 1}, {1, 65536}, {8192, 16384}, {-1, 4}};
  for (const auto& [W, H] : Oversize)
    EXPECT_EQ(CreateBitmap(W, H, 1, 32, nullptr), 0u) << W << "x" << H;
  EXPECT_EQ(Dib(8192, 16384, 8), 0u);
  // Holds far less than the 48 bytes that 4 by 4 pixels of 24 bits need, so the call has to refuse
  // the format before it reads any rows.
  const int Unreadable[1] = {};
  EXPECT_EQ(CreateBitmap(4, 4, 1, 24, Unreadable), 0u); // rows in a layout we do not store

  // A window's surface stays with its context and cannot be taken or deleted meanwhile.
  const HBITMAP Surface = Device(2, 2);
  const HDC Window = CreateSurfaceDC(Surface), Memory = CreateCompatibleDC(0);
  EXPECT_EQ(GetCurrentBitmap(Window), Surface);
  EXPECT_EQ(SelectObject(Window, Surface), 0u);
  EXPECT_EQ(SelectObject(Memory, Surface), 0u);
  EXPECT_FALSE(DeleteObject(Surface));
  // Deleting the context releases the surface but does not delete it, so the next call succeeds.
  EXPECT_TRUE(DeleteDC(Window));
  EXPECT_TRUE(DeleteObject(Surface));
  DeleteDC(Memory);
}

TEST(Handles, ThreadsCreateUseAndDeleteSideBySide) {
  // Each thread fills its own list, so no lock is needed. The lists are read after both joins.
  std::vector<std::uintptr_t> Seen[2];
  const auto Work = [&Seen](int T) {
    for (int I = 0; I < 200; ++I) {
      Canvas C(Device(4, 4));
      PatBlt(C.DC, 0, 0, 4, 4, WHITENESS);
      EXPECT_EQ(GetPixel(C.DC, 3, 3), White);
      // Contexts and bitmaps go into one list, so the final check also covers a handle shared
      // between the two kinds.
      Seen[T].insert(Seen[T].end(), {C.DC, C.Bitmap});
    }
  };
  std::thread A(Work, 0), B(Work, 1);
  A.join();
  B.join();
  std::vector<std::uintptr_t> All = Seen[0];
  All.insert(All.end(), Seen[1].begin(), Seen[1].end());
  // After sorting, a repeated handle would have its twin right beside it, which is what
  // adjacent_find looks for.
  std::sort(All.begin(), All.end());
  EXPECT_EQ(std::adjacent_find(All.begin(), All.end()), All.end()); // never handed out twice
}

TEST(Handles, CompatibilityFollowsTheContext) {
  const HDC Screen = GetDC(0);
  const HDC Memory = CreateCompatibleDC(Screen);
  // Deletes the bitmap it is given, so the calls below can create one inside the argument and
  // leave nothing behind.
  const auto BitsOf = [](HBITMAP B) {
    BITMAP Info;
    GetObject(B, Info);
    DeleteObject(B);
    return std::pair{Info.bmBitsPixel, Info.bmWidth};
  };
  EXPECT_EQ(BitsOf(CreateCompatibleBitmap(Screen, 5, 5)), (std::pair<std::uint16_t, int>{32, 5}));
  // A bitmap made for a memory context follows the one selected there. A new context holds a
  // one-bit bitmap, so this has one bit although the context was made from a 32-bit screen.
  EXPECT_EQ(BitsOf(CreateCompatibleBitmap(Memory, 5, 5)), (std::pair<std::uint16_t, int>{1, 5}));
  // A width of 0 does not fail and gives a one-bit bitmap of 1 by 1.
  EXPECT_EQ(BitsOf(CreateCompatibleBitmap(Screen, 0, 5)), (std::pair<std::uint16_t, int>{1, 1}));
  // The screen shows nothing, so drawing on it does nothing and reading fails.
  EXPECT_TRUE(PatBlt(Screen, 0, 0, 10, 10, WHITENESS));
  EXPECT_EQ(GetPixel(Screen, 0, 0), CLR_INVALID);
  DeleteDC(Memory);
  EXPECT_EQ(ReleaseDC(0, Screen), 1);
}

TEST(Palettes, NearestColourMatchesOnlyPaletteRelativeColours) {
  const HPALETTE Palette = CreatePalette({{0, 0, 0, 0}, {20, 0, 0, 0}, {0, 200, 0, 0}});
  const HDC DC = CreateCompatibleDC(0);
  // The flag decides, not the palette alone: a plain colour comes back unchanged even with a
  // palette selected, and a flagged one loses just its flag when there is none.
  const struct {
    bool WithPalette;
    COLORREF Color, Expected;
  } Cases[] = {
      {false, RGB(1, 2, 3), RGB(1, 2, 3)},
      {false, PaletteRelativeFlag | RGB(1, 2, 3), RGB(1, 2, 3)},
      {true, RGB(1, 2, 3), RGB(1, 2, 3)},
      {true, PaletteRelativeFlag | RGB(10, 190, 0), RGB(0, 200, 0)},
      {true, PaletteRelativeFlag | RGB(10, 0, 0), RGB(0, 0, 0)}, // a tie: lowest index
  };
  for (const auto& Case : Cases) {
    SelectPalette(DC, Case.WithPalette ? Palette : 0, false);
    EXPECT_EQ(GetNearestColor(DC, Case.Color), Case.Expected) << Case.Color;
  }
  EXPECT_EQ(GetNearestPaletteIndex(Palette, RGB(18, 0, 0)), 1u);
  PALETTEENTRY Entries[3];
  // Five entries are asked for from index 1 of a palette of three, so two are copied and fit the
  // array. Entries[1] is therefore palette entry 2.
  EXPECT_EQ(GetPaletteEntries(Palette, 1, 5, Entries), 2u);
  EXPECT_EQ(Entries[1].peGreen, 200);
  DeleteDC(DC);
  EXPECT_TRUE(DeleteObject(Palette));
}

TEST(Guards, GiveBackEveryContextSelectionAndScratchBitmap) {
  const HBITMAP Kept = Device(2, 2);
  const HPALETTE Palette = CreatePalette({{0, 200, 0, 0}});
  const COLORREF NearGreen = PaletteRelativeFlag | RGB(10, 190, 0);
  HDC ScratchContext = 0, WindowContext = 0;
  HBITMAP ScratchBitmap = 0;
  // Declared outside the block, so it outlives the guards and can show what they put back.
  const TDCHandle Memory(CreateCompatibleDC(0));
  const HBITMAP Stock = GetCurrentBitmap(Memory.Handle());
  {
    // Takes over the new bitmap, which no one else holds, and frees it with its context. The two
    // guards after it borrow Kept and Palette and just undo the selection.
    const TScratchDC Scratch(0, Device(4, 4));
    ScratchContext = Scratch.Handle();
    ScratchBitmap = Scratch.Bitmap();
    EXPECT_EQ(GetCurrentBitmap(ScratchContext), ScratchBitmap);
    const TSelectedObject Selected(Memory.Handle(), Kept);
    const TRealizedPalette Realized(Memory.Handle(), Palette);
    EXPECT_EQ(GetCurrentBitmap(Memory.Handle()), Kept);
    EXPECT_EQ(GetNearestColor(Memory.Handle(), NearGreen), RGB(0, 200, 0));
    const TWindowDC Screen(0);
    WindowContext = Screen.Handle();
    EXPECT_NE(WindowContext, 0u);
  }
  BITMAP Info;
  // Deleting, querying and releasing all fail here because the guards have already given these
  // handles back.
  EXPECT_FALSE(DeleteDC(ScratchContext));
  EXPECT_FALSE(GetObject(ScratchBitmap, Info));
  EXPECT_EQ(ReleaseDC(0, WindowContext), 0);
  EXPECT_EQ(GetCurrentBitmap(Memory.Handle()), Stock);
  // With the palette deselected, the flagged colour falls back to its plain value.
  EXPECT_EQ(GetNearestColor(Memory.Handle(), NearGreen), RGB(10, 190, 0));
  // What the guards only borrowed is free again, and still there.
  EXPECT_TRUE(DeleteObject(Kept));
  EXPECT_TRUE(DeleteObject(Palette));
}

// ---------------------------------------------------------------- rectangles

TEST(Rectangles, OutlineLiesInsideDashesRunRoundAndFillTakesTheRest) {
  const struct {
    const char* Name;
    // Right and bottom are exclusive, so with no pen (1, 1, 3, 3) fills two pixels each way. For
    // the one reaching past the corner at (-1, -1), the visible outline is column 2 and row 2.
    TRect R;
    PenStyle Style;
    // The pen grows inwards: two pixels on each side of a 5 by 5 box leave one pixel for the fill.
    int Width;
    bool Fill;
    // In the dashed case the outline has 14 pixels. Counted clockwise from the top left corner,
    // six are painted, two skipped and six painted. The skipped ones keep the white beneath and do
    // not take the fill colour.
    Rows Expected;
  } Cases[] = {
      {"wide",
       Rect(0, 0, 5, 5),
       PenStyle::Solid,
       2,
       true,
       {"RRRRR", "RRRRR", "RRBRR", "RRRRR", "RRRRR"}},
      {"dashed",
       Rect(0, 0, 5, 4),
       PenStyle::Dash,
       1,
       true,
       {"RRRRR", "RBBBR", "RBBBW", "RRRRW", "WWWWW"}},
      {"no pen",
       Rect(1, 1, 3, 3),
       PenStyle::Clear,
       1,
       true,
       {"WWWWW", "WBBWW", "WBBWW", "WWWWW", "WWWWW"}},
      {"partly off",
       Rect(-1, -1, 3, 3),
       PenStyle::Solid,
       1,
       false,
       {"WWRWW", "WWRWW", "RRRWW", "WWWWW", "WWWWW"}},
  };
  Canvas C(Device(5, 5));
  for (const auto& Case : Cases) {
    // Painted white before each case, so pixels that must stay untouched can be recognised.
    C.Paint(Rows(5, "WWWWW"));
    EXPECT_TRUE(DrawRectangle(C.DC, Case.R, Red, Case.Style, Case.Width, Case.Fill, Blue));
    EXPECT_EQ(C.Picture(), Case.Expected) << Case.Name;
  }
}

} // namespace
