// Colours and the bitmap graphic: streams, sharing, resizing, formats, limits.
#include "platform/graphics/Graphics.h"
#include "support/Bitmaps.h"

#include <gtest/gtest.h>

#include <thread>

using namespace rx;
using namespace rx::test;
using Rows = std::vector<std::string>;

namespace {

// Real system colours resolve to their RGB values, while clNone and clDefault are markers rather
// than colours and must come back unchanged, high bits included.
TEST(Colors, SystemColoursResolveAndOthersPassThrough) {
  EXPECT_EQ(ColorToRGB(clBtnFace), RGB(192, 192, 192));
  EXPECT_EQ(ColorToRGB(clWindow), RGB(255, 255, 255));
  EXPECT_EQ(ColorToRGB(clWindowText), RGB(0, 0, 0));
  EXPECT_EQ(ColorToRGB(clFuchsia), 0xFF00FFu);
  EXPECT_EQ(ColorToRGB(clNone), 0x1FFFFFFFu);
  EXPECT_EQ(ColorToRGB(clDefault), 0x20000000u);
}

// The bytes are copied out with an explicit length, because the stream dies on return and a bitmap
// file is full of zero bytes that would end a C string.
std::string Saved(TBitmap& Bitmap) {
  TMemoryStream Stream;
  Bitmap.SaveToStream(Stream);
  return {reinterpret_cast<const char*>(Stream.Memory()), static_cast<std::size_t>(Stream.Size())};
}

void Load(TBitmap& Bitmap, const std::string& Bytes) {
  TMemoryStream Stream;
  Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  // Writing leaves the position at the end, so without this rewind the load would start past the
  // data.
  Stream.SetPosition(0);
  Bitmap.LoadFromStream(Stream);
}

// Every format keeps its pixels through a save and a load, byte for byte.
TEST(Bitmap, StreamRoundTripAtEveryDepth) {
  const Rows Picture = {"RGBW", "KWRB", "BBGK"};
  struct Case {
    TPixelFormat Format;
    int Bits;
    // Size of the colour table at four bytes an entry: 2, 16 or 256 entries give 8, 64 or 1024
    // bytes, and the deeper formats store none.
    std::size_t ColorBytes;
  };
  for (const Case& C : {Case{TPixelFormat::pf1bit, 1, 8}, Case{TPixelFormat::pf4bit, 4, 64},
                        Case{TPixelFormat::pf8bit, 8, 1024}, Case{TPixelFormat::pf24bit, 24, 0},
                        Case{TPixelFormat::pf32bit, 32, 0}, Case{TPixelFormat::pfDevice, 32, 0}}) {
    SCOPED_TRACE(C.Bits);
    TBitmap Original;
    // One bit per pixel can hold only black and white, so that case gets its own picture of the
    // same 4 by 3 size.
    Paint(Original, C.Format == TPixelFormat::pf1bit ? Rows{"KWKW", "WWKK", "KKKW"} : Picture,
          C.Format);
    const std::string Bytes = Saved(Original);
    const std::size_t RowBytes = static_cast<std::size_t>(BytesPerScanline(4, C.Bits));
    // The 54 bytes are the 14-byte file header plus the 40-byte info header. Rows are padded to
    // four bytes, so 24 bits gives 54 + 0 + 3 * 12 = 90 and 1 bit gives 54 + 8 + 3 * 4 = 74.
    ASSERT_EQ(Bytes.size(), 54 + C.ColorBytes + 3 * RowBytes);
    EXPECT_EQ(Bytes.substr(0, 2), "BM");
    // Offset 28 is the low byte of the bit count: 14 bytes into the info header, which itself
    // starts at 14. A pfDevice bitmap is written as 32 bits.
    EXPECT_EQ(static_cast<unsigned char>(Bytes[28]), C.Bits);

    TBitmap Copy;
    Load(Copy, Bytes);
    EXPECT_EQ(Saved(Copy), Bytes);
    EXPECT_EQ(Codes(Copy), Codes(Original));
    EXPECT_EQ(Copy.Monochrome(), C.Bits == 1);
  }
}

TEST(Bitmap, MalformedStreamsRaiseAndLeaveTheBitmapAlone) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RG"});
  const std::string Good = Saved(Bitmap);
  // The four cases are a cut inside the headers, a single missing pixel byte, a signature with
  // nothing after it, and a wrong signature on otherwise good data.
  for (const std::string& Bad : {Good.substr(0, 20), Good.substr(0, Good.size() - 1),
                                 std::string("BM"), std::string("XX") + Good.substr(2)}) {
    TBitmap Target;
    // The target starts with a pixel that differs from the stream's picture, so a load that failed
    // halfway would show in the check below.
    Paint(Target, {"B"});
    EXPECT_THROW(Load(Target, Bad), EInvalidGraphic);
    EXPECT_EQ(Codes(Target), Rows{"B"});
  }
}

