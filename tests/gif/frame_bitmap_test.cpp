// Frame bitmaps: layout at each depth, caching, failures, damage and keyed drawing.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"
#include "support/Bitmaps.h"

#include <gtest/gtest.h>

namespace rx::test {
namespace {

// Reads little-endian. The top byte is made unsigned before the shift, since 0x80 or more shifted
// by 24 doesn't fit an int.
std::uint32_t Get32(const std::uint8_t* P) {
  return P[0] | P[1] << 8 | P[2] << 16 | static_cast<std::uint32_t>(P[3]) << 24;
}

// Red and blue tell up to 256 entries apart; green wraps, entry 86 having 258 - 256 = 2. Tests
// below use entry 0 as pure blue and entry 3 as 3, 9, 252.
std::vector<Rgb> Ramp(int Count) {
  std::vector<Rgb> Table;
  for (int I = 0; I < Count; ++I)
    Table.push_back({static_cast<std::uint8_t>(I), static_cast<std::uint8_t>(I * 3),
                     static_cast<std::uint8_t>(255 - I)});
  return Table;
}

TEST(FrameBitmap, ImageLayoutAtEachDepth) {
  struct Case {
    int TableSize, Width, Height;
    bool Local;
    int Bits, Stride;
  };
  // Tables of 2 colours take 1 bit, up to 16 take 4 bits, larger ones 8. The widths sit around the
  // rounding of rows to 4 bytes: at 1 bit, 32 pixels fill 4 bytes and 33 need 8; at 4 bits, 9
  // pixels are 36 bits and need 8 bytes.
  const Case Cases[] = {
      {256, 3, 2, false, 8, 4}, {32, 5, 1, false, 8, 8}, {16, 9, 1, true, 4, 8},
      {8, 3, 1, true, 4, 4},    {4, 1, 3, false, 4, 4},  {2, 1, 1, false, 1, 4},
      {2, 32, 2, true, 1, 4},   {2, 33, 1, false, 1, 8},
  };
  for (const Case& C : Cases) {
    const std::vector<Rgb> Table = Ramp(C.TableSize);
    GifBuilder Gif;
    Gif.Screen(C.Width, C.Height, C.Local ? std::vector<Rgb>{} : Table);
    // One pixel of raster is enough, as the checks below cover sizes, headers and colours but not
    // the pixel rows.
    Gif.Image(0, 0, C.Width, C.Height, 2, UncompressedCodes(2, {1}),
              C.Local ? Table : std::vector<Rgb>{});
    TGIFImage Image;
    LoadUndecoded(Image, Gif);
    TMemoryStream Stream;
    Image.FrameAt(0)->BuildBitmapStream(Stream);

    const std::uint8_t* P = Stream.Memory();
    // 14 bytes of file header, 40 of info header and 4 per colour: 62 at 1 bit, 118 at 4 bits,
    // 1078 at 8 bits.
    const std::uint32_t Offset = 54 + 4 * (1u << C.Bits);
    const std::uint32_t ImageSize = static_cast<std::uint32_t>(C.Stride * C.Height);
    SCOPED_TRACE(testing::Message() << C.TableSize << " colours, width " << C.Width);
    EXPECT_EQ(Stream.Position(), 0);
    // Has to stop the test when the size is wrong, because the checks after it read the memory at
    // fixed offsets.
    ASSERT_EQ(Stream.Size(), Offset + ImageSize);
    EXPECT_EQ(std::string(P, P + 2), "BM");
    EXPECT_EQ(Get32(P + 2), Offset + ImageSize);
    EXPECT_EQ(Get32(P + 10), Offset);
    EXPECT_EQ(Get32(P + 14), 40u);
    EXPECT_EQ(Get32(P + 18), static_cast<std::uint32_t>(C.Width));
    // A positive height marks the rows as stored bottom row first.
    EXPECT_EQ(Get32(P + 22), static_cast<std::uint32_t>(C.Height));
    EXPECT_EQ(P[26] | P[27] << 8, 1);
    EXPECT_EQ(P[28] | P[29] << 8, C.Bits);
    EXPECT_EQ(Get32(P + 30), 0u);
    EXPECT_EQ(Get32(P + 34), ImageSize);
    // Resolution and colour counts. A zero count of used colours stands for a full table of 1 <<
    // Bits entries, so the entries beyond the GIF's own must be present too.
    for (int Field = 38; Field < 54; Field += 4)
      EXPECT_EQ(Get32(P + Field), 0u) << Field;
    // Blue, green, red, 0 for the table's entries; grey 0x80 in all four bytes beyond it.
    for (int Entry = 0; Entry < (1 << C.Bits); ++Entry) {
      const std::uint8_t* Quad = P + 54 + 4 * Entry;
      const std::vector<std::uint8_t> Actual(Quad, Quad + 4);
      if (Entry < C.TableSize) {
        EXPECT_EQ(Actual,
                  (std::vector<std::uint8_t>{Table[Entry].B, Table[Entry].G, Table[Entry].R, 0}));
      } else {
        EXPECT_EQ(Actual, (std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0x80})) << Entry;
      }
    }
  }
}

TEST(FrameBitmap, RowsAreStoredBottomUpAndPadded) {
  TGIFImage Image;
  LoadUndecoded(Image, GifBuilder().Screen(3, 2, Ramp(256)).Frame(3, 2, 8, {1, 2, 3, 4, 5, 6}));
  TMemoryStream Stream;
  Image.FrameAt(0)->BuildBitmapStream(Stream);
  // The pixels start at 54 + 4 * 256 = 1078. Each row of 3 pixels gets one zero byte to reach 4.
  const std::vector<std::uint8_t> Rows(Stream.Memory() + 1078, Stream.Memory() + Stream.Size());
  EXPECT_EQ(Rows, (std::vector<std::uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
}

TEST(FrameBitmap, DecodedOnceAndCached) {
  TGIFImage Image;
  // Counts the starting events of the progress handler; a second start for the same frame would
  // mean that it was decoded again.
  int Decodes = 0;
  Image.OnProgress = [&](TObject*, TProgressStage Stage, std::uint8_t, bool, const TRect&,
                         const std::string&) { Decodes += Stage == TProgressStage::psStarting; };
  LoadUndecoded(Image, GifBuilder()
                           .Screen(2, 1, {{255, 0, 0}, {0, 0, 255}})
                           .Frame(2, 1, 2, {1, 0})
                           .Frame(2, 1, 8, {0, 1}, Ramp(256)));
  TGIFFrame& Frame = *Image.FrameAt(0);
  TBitmap* First = Frame.FrameBitmap();
  EXPECT_EQ(Frame.FrameBitmap(), First);
  EXPECT_EQ(Decodes, 1);
  // Has to come before the second frame is asked for below: it shows that decoding one frame
  // leaves its neighbour alone.
  EXPECT_EQ(Image.FrameAt(1)->CachedBitmap(), nullptr);

  // Frames stay indexed at their table's depth, expanded only when drawn.
  EXPECT_TRUE(First->Monochrome());
  EXPECT_EQ(First->HandleType(), TBitmapHandleType::bmDIB);
  EXPECT_EQ(Codes(*First), (std::vector<std::string>{"BR"}));
  TBitmap* Second = Image.FrameAt(1)->FrameBitmap();
  EXPECT_EQ(Second->HandleType(), TBitmapHandleType::bmDIB);
  EXPECT_EQ(Second->PixelFormat(), TPixelFormat::pf8bit);
  // The frame's local table wins over the screen's, where entry 0 is red and entry 1 pure blue.
  EXPECT_EQ(Second->Canvas()->Pixels(0, 0), TripleToColor(0, 0, 255));
  EXPECT_EQ(Second->Canvas()->Pixels(1, 0), TripleToColor(1, 3, 254));
}

TEST(FrameBitmap, FrameWithoutRasterHasAnEmptyBitmap) {
  TGIFImage Image;
  Image.AppendFrame(nullptr);
  TGIFFrame& Frame = *Image.FrameAt(0);
  // The size is asked for before and after the bitmap is made, because the two may be answered in
  // different ways.
  EXPECT_EQ(Frame.BitmapWidth(), 0);
  EXPECT_TRUE(Frame.FrameBitmap()->Empty());
  EXPECT_EQ(Frame.BitmapWidth(), 0);
  EXPECT_EQ(Frame.BitmapHeight(), 0);
}

TEST(FrameBitmap, FailuresLeaveAnEmptyBitmapAndAreRetried) {
  struct Case {
    const char* Name;
    GifBuilder Gif;
    const char* Error;
  };
  // The large cases keep a raster of one pixel, so the size alone must cause the error. 65535 x
  // 1025 is 67,173,375 pixels. In the last case the image's zero size stands for the screen's, and
  // 65535 x 65535 is 4,294,836,225 pixels, more than a signed 32-bit product can hold.
  const Case Cases[] = {
      {"NoColourTable", std::move(GifBuilder().Screen(2, 2).Frame(2, 2, 2, {0, 1, 1, 0})),
       "Wrong number of colors; must be a power of 2"},
      // Frames beyond the platform's bitmap limits fail before any pixel rows exist.
      {"TooManyPixels",
       std::move(GifBuilder()
                     .Screen(2, 2, Ramp(2))
                     .Image(0, 0, 65535, 1025, 2, UncompressedCodes(2, {1}))),
       "Out of system resources"},
      {"LargestScreen",
       std::move(GifBuilder()
                     .Screen(65535, 65535, Ramp(4))
                     .Image(0, 0, 0, 0, 2, UncompressedCodes(2, {1}))),
       "Out of system resources"},
  };
  for (const Case& C : Cases) {
    TGIFImage Image;
    LoadUndecoded(Image, C.Gif);
    TGIFFrame& Frame = *Image.FrameAt(0);
    // The first failure leaves an empty bitmap in the cache. The second attempt must raise the
    // same error again and not hand out that empty bitmap as a result.
    for (int Attempt = 0; Attempt < 2; ++Attempt) {
      EXPECT_EQ(ErrorText([&] { Frame.FrameBitmap(); }), C.Error) << C.Name;
      ASSERT_NE(Frame.CachedBitmap(), nullptr) << C.Name;
      EXPECT_TRUE(Frame.CachedBitmap()->Empty()) << C.Name;
    }
  }
}

TEST(FrameBitmap, LargestSideStillDecodes) {
  TGIFImage Image;
  Load(Image, GifBuilder().Screen(65535, 1, Ramp(4)).Frame(65535, 1, 2, {1, 2, 3}));
  TBitmap& Bitmap = *Image.FrameAt(0)->FrameBitmap();
  EXPECT_EQ(Bitmap.Width(), 65535);
  EXPECT_EQ(Bitmap.Canvas()->Pixels(2, 0), TripleToColor(3, 9, 252));
  // The raster names three pixels; the rest of the row shows entry 0, the pure blue of the ramp.
  EXPECT_EQ(Bitmap.Canvas()->Pixels(65534, 0), TripleToColor(0, 0, 255));
}

// A minimum code size of 10 is beyond the 2 to 9 the decoder takes. This comes to light during
// decoding, so the mark is absent before FrameBitmap and set after it, while a bitmap of the full
// height is still returned.
TEST(FrameBitmap, DecodingDamageMarksTheFrame) {
  TGIFImage Image;
  LoadUndecoded(Image, GifBuilder()
                           .Screen(2, 1, Ramp(4))
                           .Image(0, 0, 2, 1, 10, PackCodes({{512, 10}, {1, 10}, {2, 10}})));
  EXPECT_FALSE(Image.FrameAt(0)->Damaged());
  EXPECT_EQ(Codes(*Image.FrameAt(0)->FrameBitmap()).size(), 1u);
  EXPECT_TRUE(Image.FrameAt(0)->Damaged());
}

TColor EntryColor(const Rgb& Entry) {
  return TripleToColor(Entry.R, Entry.G, Entry.B);
}

// Every table depth, the transparent entry first, in the middle and last, and
// mostly an opaque twin entry of the same colour: keyed drawing leaves out the
// transparent entry's pixels and no others, and the model keeps its table.
TEST(FrameBitmap, KeyedDrawingLeavesOutTheTransparentEntryOnly) {
  struct Case {
    int Entries, Transparent, Twin; // Twin -1: every colour distinct
  };
  const Case Cases[] = {{2, 0, -1},   {2, 1, -1},     {2, 0, 1},      {2, 1, 0},  {4, 0, 2},
                        {4, 1, 3},    {4, 3, 0},      {16, 0, 9},     {16, 7, 1}, {16, 15, 14},
                        {256, 0, 77}, {256, 128, 12}, {256, 255, 254}};
  // The ramp pairs red 1 with green 3 and blue 254, so a pixel of this colour can only be one that
  // was left undrawn.
  const TColor Backdrop = TripleToColor(1, 2, 3); // in no table
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message()
                 << C.Entries << " entries, transparent " << C.Transparent << ", twin " << C.Twin);
    std::vector<Rgb> Table = Ramp(C.Entries);
    // The transparent entry comes first, then entry 1 if it is even or entry 0 if it is odd, which
    // always differs from it: 128 goes with 1, 255 with 0.
    std::vector<int> Pixels = {C.Transparent, 1 - C.Transparent % 2};
    if (C.Twin >= 0) {
      // Both entries now have one colour, so a drawing keyed on the table's colour alone would
      // also lose the twin's pixel.
      Table[static_cast<std::size_t>(C.Twin)] = Table[static_cast<std::size_t>(C.Transparent)];
      Pixels.push_back(C.Twin);
    }
    const int Width = static_cast<int>(Pixels.size());
    // Ends as the smallest size of at least 2 that can name every entry: 2 for 2 or 4 entries, 4
    // for 16, 8 for 256.
    int MinCodeSize = 2;
    while (1 << MinCodeSize < C.Entries)
      ++MinCodeSize;
    const GifBuilder Gif = std::move(GifBuilder()
                                         .Screen(Width, 1, Table)
                                         .GraphicControl(1, 0, C.Transparent)
                                         .Frame(Width, 1, MinCodeSize, Pixels)
                                         .Trailer());
    TGIFImage Image;
    Load(Image, Gif);
    TGIFFrame& Frame = *Image.FrameAt(0);
    TBitmap Target;
    Target.SetWidth(Width);
    Target.SetHeight(1);
    Target.Canvas()->Brush().Color = Backdrop;
    // Filled before drawing, so that a pixel left out shows the backdrop.
    Target.Canvas()->FillRect(Rect(0, 0, Width, 1));
    Frame.DrawStretched(*Target.Canvas(), Rect(0, 0, Width, 1), true);
    EXPECT_EQ(Target.Canvas()->Pixels(0, 0), Backdrop);
    for (int X = 1; X < Width; ++X)
      EXPECT_EQ(Target.Canvas()->Pixels(X, 0),
                EntryColor(Table[static_cast<std::size_t>(Pixels[static_cast<std::size_t>(X)])]))
          << "pixel " << X;

    // The model answers with the file's colour and index, even where the bitmap has to show the
    // entry in a slightly different colour to keep it apart from its twin.
    EXPECT_EQ(Frame.TransparentKey(), EntryColor(Table[static_cast<std::size_t>(C.Transparent)]));
    EXPECT_EQ(Frame.TransparentIndex(), C.Transparent);
    const Bytes Out = Saved(Image);
    const auto TableBytes = [&](const Bytes& Data) {
      // The screen's colour table follows the 6-byte signature and the 7-byte screen descriptor,
      // hence 13, with 3 bytes per entry.
      return Bytes(Data.begin() + 13, Data.begin() + 13 + 3 * C.Entries);
    };
    ASSERT_GE(Out.size(), 13u + 3u * static_cast<std::size_t>(C.Entries));
    EXPECT_EQ(TableBytes(Out), TableBytes(Gif.Data())) << "the file's own table is saved";
  }
}

TEST(FrameBitmap, DrawingWithAndWithoutTransparency) {
  // Black and white, white keyed; index 2 is opaque white.
  const GifBuilder Gif =
      std::move(GifBuilder()
                    .Screen(3, 1, {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 255}})
                    .GraphicControl(1, 0, 1)
                    .Frame(3, 1, 2, {0, 1, 2}));
  // The bitmap shows the transparent entry in a white of its own.
  const TColor OwnWhite = TripleToColor(255, 255, 254);
  struct Case {
    const char* Name;
    bool UseTransparency;
    std::vector<TColor> Expected;
  };
  // Three pixels are stretched to six, so each shows twice. Keyed, the middle pair keeps the red
  // painted beforehand; opaque, it shows the entry's own white.
  const Case Cases[] = {
      {"Keyed", true, {clBlack, clBlack, clRed, clRed, clWhite, clWhite}},
      {"Opaque", false, {clBlack, clBlack, OwnWhite, OwnWhite, clWhite, clWhite}},
  };
  const auto Pixels = [](TBitmap& Bitmap) {
    std::vector<TColor> Row;
    for (int X = 0; X < Bitmap.Width(); ++X)
      Row.push_back(Bitmap.Canvas()->Pixels(X, 0));
    return Row;
  };
  for (const Case& C : Cases) {
    TGIFImage Image;
    Load(Image, Gif);
    EXPECT_EQ(Image.FrameAt(0)->BitmapKey(), OwnWhite);
    TBitmap Target;
    Paint(Target, {"RRRRRR"});
    // Here the argument alone decides about transparency; the picture's own setting is changed
    // further down, for the drawing that goes through it.
    Image.FrameAt(0)->DrawStretched(*Target.Canvas(), Rect(0, 0, 6, 1), C.UseTransparency);
    EXPECT_EQ(Pixels(Target), C.Expected) << C.Name;

    // The picture draws its current frame keyed only while it is transparent.
    Paint(Target, {"RRRRRR"});
    Image.SetTransparent(C.UseTransparency);
    Image.Draw(*Target.Canvas(), Rect(0, 0, 6, 1));
    EXPECT_EQ(Pixels(Target), C.Expected) << C.Name;
  }

