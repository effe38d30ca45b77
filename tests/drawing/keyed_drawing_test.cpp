// Keyed and stretched drawing, palette mapping and the distinct-colour search.
#include "drawing/VCLUtils.h"
#include "support/Bitmaps.h"

#include <gtest/gtest.h>

using namespace rx;
using namespace rx::test;
using Rows = std::vector<std::string>;

namespace {

// One draw: a destination rectangle, a source rectangle and the key. Pictures are rows of colour
// letters, one letter per pixel and one string per scan line, so B in Expected means the
// destination shows through unless the source itself holds blue.
struct KeyedCase {
  const char* Name;
  Rows Source;
  TColor Key;
  int DX, DY, DW, DH, SX, SY, SW, SH;
  Rows Expected; // over a 6 x 4 blue destination
};

class KeyedStretch : public ::testing::TestWithParam<KeyedCase> {};

// The destination starts out wholly blue and is compared whole, so a pixel drawn outside the
// target rectangle fails as surely as a wrong one inside it. In EqualSize the source row RGR lands
// at x = 1: both R pixels are the key and stay blue, G is drawn at x = 2, giving BBGBBB.
TEST_P(KeyedStretch, DrawsTheStepSequenceResult) {
  const KeyedCase& C = GetParam();
  TBitmap Source, Dest;
  Paint(Source, C.Source);
  Paint(Dest, {"BBBBBB", "BBBBBB", "BBBBBB", "BBBBBB"});
  KeyedStretchBitmap(*Dest.Canvas(), Source, C.Key, C.DX, C.DY, C.DW, C.DH, C.SX, C.SY, C.SW, C.SH);
  EXPECT_EQ(Codes(Dest), C.Expected);
}

// The eight numbers of each case are DX, DY, DW, DH, then SX, SY, SW, SH. Enlarging 2 x 1 to 4 x 2
// turns each source pixel into a 2 x 2 block. Shrinking by half keeps columns 0 and 2 of row 0 and
// drops the rest: GRYR over RRRW gives GY, while RGRR over GGRR keeps only two key pixels and so
// draws nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyedStretch,
    ::testing::Values(
        // Equal sizes: every pixel that differs from the key, over the untouched destination.
        KeyedCase{"EqualSize",
                  {"RGR", "GRW"},
                  clRed,
                  1,
                  1,
                  3,
                  2,
                  0,
                  0,
                  3,
                  2,
                  {"BBBBBB", "BBGBBB", "BGBWBB", "BBBBBB"}},
        KeyedCase{"KeyAbsentDrawsAll",
                  {"RG"},
                  clYellow,
                  0,
                  0,
                  2,
                  1,
                  0,
                  0,
                  2,
                  1,
                  {"RGBBBB", "BBBBBB", "BBBBBB", "BBBBBB"}},
        KeyedCase{"DefaultKeyIsBottomLeft",
                  {"RGR", "RKG"},
                  clDefault,
                  0,
                  0,
                  3,
                  2,
                  0,
                  0,
                  3,
                  2,
                  {"BGBBBB", "BKGBBB", "BBBBBB", "BBBBBB"}},
        KeyedCase{"NoKeyCopiesOpaque",
                  {"RG", "GR"},
                  clNone,
                  0,
                  0,
                  2,
                  2,
                  0,
                  0,
                  2,
                  2,
                  {"RGBBBB", "GRBBBB", "BBBBBB", "BBBBBB"}},
        KeyedCase{"Enlarged",
                  {"RG"},
                  clRed,
                  0,
                  0,
                  4,
                  2,
                  0,
                  0,
                  2,
                  1,
                  {"BBGGBB", "BBGGBB", "BBBBBB", "BBBBBB"}},
        // Shrinking keeps the colours, as an opaque draw does: a pixel next
        // to a see-through one is not blackened.
        KeyedCase{"ShrunkKeepsColours",
                  {"GRYR", "RRRW"},
                  clRed,
                  0,
                  0,
                  2,
                  1,
                  0,
                  0,
                  4,
                  2,
                  {"GYBBBB", "BBBBBB", "BBBBBB", "BBBBBB"}},
        KeyedCase{"ShrunkSeeThrough",
                  {"RGRR", "GGRR"},
                  clRed,
                  0,
                  0,
                  2,
                  1,
                  0,
                  0,
                  4,
                  2,
                  {"BBBBBB", "BBBBBB", "BBBBBB", "BBBBBB"}},
        // Beyond the bitmap the source reads black, which is drawn.
        KeyedCase{"SourceBeyondTheBitmap",
                  {"RG"},
                  clRed,
                  0,
                  0,
                  3,
                  1,
                  0,
                  0,
                  3,
                  1,
                  {"BGKBBB", "BBBBBB", "BBBBBB", "BBBBBB"}},
        // A source rectangle inside the bitmap.
        KeyedCase{"SourceRectangle",
                  {"RGYR", "RCMR"},
                  clRed,
                  0,
                  0,
                  2,
                  2,
                  1,
                  0,
                  2,
                  2,
                  {"GYBBBB", "CMBBBB", "BBBBBB", "BBBBBB"}},
        // Sizes of 0 or less: the destination takes the bitmap's size per
        // dimension; the source takes the whole bitmap from (0, 0).
        KeyedCase{"DefaultDestWidth",
                  {"GR", "YC"},
                  clRed,
                  1,
                  0,
                  0,
                  4,
                  0,
                  0,
                  2,
                  2,
                  {"BGBBBB", "BGBBBB", "BYCBBB", "BYCBBB"}},
        KeyedCase{"DefaultDestHeight",
                  {"GR", "YC"},
                  clRed,
                  0,
                  1,
                  4,
                  -1,
                  0,
                  0,
                  2,
                  2,
                  {"BBBBBB", "GGBBBB", "YYCCBB", "BBBBBB"}},
        KeyedCase{"DefaultSource",
                  {"GR", "YC"},
                  clRed,
                  0,
                  0,
                  2,
                  2,
                  1,
                  1,
                  0,
                  5,
                  {"GBBBBB", "YCBBBB", "BBBBBB", "BBBBBB"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// With clNone the draw is a plain stretch that obeys the canvas's copy mode. NOTSRCCOPY inverts
// each pixel, so R arrives as C and G as M; the third column lies outside the rectangle and stays
// blue.
TEST(KeyedStretchBitmap, NoKeyUsesTheDestinationCopyMode) {
  TBitmap Source, Dest;
  Paint(Source, {"RG"});
  Paint(Dest, {"BBB"});
  Dest.Canvas()->SetCopyMode(NOTSRCCOPY);
  KeyedStretchBitmap(*Dest.Canvas(), Source, clNone, 0, 0, 2, 1, 0, 0, 2, 1);
  EXPECT_EQ(Codes(Dest), Rows{"CMB"});
}

// Black is passed as the key, yet the white pixel is the one that lets the red destination through
// and both black ones are drawn: for this kind of bitmap the key argument does not choose the
// see-through colour.
TEST(KeyedStretchBitmap, DeviceMonochromeIsKeyedOnWhiteAndLeavesTheStretchMode) {
  TBitmap Source, Dest;
  Paint(Source, {"KWK"});
  Source.SetMonochrome(true);
  Paint(Dest, {"RRR"});
  const HDC DC = Dest.Canvas()->Handle();
  // A mode other than COLORONCOLOR is set first, so that the check after the draw can tell an
  // untouched mode from one that was replaced.
  SetStretchBltMode(DC, WHITEONBLACK);
  KeyedStretchBitmap(*Dest.Canvas(), Source, clBlack, 0, 0, 3, 1, 0, 0, 3, 1);
  EXPECT_EQ(Codes(Dest), Rows{"KRK"});
  EXPECT_EQ(GetStretchBltMode(Dest.Canvas()->Handle()), WHITEONBLACK);

  // A colour source on the same destination does switch the mode to COLORONCOLOR, and the mode
  // stays that way after the call.
  TBitmap Colour;
  Paint(Colour, {"G"});
  KeyedStretchBitmap(*Dest.Canvas(), Colour, clRed, 0, 0, 1, 1, 0, 0, 1, 1);
  EXPECT_EQ(GetStretchBltMode(Dest.Canvas()->Handle()), COLORONCOLOR);
}

// A one-bit bitmap shows the colours of its table: it is keyed on the colour
// given, whichever entry that is, and shrinks keeping its colours.
TEST(KeyedStretchBitmap, OneBitBitmapsWithATableKeyOnTheGivenColour) {
  struct Case {
    const char* Name;
    std::vector<PALETTEENTRY> Table;
    TColor Key;
    int Width; // of the destination
    Rows Expected;
  };
  // The pixels are the indices 0, 1, 1, 0 throughout; only the table gives them colours. With
  // green at 0 and blue at 1, keying on blue drops the two middle pixels: GRRG. Shrunk to two
  // pixels, columns 0 and 2 remain, index 0 draws green and index 1 is keyed: GR.
  const Case Cases[] = {
      {"BlackKeyed", {{0, 0, 0, 0}, {255, 255, 255, 0}}, clBlack, 4, {"RWWR"}},
      {"WhiteKeyed", {{0, 0, 0, 0}, {255, 255, 255, 0}}, clWhite, 4, {"KRRK"}},
      {"ColoursKeyed", {{0, 255, 0, 0}, {0, 0, 255, 0}}, clBlue, 4, {"GRRG"}},
      {"ColoursShrunk", {{0, 255, 0, 0}, {0, 0, 255, 0}}, clBlue, 2, {"GR"}},
  };
  for (const Case& C : Cases) {
    TBitmap Source, Dest;
    Paint(Source, {"KWWK"}, TPixelFormat::pf1bit); // indices 0, 1, 1, 0
    // Replacing the palette after painting recolours the bitmap without changing its indices,
    // which is how one painted row serves every table.
    Source.SetPalette(CreatePalette(C.Table));
    ASSERT_TRUE(Source.Monochrome());
    Paint(Dest, {"RRRR"});
    KeyedStretchBitmap(*Dest.Canvas(), Source, C.Key, 0, 0, C.Width, 1, 0, 0, 4, 1);
    // Only the C.Width pixels drawn to are read back; in the shrunk case the two on the right are
    // not compared.
    EXPECT_EQ(Codes(*Dest.Canvas(), C.Width, 1), C.Expected) << C.Name;
  }
}

// The search moves one channel at a time by growing steps, upwards before downwards, and tries
// blue, then red, then green. It compares plain RGB values, so a palette-relative flag on either
// side neither hides a match nor reaches the result.
TEST(DistinctColor, TheNearestColourThatNoneOfTheOthersHas) {
  const COLORREF Grey = RGB(100, 100, 100);
  EXPECT_EQ(DistinctColor(Grey, {RGB(1, 2, 3)}), Grey);
  EXPECT_EQ(DistinctColor(Grey | PaletteRelativeFlag, {}), Grey) << "an RGB value comes back";
  EXPECT_EQ(DistinctColor(Grey, {Grey}), RGB(100, 100, 101)) << "blue first";
  EXPECT_EQ(DistinctColor(Grey, {Grey, RGB(100, 100, 101)}), RGB(100, 100, 99));
  // White cannot go up in any channel, so the first candidate is blue one step down.
  EXPECT_EQ(DistinctColor(clWhite, {clWhite | PaletteRelativeFlag}), RGB(255, 255, 254));
  // Blue cannot go below 0 and its step up is taken, so red at the same distance wins over blue at
  // 2.
  EXPECT_EQ(DistinctColor(clBlack, {clBlack, RGB(0, 0, 1)}), RGB(1, 0, 0));

  // Every colour a step away along a channel is taken: the first free one.
  std::vector<COLORREF> Taken = {clBlack};
  // The counter is an int because an eight-bit one would wrap at 255 and never end the loop.
  // Together with black this takes 1 + 3 * 255 = 766 colours, leaving only those that differ from
  // black in at least two channels.
  for (int Level = 1; Level < 256; ++Level) {
    const auto L = static_cast<std::uint8_t>(Level);
    Taken.insert(Taken.end(), {RGB(L, 0, 0), RGB(0, L, 0), RGB(0, 0, L)});
  }
  EXPECT_EQ(DistinctColor(clBlack, Taken), RGB(1, 1, 0));
}

TEST(KeyedStretchBitmap, KeyIsMatchedToTheNearestPaletteEntry) {
  const TColor NearlyRed = static_cast<TColor>(RGB(250, 4, 0));
  TBitmap Indexed, Dest;
  Paint(Indexed, {"RGR"}, TPixelFormat::pf8bit);
  // Without a palette the key would have nothing to be matched to, and the test would be
  // exercising the exact comparison of its second half instead.
  ASSERT_NE(Indexed.Palette(), 0u);
  Paint(Dest, {"BBB"});
  KeyedStretchBitmap(*Dest.Canvas(), Indexed, NearlyRed, 0, 0, 3, 1, 0, 0, 3, 1);
  EXPECT_EQ(Codes(Dest), Rows{"BGB"});

  // The destination needs no repainting here, since all three pixels are expected to be
  // overwritten.
  TBitmap TrueColour;
  Paint(TrueColour, {"RGR"});
  KeyedStretchBitmap(*Dest.Canvas(), TrueColour, NearlyRed, 0, 0, 3, 1, 0, 0, 3, 1);
  EXPECT_EQ(Codes(Dest), Rows{"RGR"}) << "without a palette only the exact colour is keyed";
}

// Asking a canvas for its handle normally fires OnChanging, the sign that the bitmap is about to
// be altered. Drawing from a bitmap needs the handle too, but must not count as a change, or Copy
// would stop sharing its image with Source.
TEST(KeyedStretchBitmap, ReadingTheBitmapKeepsItsDataAndItsCanvasAsTheyWere) {
  TBitmap Source, Copy, Dest;
  Paint(Source, {"RG"});
  Copy.Assign(&Source);
  Paint(Dest, {"BB"});
  int Notified = 0;
  Copy.Canvas()->OnChanging = [&](TObject*) { ++Notified; };
  KeyedStretchBitmap(*Dest.Canvas(), Copy, clRed, 0, 0, 2, 1, 0, 0, 2, 1);
  // The opaque path reads the source as well, so it has to keep the same promise as the keyed one.
  KeyedStretchBitmap(*Dest.Canvas(), Copy, clNone, 0, 0, 2, 1, 0, 0, 2, 1);
  EXPECT_EQ(Notified, 0);
  EXPECT_TRUE(Copy.SharesImageWith(Source));
  EXPECT_EQ(Copy.Canvas()->LockCount(), 0);
  // An ordinary request for the handle must still notify; this shows that the zero above did not
  // come from a handler that had been lost.
  Copy.Canvas()->Handle();
  EXPECT_EQ(Notified, 1) << "the notification is back in place";
}

// This calls the routine on bare device contexts, passing the source palette and the key as a
// plain colour. The destination has a palette of its own selected, whose single entry is neither
// red nor green, yet green still arrives unchanged.
TEST(KeyedStretchBlit, RestoresTheDestinationPaletteAndMapsThroughPalettes) {
  TBitmap Indexed, Dest;
  Paint(Indexed, {"RG"}, TPixelFormat::pf8bit);
  Paint(Dest, {"BB"});
  const HDC DC = Dest.Canvas()->Handle();
  const HPALETTE Own = CreatePalette({{1, 2, 3, 0}});
  SelectPalette(DC, Own, false);
  KeyedStretchBlit(DC, 0, 0, 2, 1, Indexed.Canvas()->Handle(), 0, 0, 2, 1, Indexed.Palette(),
                   RGB(255, 0, 0));
  EXPECT_EQ(Codes(Dest), Rows{"BG"});
  // SelectPalette returns the palette it replaces, so this one call checks that Own was put back
  // after the blit and also takes it out of use before it is deleted.
  EXPECT_EQ(SelectPalette(DC, 0, false), Own);
  DeleteObject(Own);
}

// Sizes are plain differences, neither clamped nor put in order: 2 - 5 gives -3. A
// palette-relative colour carries 2 in its top byte above the RGB value, and a system colour such
// as clBtnFace is resolved to its RGB value first.
TEST(RectHelpers, SizesAndPaletteRelativeColours) {
  EXPECT_EQ(RectWidth(Rect(3, 4, 10, 20)), 7);
  EXPECT_EQ(RectHeight(Rect(3, 4, 10, 20)), 16);
  EXPECT_EQ(RectWidth(Rect(5, 0, 2, 0)), -3);
  EXPECT_EQ(PaletteRelativeColor(clRed), 0x020000FFu);
  EXPECT_EQ(PaletteRelativeColor(clBtnFace), 0x02C0C0C0u);
}

} // namespace