TEST(Bitmap, CopiesShareTheImageUntilOneIsDrawnOn) {
  TBitmap Original;
  Paint(Original, {"RRR", "GGG"});
  TBitmap Copy;
  Copy.Assign(&Original);
  EXPECT_TRUE(Copy.SharesImageWith(Original));

  // Reading and drawing from a copy leaves the image shared.
  TBitmap Target;
  Paint(Target, {"KKK", "KKK"});
  Target.Canvas()->Draw(0, 0, &Copy);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(Codes(Copy), (Rows{"RRR", "GGG"}));
  EXPECT_TRUE(Copy.SharesImageWith(Original));
  EXPECT_EQ(Codes(Target), (Rows{"RRR", "GGG"}));

  // Drawing on it takes a private copy first.
  Copy.Canvas()->Brush().Color = clBlue;
  // Right and bottom are exclusive, so this fills column 0 of both rows: RRR becomes BRR and GGG
  // becomes BGG.
  Copy.Canvas()->FillRect(Rect(0, 0, 1, 2));
  EXPECT_FALSE(Copy.SharesImageWith(Original));
  EXPECT_EQ(Codes(Copy), (Rows{"BRR", "BGG"}));
  EXPECT_EQ(Codes(Original), (Rows{"RRR", "GGG"}));
}

TEST(Bitmap, ResizingKeepsTheTopLeftAndPaintsNewAreaWithTheBrush) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RG", "BK"});
  Bitmap.Canvas()->Brush().Color = clYellow;
  // The brush colour has to be set before the resize, since the new area is painted as it appears:
  // RG grows to RGY here, and the next call adds a whole row YYY.
  Bitmap.SetWidth(3);
  Bitmap.SetHeight(3);
  EXPECT_EQ(Codes(Bitmap), (Rows{"RGY", "BKY", "YYY"}));
  Bitmap.SetHeight(1);
  EXPECT_EQ(Codes(Bitmap), (Rows{"RGY"}));
  // One zero side is enough to make the bitmap empty and drop its handle, even though the height
  // is still 1.
  Bitmap.SetWidth(0);
  EXPECT_TRUE(Bitmap.Empty());
  EXPECT_EQ(Bitmap.Handle(), 0u);
}

TEST(Bitmap, SizesBeyondThePlatformLimitRaiseOutOfResources) {
  TBitmap Bitmap;
  // Setting the width alone must not raise, because with a height of 0 there is no image to create
  // yet. The limit is met once both sides are non-zero.
  Bitmap.SetWidth(static_cast<int>(MaxBitmapSide) + 1);
  EXPECT_THROW(Bitmap.SetHeight(1), EOutOfResources);
  TBitmap Huge;
  Huge.SetWidth(65535);
  // The two sides multiply to 4,294,836,225 pixels, more than a signed 32-bit integer can hold,
  // and the request must still end in the exception.
  EXPECT_THROW(Huge.SetHeight(65535), EOutOfResources);
}

TEST(Bitmap, FormatConversionsKeepColoursAndPalettes) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RGBW"}, TPixelFormat::pf8bit);
  EXPECT_EQ(Bitmap.HandleType(), TBitmapHandleType::bmDIB);
  ASSERT_NE(Bitmap.Palette(), 0u);
  Bitmap.SetHandleType(TBitmapHandleType::bmDDB);
  EXPECT_EQ(Bitmap.PixelFormat(), TPixelFormat::pfDevice);
  EXPECT_NE(Bitmap.Palette(), 0u) << "a device bitmap keeps its palette";
  EXPECT_EQ(Codes(Bitmap), Rows{"RGBW"});

  // To monochrome: white stays white, every other colour turns black.
  Bitmap.SetMonochrome(true);
  EXPECT_TRUE(Bitmap.Monochrome());
  EXPECT_EQ(Codes(Bitmap), Rows{"KKKW"});
  // Going back to a deeper format does not bring colours back: red, green and blue were already
  // reduced to black.
  Bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_FALSE(Bitmap.Monochrome());
  EXPECT_EQ(Codes(Bitmap), Rows{"KKKW"});
}