  // A bitmap made from the frame keys on the same colour.
  TGIFImage Image;
  Load(Image, Gif);
  TBitmap Copy, Target;
  Copy.Assign(Image.FrameAt(0));
  EXPECT_TRUE(Copy.Transparent());
  EXPECT_EQ(Copy.TransparentColor(), OwnWhite);
  Paint(Target, {"RRR"});
  Target.Canvas()->Draw(0, 0, &Copy);
  // Pixel 1 is left out and shows red, while the opaque white of index 2 is drawn: the copy's key
  // is the entry's own white, not plain white.
  EXPECT_EQ(Codes(Target), (std::vector<std::string>{"KRW"}));

  TGIFImage Unkeyed;
  Load(Unkeyed, GifBuilder().Screen(2, 1, {{0, 0, 0}, {255, 255, 255}}).Frame(2, 1, 2, {1, 0}));
  Paint(Target, {"RR"});
  // Asking for transparency has no effect on a frame without a transparent entry: both pixels are
  // drawn, including the one of entry 0.
  Unkeyed.FrameAt(0)->DrawStretched(*Target.Canvas(), Rect(0, 0, 2, 1), true);
  EXPECT_EQ(Codes(*Target.Canvas(), 2, 1), (std::vector<std::string>{"WK"}));
}

} // namespace
} // namespace rx::test