TEST(Bitmap, TransparentColourIsTheBottomLeftPixelUnlessFixed) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RG", "BK"});
  EXPECT_EQ(Bitmap.TransparentMode(), TTransparentMode::tmAuto);
  EXPECT_EQ(Bitmap.TransparentColor(), clBlue);
  Bitmap.SetTransparentColor(clRed);
  EXPECT_EQ(Bitmap.TransparentMode(), TTransparentMode::tmFixed);
  EXPECT_EQ(Bitmap.TransparentColor(), clRed);
  // Assigning clDefault drops the fixed colour, so the answer comes from the bottom-left pixel
  // again, the B of the lower row.
  Bitmap.SetTransparentColor(clDefault);
  EXPECT_EQ(Bitmap.TransparentColor(), clBlue);
  Bitmap.SetMonochrome(true);
  // The bottom-left blue pixel has turned black by now, so white shows that a monochrome bitmap
  // does not take its transparent colour from that pixel.
  EXPECT_EQ(Bitmap.TransparentColor(), clWhite);
}

TEST(Bitmap, DrawingHonoursTransparencyMonochromeAndCopyMode) {
  TBitmap Source;
  Paint(Source, {"RGR", "GRG"});
  TBitmap Target;
  Paint(Target, {"BBBBBB", "BBBBBB"});

  Source.SetTransparentColor(clRed);
  Source.SetTransparent(true);
  Target.Canvas()->Draw(0, 0, &Source);
  // Once more through the stretching entry.
  Target.Canvas()->StretchDraw(Rect(3, 0, 6, 2), &Source);
  // Red pixels let the blue background through, so RGR lands as BGB and GRG as GBG, once at column
  // 0 and once at column 3.
  EXPECT_EQ(Codes(Target), (Rows{"BGBBGB", "GBGGBG"}));

  TBitmap Mono;
  Paint(Mono, {"KW"});
  Mono.SetMonochrome(true);
  // Yellow appears nowhere else in the picture, so a monochrome draw that took its colours from
  // the brush would show up as Y.
  Target.Canvas()->Brush().Color = clYellow;
  Target.Canvas()->StretchDraw(Rect(0, 0, 4, 1), &Mono);
  EXPECT_EQ(Codes(Target)[0], "KKWWGB") << "monochrome draws black on white";

  Source.SetTransparent(false);
  Target.Canvas()->SetCopyMode(NOTSRCCOPY);
  Target.Canvas()->Draw(0, 1, &Source);
  // The first source row RGR lands inverted on row 1 as CMC, and the second falls below the
  // two-row target. Columns 3 to 5 keep GBG from the earlier stretch.
  EXPECT_EQ(Codes(Target)[1], "CMC"
                              "GBG");
}

TEST(Bitmap, AssigningAnythingButABitmapIsAConversionError) {
  TBitmap Bitmap;
  TIcon Icon;
  try {
    Bitmap.Assign(&Icon);
    FAIL();
  } catch (const EConvertError& Error) {
    EXPECT_EQ(Error.Message(), "Cannot assign a TIcon to a TBitmap");
  }
  Paint(Bitmap, {"R"});
  Bitmap.Assign(nullptr);
  EXPECT_TRUE(Bitmap.Empty());
}

// The clipboard gets a device-dependent copy of the image and of its palette;
// loading takes a copy of the handle, which stays the caller's.
TEST(Bitmap, ClipboardFormatIsADeviceCopy) {
  const Rows Picture = {"RGB", "KWC"};
  for (const TPixelFormat Format : {TPixelFormat::pf8bit, TPixelFormat::pf24bit}) {
    TBitmap Source;
    Paint(Source, Picture, Format);
    unsigned ClipFormat = 0;
    THandle Data = 0;
    HPALETTE Palette = 0;
    Source.SaveToClipboardFormat(ClipFormat, Data, Palette);
    EXPECT_EQ(ClipFormat, CF_BITMAP);
    ASSERT_NE(Data, 0u);
    EXPECT_NE(Data, Source.Handle());
    // A palette handle is handed out exactly when the source has a palette.
    EXPECT_EQ(Palette != 0, Source.Palette() != 0);
    DIBSECTION Dib{};
    // A DIBSECTION can be filled only for a device-independent section, so the failing call is
    // what proves the kind of handle.
    EXPECT_FALSE(GetObject(static_cast<HBITMAP>(Data), Dib)) << "device-dependent";

    TBitmap Pasted;
    Pasted.LoadFromClipboardFormat(CF_BITMAP, Data, Palette);
    EXPECT_EQ(Codes(Pasted), Picture);
    EXPECT_EQ(Pasted.HandleType(), TBitmapHandleType::bmDDB);
    EXPECT_NE(Pasted.Handle(), Data);
    EXPECT_TRUE(DeleteObject(Data)); // still the caller's
    if (Palette) {
      EXPECT_NE(Pasted.Palette(), Palette);
      EXPECT_TRUE(DeleteObject(Palette));
    }
    // The pixels are read again after the caller's handles are deleted, which proves that the
    // pasted bitmap does not lean on them.
    EXPECT_EQ(Codes(Pasted), Picture);
  }

  TBitmap Empty, Target;
  unsigned ClipFormat = 0;
  // Non-zero starting values make sure the zeros checked below were written by the call.
  THandle Data = 1;
  HPALETTE Palette = 1;
  Empty.SaveToClipboardFormat(ClipFormat, Data, Palette);
  EXPECT_EQ(Data, 0u);
  EXPECT_EQ(Palette, 0u);
  // A zero handle, a non-zero handle that this test never obtained, and a format other than
  // CF_BITMAP must all be refused with the same message.
  for (const auto& [Format, Handle] :
       {std::pair<unsigned, THandle>{CF_BITMAP, 0}, {CF_BITMAP, 0x7FFFFFF}, {CF_BITMAP + 1, 0}}) {
    try {
      Target.LoadFromClipboardFormat(Format, Handle, 0);
      ADD_FAILURE() << "accepted format " << Format;
    } catch (const EInvalidGraphic& E) {
      EXPECT_EQ(E.Message(), "Unsupported clipboard format");
    }
  }
}

TEST(Canvas, LockIsReentrantAndIdleContextsAreFreed) {
  TBitmap Locked, Idle;
  Paint(Locked, {"R"});
  Paint(Idle, {"G"});
  Locked.Canvas()->Lock();
  Locked.Canvas()->Lock();
  EXPECT_EQ(Locked.Canvas()->LockCount(), 2);
  // TryLock succeeds only on an unlocked canvas. Unlike Lock, it does not nest for the thread that
  // already holds it.
  EXPECT_FALSE(Locked.Canvas()->TryLock()) << "held, if only by this thread";
  bool OtherThreadGotIt = true;
  // Joining at once makes the captured flag safe to read afterwards. It starts as true, so the
  // check passes only if the thread really stored a refusal.
  std::thread([&] { OtherThreadGotIt = Locked.Canvas()->TryLock(); }).join();
  EXPECT_FALSE(OtherThreadGotIt);

  ASSERT_TRUE(Locked.Canvas()->HandleAllocated());
  ASSERT_TRUE(Idle.Canvas()->HandleAllocated());
  // Only contexts of unlocked canvases are released. The locked one keeps its context until both
  // Lock calls have been matched by an Unlock and this is called again.
  FreeMemoryContexts();
  EXPECT_TRUE(Locked.Canvas()->HandleAllocated());
  EXPECT_FALSE(Idle.Canvas()->HandleAllocated());
  Locked.Canvas()->Unlock();
  Locked.Canvas()->Unlock();
  FreeMemoryContexts();
  EXPECT_FALSE(Locked.Canvas()->HandleAllocated());
  EXPECT_EQ(Codes(Locked), Rows{"R"}) << "the context comes back when needed";
}

TEST(Canvas, HandleAnnouncesAChangeAndDrawingEndsWithOne) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RR"});
  int Changing = 0, Changed = 0;
  TCanvas& Canvas = *Bitmap.Canvas();
  // Installing the counter replaces the handler that was there, so that one is kept and put back
  // at the end.
  auto FormerChanging = Canvas.OnChanging;
  Canvas.OnChanging = [&](TObject*) { ++Changing; };
  Canvas.OnChange = [&](TObject*) { ++Changed; };
  // Merely asking for the handle announces a change, since the caller could draw through it. It
  // raises no OnChange, which is why Changed is still only 1 after the fill.
  Canvas.Handle();
  EXPECT_EQ(Changing, 1);
  Canvas.Pixels(0, 0);
  EXPECT_EQ(Changing, 1) << "reading a pixel changes nothing";
  Canvas.FillRect(Rect(0, 0, 1, 1));
  EXPECT_EQ(Changing, 2);
  EXPECT_EQ(Changed, 1);
  Canvas.OnChanging = FormerChanging;
}

TEST(Canvas, RectangleDrawsThePenOutlineAndFillsWithTheBrush) {
  TBitmap Bitmap;
  Paint(Bitmap, {"KKKKK", "KKKKK", "KKKKK", "KKKKK"});
  TCanvas& Canvas = *Bitmap.Canvas();
  Canvas.Pen().Color = clRed;
  Canvas.Brush().Color = clLime;
  // Right and bottom are exclusive, so the outline runs along rows and columns 0 and 3, the brush
  // fills 1 and 2, and column 4 stays black.
  Canvas.Rectangle(0, 0, 4, 4);
  EXPECT_EQ(Codes(Bitmap), (Rows{"RRRRK", "RGGRK", "RGGRK", "RRRRK"}));
  Canvas.Brush().Style = TBrushStyle::bsClear;
  Canvas.Pen().Color = clBlue;
  Canvas.Rectangle(1, 1, 5, 4);
  // With a clear brush the inside of the second rectangle, columns 2 and 3 of row 2, keeps the G
  // and R left by the first.
  EXPECT_EQ(Codes(Bitmap), (Rows{"RRRRK", "RBBBB", "RBGRB", "RBBBB"}));
}

TEST(Icon, DrawsOverTheBackgroundWhereItsMaskIsSet) {
  TBitmap Color, Mask, Target;
  Paint(Color, {"RGB", "RGB"});
  Paint(Mask, {"WKW", "KKK"});
  Paint(Target, {"YYY", "YYY"});
  TIcon Icon;
  Icon.SetImage(Color, Mask);
  EXPECT_TRUE(Icon.Transparent());
  EXPECT_EQ(Icon.Width(), 3);
  Target.Canvas()->Draw(0, 0, &Icon);
  // White mask pixels keep the background and black ones take the icon's colour: WKW over YYY
  // gives YGY, while KKK gives the full RGB.
  EXPECT_EQ(Codes(Target), (Rows{"YGY", "RGB"}));
  TIcon Copy;
  Copy.Assign(&Icon);
  // A different background shows that the copy carries the mask as well as the colours, since the
  // masked pixels now come out black.
  Paint(Target, {"KKK", "KKK"});
  Target.Canvas()->Draw(0, 0, &Copy);
  EXPECT_EQ(Codes(Target), (Rows{"KGK", "RGB"}));
}

TEST(Picture, FileFormatRegistryPicksTheClassByExtension) {
  // The lookup ignores case: the format is listed as bmp but found as BMP.
  EXPECT_EQ(TPicture::FileFormatClass("BMP"), GraphicClassOf<TBitmap>());
  EXPECT_EQ(TPicture::FileFormatClass("xyz"), nullptr);
  TPicture Picture;
  try {
    // The extension is checked before the file is opened, so a missing file still reports the
    // unknown extension.
    Picture.LoadFromFile("/nonexistent/picture.xyz");
    FAIL();
  } catch (const EInvalidGraphic& Error) {
    EXPECT_EQ(Error.Message(), "Unknown picture file extension (.xyz)");
  }

  TPicture::RegisterFileFormat("raw", "Raw Pictures", GraphicClassOf<TIcon>());
  EXPECT_EQ(TPicture::FileFormatClass("raw"), GraphicClassOf<TIcon>());
  // The filter lists the newest registration first, so raw comes before the icon entry that was
  // already there.
  EXPECT_EQ(TPicture::GraphicFilter(GraphicClassOf<TIcon>()),
            "Raw Pictures (*.raw)|*.raw|Icons (*.ico)|*.ico");
  TPicture::RegisterClipboardFormat(0xC123, GraphicClassOf<TIcon>());
  EXPECT_TRUE(TPicture::SupportsClipboardFormat(0xC123));
  // This removes every entry of the class, the existing ico one included, along with its clipboard
  // format.
  TPicture::UnregisterGraphicClass(GraphicClassOf<TIcon>());
  EXPECT_EQ(TPicture::FileFormatClass("raw"), nullptr);
  EXPECT_FALSE(TPicture::SupportsClipboardFormat(0xC123));
  EXPECT_EQ(TPicture::GraphicFilter(nullptr), "Bitmaps (*.bmp)|*.bmp");
  // The registry is static and outlives this test, so the icon entry is put back for whatever runs
  // later in the process.
  TPicture::RegisterFileFormat("ico", "Icons", GraphicClassOf<TIcon>());
}

TEST(Picture, LoadsAFileThroughTheRegisteredClass) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RG"});
  const std::string Path = ::testing::TempDir() + "picture.bmp";
  Bitmap.SaveToFile(Path);
  TPicture Picture;
  int Changes = 0;
  Picture.OnChange = [&](TObject*) { ++Changes; };
  Picture.LoadFromFile(Path);
  auto* Loaded = dynamic_cast<TBitmap*>(Picture.Graphic());
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Codes(*Loaded), Rows{"RG"});
  // A whole load counts as one change, however many steps it takes inside.
  EXPECT_EQ(Changes, 1);
  // With a known extension the load gets as far as opening the file, so the error is now about the
  // file and not the format.
  EXPECT_THROW(Picture.LoadFromFile("/nonexistent/picture.bmp"), EFOpenError);
}

} // namespace
