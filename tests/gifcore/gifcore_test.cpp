// The GIF core with nothing beneath it but the platform's core: frame facts
// read from the descriptors, frames decoded into plain memory, the RGBA
// composition by the disposal methods, writing, and the codes of the codec's
// errors.
#include "gifcore/GIFCore.h"

#include "support/LetterFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace rx::test {
namespace {

using Rows = std::vector<std::string>;

TGIFFile FileOf(const GifBuilder& Gif, const TGIFOptions& Options = {}) {
  TGIFFile File(Options);
  File.LoadFromMemory(Gif.Data().data(), Gif.Data().size());
  return File;
}

// A pixel as its fixture letter, '.' for see-through and '?' for others.
char PixelLetter(const std::uint8_t* P) {
  if (P[3] == 0) return '.';
  for (std::size_t I = 0; I < LetterTable.size(); ++I) {
    const Rgb& C = LetterTable[I];
    if (P[3] == 255 && P[0] == C.R && P[1] == C.G && P[2] == C.B) return Letters[I];
  }
  return '?';
}

Rows CanvasLetters(const std::vector<std::uint8_t>& Canvas, int Width, int Height) {
  Rows Out;
  for (int Y = 0; Y < Height; ++Y) {
    std::string Row;
    for (int X = 0; X < Width; ++X)
      Row += PixelLetter(&Canvas[static_cast<std::size_t>(Y * Width + X) * 4]);
    Out.push_back(Row);
  }
  return Out;
}

void SetLetter(std::vector<std::uint8_t>& Canvas, int At, char Letter) {
  const Rgb& C = LetterTable[static_cast<std::size_t>(LetterIndex(Letter))];
  const std::uint8_t Pixel[4] = {C.R, C.G, C.B, 255};
  std::memcpy(&Canvas[static_cast<std::size_t>(At) * 4], Pixel, 4);
}

TEST(GifFile, FrameFactsComeFromTheDescriptors) {
  GifBuilder Gif;
  Gif.Screen(6, 4, LetterTable, 2).Loop(3).Comment({"first"});
  // Two graphic control extensions: the last one's disposal and key, the
  // longest delay.
  Gif.GraphicControl(3 << 2 | 1, 7, 5).GraphicControl(2 << 2 | 1, 4, 6);
  Gif.Image(1, 2, 3, 1, 3, {0xFF, 0xFF}, {}, true); // a raster no one can decode
  Gif.Image(0, 0, 0, 0, 3, {0xFF}, {{1, 2, 3}, {4, 5, 6}});
  Gif.Comment({"last"}).Trailer();
  const TGIFFile File = FileOf(Gif);

  EXPECT_EQ(File.Screen.Version, fv89a);
  EXPECT_EQ(File.Screen.Width, 6);
  EXPECT_EQ(File.Screen.BackgroundIndex, 2);
  EXPECT_TRUE(File.LoopPresent);
  EXPECT_EQ(File.LoopCount, 3);
  ASSERT_EQ(File.FrameCount(), 2);
  const TGIFFrameData& A = File.Frames[0];
  EXPECT_EQ(Bounds(A.Left, A.Top, A.Width, A.Height), Bounds(1, 2, 3, 1));
  EXPECT_EQ(A.DelayMs, 70);
  EXPECT_EQ(A.Disposal, dmBackground);
  EXPECT_EQ(A.TransparentIndex, 6);
  EXPECT_TRUE(A.Interlaced);
  EXPECT_EQ(A.ColorDepth, 3);
  EXPECT_EQ(A.Table().TripleCount, 8);
  // A size of 0 takes the screen's; the local table and its depth.
  const TGIFFrameData& B = File.Frames[1];
  EXPECT_EQ(Bounds(B.Left, B.Top, B.Width, B.Height), Bounds(0, 0, 6, 4));
  EXPECT_TRUE(B.HasLocalTable);
  EXPECT_EQ(B.ColorDepth, 1);
  EXPECT_EQ(B.Table().Triples[1].Blue, 6);
  EXPECT_EQ(B.TransparentIndex, -1);
  EXPECT_EQ(File.CommentLines.Count(), 1);
  EXPECT_EQ(File.CommentLines.Strings(0), "last");
}

// A stream is read from where it stands to its end; at its end, nothing.
TEST(GifFile, LoadsAStreamFromItsPosition) {
  const GifBuilder Gif = std::move(GifBuilder().Screen(1, 1, LetterTable).Frame(1, 1, 3, {2}));
  TMemoryStream Stream;
  Stream.WriteBuffer("xyz", 3);
  Stream.WriteBuffer(Gif.Data().data(), static_cast<std::int64_t>(Gif.Data().size()));
  Stream.SetPosition(3);
  TGIFFile File;
  File.LoadFromStream(Stream);
  EXPECT_EQ(File.FrameCount(), 1);
  File.LoadFromStream(Stream);
  EXPECT_EQ(File.FrameCount(), 0);
}

TEST(GifFile, FramesDecodeToIndicesAndRgba) {
  // 2 x 5 interlaced: stored rows 0, 4, 2, 1, 3.
  const std::vector<int> Stored = {0, 1, 4, 5, 2, 3, 6, 7, 1, 1};
  GifBuilder Gif;
  Gif.Screen(2, 5, LetterTable).GraphicControl(1, 0, 1);
  Gif.Image(0, 0, 2, 5, 3, UncompressedCodes(3, Stored), {}, true).Trailer();
  const TGIFFile File = FileOf(Gif);

  TGIFFrameDecoder Decoder;
  std::uint8_t Indices[3 * 5] = {};
  const TGIFDecodeResult Result = Decoder.DecodeIndices(File.Frames[0], Indices, 3);
  EXPECT_FALSE(Result.Damaged);
  EXPECT_EQ(Result.Placed, 10);
  const std::uint8_t Expected[3 * 5] = {0, 1, 0, 6, 7, 0, 2, 3, 0, 1, 1, 0, 4, 5, 0};
  EXPECT_EQ(std::memcmp(Indices, Expected, sizeof Indices), 0);

  std::vector<std::uint8_t> Pixels(2 * 5 * 4);
  Decoder.DecodeRGBA(File.Frames[0], Pixels.data(), 8);
  // Index 1 is see-through.
  EXPECT_EQ(CanvasLetters(Pixels, 2, 5), (Rows{"K.", "CW", "GB", "..", "YM"}));
}

class RgbaDisposalTest : public ::testing::TestWithParam<DisposalCase> {};

// The bitmap composer's cases, composed into RGBA: the same pixels, with the
// background see-through instead of the backdrop Y.
TEST_P(RgbaDisposalTest, SteppedAndRebuiltImages) {
  const DisposalCase& Case = GetParam();
  const auto SeeThrough = [](std::string Row) {
    std::replace(Row.begin(), Row.end(), 'Y', '.');
    return Rows{Row};
  };
  const TGIFFile File = FileOf(AnimationGif(DisposalAnimation(Case)));
  TRGBAComposer Composer(File);
  std::vector<std::uint8_t> Canvas(4 * 4, 0xEE);
  EXPECT_EQ(Composer.Compose(0, Canvas.data(), 16), Rect(0, 0, 4, 1));
  EXPECT_EQ(CanvasLetters(Canvas, 4, 1), (Rows{"RRRR"}));
  // Frame 0 cleared to the background changes with frame 1.
  EXPECT_EQ(Composer.Compose(1, Canvas.data(), 16),
            Case.FirstDisposal == 2 ? Rect(0, 0, 4, 1) : Rect(1, 0, 3, 1));
  EXPECT_EQ(Composer.Compose(1, Canvas.data(), 16), TRect{}); // nothing changes
  SetLetter(Canvas, 3, 'M');
  // Stepping touches frame 2 and what frame 1's disposal gives back.
  const TRect Changed = Composer.Compose(2, Canvas.data(), 16);
  EXPECT_EQ(CanvasLetters(Canvas, 4, 1), SeeThrough(Case.Stepped));
  EXPECT_EQ(Changed, Case.SecondDisposal == 2 || Case.SecondDisposal == 3 ? Rect(1, 0, 3, 1)
                                                                          : Rect(2, 0, 3, 1));
  EXPECT_EQ(Composer.Index(), 2);

  // Another canvas, or a Reset, rebuilds.
  std::vector<std::uint8_t> Other(4 * 4, 0xEE);
  EXPECT_EQ(Composer.Compose(2, Other.data(), 16), Rect(0, 0, 4, 1));
  EXPECT_EQ(CanvasLetters(Other, 4, 1), SeeThrough(Case.Rebuilt));
  Composer.Reset();
  EXPECT_EQ(Composer.Compose(2, Canvas.data(), 16), Rect(0, 0, 4, 1));
  EXPECT_EQ(CanvasLetters(Canvas, 4, 1), SeeThrough(Case.Rebuilt));
}

INSTANTIATE_TEST_SUITE_P(Cases, RgbaDisposalTest, ::testing::ValuesIn(DisposalCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A rebuild starts at the last frame that hides everything before it, known
// from the descriptors: the frames before it are not even decoded.
TEST(RgbaComposer, RebuildsFromTheFrameThatHidesEverythingBefore) {
  GifBuilder Gif;
  Gif.Screen(2, 1, LetterTable);
  Gif.Image(0, 0, 2, 1, 12, {0}); // undecodable in strict decoding
  Gif.Image(0, 0, 2, 1, 3, UncompressedCodes(3, {1, 2}));
  Gif.GraphicControl(1 << 2 | 1, 0, 0).Image(1, 0, 1, 1, 3, UncompressedCodes(3, {3}));
  Gif.Trailer();
  TGIFOptions Strict;
  Strict.Lenient = false;
  const TGIFFile File = FileOf(Gif, Strict);
  TRGBAComposer Composer(File);
  EXPECT_EQ(Composer.StartOf(0), 0);
  EXPECT_EQ(Composer.StartOf(1), 1);
  EXPECT_EQ(Composer.StartOf(2), 1);
  std::vector<std::uint8_t> Canvas(2 * 4);
  Composer.Compose(2, Canvas.data(), 8);
  EXPECT_EQ(CanvasLetters(Canvas, 2, 1), (Rows{"RB"}));
  EXPECT_THROW(Composer.Compose(0, Canvas.data(), 8), EInvalidGraphicOperation);
  // A failure leaves no composition to step from.
  EXPECT_EQ(Composer.Index(), -1);
}

// A screen without pixels (a width of 0) gives an empty canvas, which no
// frame, clearing or keeping of what lies under a frame may touch.
// Large opaque frames of whole rows are decoded in the canvas itself: what
// they compose to is what the decoder gives for them, whatever lay there,
// interlaced or cut short, and the rows outside them stay.
TEST(RgbaComposer, WholeRowFramesMatchTheirDecoding) {
  struct Case {
    const char* Name;
    int Top, Height;
    bool Interlaced;
    std::size_t CutTo; // 0: the whole raster
  };
  const Case Cases[] = {
      {"Screen", 0, 60, false, 0}, {"Band", 10, 40, true, 0}, {"CutShort", 0, 60, false, 3000}};
  constexpr int W = 160, H = 60;
  for (const Case& C : Cases) {
    std::vector<int> Under(W * H), Over(static_cast<std::size_t>(W * C.Height));
    for (int I = 0; I < W * H; ++I)
      Under[static_cast<std::size_t>(I)] = I % 5 == 0 ? 1 : 2;
    for (std::size_t I = 0; I < Over.size(); ++I)
      Over[I] = static_cast<int>((I % W * 7 + I / W * 3) % 8);
    Bytes Codes = UncompressedCodes(3, Over);
    if (C.CutTo) Codes.resize(C.CutTo);
    GifBuilder Gif;
    Gif.Screen(W, H, LetterTable).Frame(W, H, 3, Under);
    Gif.Image(0, C.Top, W, C.Height, 3, Codes, {}, C.Interlaced).Trailer();
    const TGIFFile File = FileOf(Gif);

    std::vector<std::uint8_t> Canvas(W * H * 4), Before(W * H * 4);
    TRGBAComposer Composer(File);
    Composer.Compose(0, Canvas.data(), W * 4);
    Before = Canvas;
    Composer.Compose(1, Canvas.data(), W * 4);
    std::vector<std::uint8_t> Expected(static_cast<std::size_t>(W * C.Height * 4));
    TGIFFrameDecoder().DecodeRGBA(File.Frames[1], Expected.data(), W * 4);
    const auto RowBytes = static_cast<std::size_t>(W * 4);
    for (int Y = 0; Y < H; ++Y) {
      const bool Inside = Y >= C.Top && Y < C.Top + C.Height;
      const std::uint8_t* Want = Inside ? &Expected[static_cast<std::size_t>(Y - C.Top) * RowBytes]
                                        : &Before[static_cast<std::size_t>(Y) * RowBytes];
      ASSERT_EQ(std::memcmp(&Canvas[static_cast<std::size_t>(Y) * RowBytes], Want, RowBytes), 0)
          << C.Name << " row " << Y;
    }
  }
}

TEST(RgbaComposer, EmptyScreen) {
  GifBuilder Gif;
  Gif.Screen(0, 2, LetterTable).GraphicControl(3 << 2, 0, 0);
  Gif.Image(0, 0, 2, 2, 3, UncompressedCodes(3, {1, 2, 3, 4}));
  Gif.GraphicControl(2 << 2, 0, 0).Image(0, 0, 0, 0, 3, UncompressedCodes(3, {}));
  Gif.Trailer();
  const TGIFFile File = FileOf(Gif);
  TRGBAComposer Composer(File);
  std::vector<std::uint8_t> Canvas;
  for (int I : {0, 1, 0})
    EXPECT_EQ(Composer.Compose(I, Canvas.data(), 0), TRect{}) << I;
}

TGIFIndexedImage IndexedImage(int Width, int Height, std::vector<std::uint8_t> Indices, int Colors,
                              int TransparentIndex = -1) {
  TGIFIndexedImage Image;
  Image.Width = Width;
  Image.Height = Height;
  Image.Indices = std::move(Indices);
  Image.Table.TripleCount = Colors;
  for (int I = 0; I < Colors; ++I)
    Image.Table.Triples[I] = {static_cast<std::uint8_t>(I * 10), static_cast<std::uint8_t>(I),
                              static_cast<std::uint8_t>(255 - I)};
  Image.TransparentIndex = TransparentIndex;
  return Image;
}

std::vector<std::uint8_t> SavedBytes(const TGIFFile& File) {
  TMemoryStream Stream;
  File.SaveToStream(Stream);
  return {Stream.Memory(), Stream.Memory() + Stream.Size()};
}

std::vector<std::uint8_t> FrameIndices(const TGIFFrameData& Frame) {
  std::vector<std::uint8_t> Indices(static_cast<std::size_t>(Frame.Width * Frame.Height));
  TGIFFrameDecoder().DecodeIndices(Frame, Indices.data(), Frame.Width);
  return Indices;
}

// Indexed images written and read back: the indices, the tables (the first
// one global, padded to a power of two), the control facts and the screen.
TEST(GifWriter, IndexedFramesReadBackAsWritten) {
  TGIFFile Made;
  const TGIFIndexedImage First = IndexedImage(3, 2, {0, 1, 2, 2, 1, 0}, 3);
  const TGIFIndexedImage Second = IndexedImage(2, 2, {4, 0, 3, 4}, 5, 4);
  AppendIndexedFrame(Made, First);
  AppendIndexedFrame(Made, Second, 120, dmBackground).Top = 1;
  Made.LoopPresent = true;
  Made.LoopCount = 0;
  Made.CommentLines.Add("made");
  const std::vector<std::uint8_t> Bytes = SavedBytes(Made);

  TGIFFile Read;
  Read.LoadFromMemory(Bytes.data(), Bytes.size());
  EXPECT_EQ(Read.Screen.Version, fv89a);
  EXPECT_EQ(Bounds(0, 0, Read.Screen.Width, Read.Screen.Height), Bounds(0, 0, 3, 3));
  EXPECT_EQ(Read.Screen.GlobalTable.TripleCount, 4);
  EXPECT_TRUE(Read.LoopPresent);
  EXPECT_EQ(Read.LoopCount, 0);
  EXPECT_EQ(Read.CommentLines.Text(), Made.CommentLines.Text());
  ASSERT_EQ(Read.FrameCount(), 2);
  const TGIFFrameData& A = Read.Frames[0];
  const TGIFFrameData& B = Read.Frames[1];
  EXPECT_FALSE(A.HasLocalTable);
  EXPECT_EQ(FrameIndices(A), First.Indices);
  EXPECT_EQ(A.TransparentIndex, -1);
  EXPECT_TRUE(B.HasLocalTable);
  EXPECT_EQ(B.Table().TripleCount, 8);
  EXPECT_EQ(B.Table().Triples[4].Red, 40);
  EXPECT_EQ(Bounds(B.Left, B.Top, B.Width, B.Height), Bounds(0, 1, 2, 2));
  EXPECT_EQ(FrameIndices(B), Second.Indices);
  EXPECT_EQ(B.DelayMs, 120);
  EXPECT_EQ(B.Disposal, dmBackground);
  EXPECT_EQ(B.TransparentIndex, 4);
}

// A file read and saved keeps its blocks: the rasters byte for byte (an
// undecodable one included), the extensions in place, the trailing ones and
// the comment; saving what was read back gives the same bytes again.
TEST(GifWriter, SavesAReadFileAsRead) {
  GifBuilder Gif;
  Gif.Screen(6, 4, LetterTable, 2).Loop(3).Comment({"first"});
  Gif.GraphicControl(2 << 2 | 1, 7, 5);
  Gif.Image(1, 2, 3, 1, 3, {0xFF, 0xFF}, {}, true);
  Gif.Application("XMP DataXMP", {"<x/>"}).Frame(6, 4, 3, std::vector<int>(24, 3));
  Gif.Application("ICCRGBG1012", {"profile"}).Comment({"last"}).Trailer();
  const TGIFFile Original = FileOf(Gif);
  const std::vector<std::uint8_t> Saved = SavedBytes(Original);

  TGIFFile Read;
  Read.LoadFromMemory(Saved.data(), Saved.size());
  ASSERT_EQ(Read.FrameCount(), 2);
  for (int I = 0; I < 2; ++I) {
    const TGIFFrameData& Was = Original.Frames[I];
    const TGIFFrameData& Is = Read.Frames[I];
    EXPECT_EQ(Bounds(Is.Left, Is.Top, Is.Width, Is.Height),
              Bounds(Was.Left, Was.Top, Was.Width, Was.Height));
    EXPECT_EQ(Is.Interlaced, Was.Interlaced);
    EXPECT_EQ(Is.DelayMs, Was.DelayMs);
    EXPECT_EQ(Is.TransparentIndex, Was.TransparentIndex);
    ASSERT_EQ(Is.Raster.size(), Was.Raster.size());
    EXPECT_EQ(std::memcmp(Is.Raster.data(), Was.Raster.data(),
                          static_cast<std::size_t>(Was.Raster.size())),
              0);
  }
  ASSERT_TRUE(Read.Frames[1].Extensions);
  EXPECT_EQ(Read.Frames[1].Extensions->KindAt(0), ekApplication);
  ASSERT_TRUE(Read.TrailerExtensions);
  EXPECT_EQ(Read.TrailerExtensions->size(), 1u);
  EXPECT_EQ(Read.CommentLines.Text(), Original.CommentLines.Text());
  EXPECT_EQ(SavedBytes(Read), Saved);
}

TEST(GifWriter, RefusesWhatItCannotStore) {
  struct Case {
    const char* Name;
    TGIFIndexedImage Image;
  };
  const std::vector<Case> Cases = {
      {"IndexBeyondTable", IndexedImage(2, 1, {0, 3}, 3)},
      {"TransparentBeyondTable", IndexedImage(2, 1, {0, 1}, 2, 2)},
      {"NoTable", IndexedImage(2, 1, {0, 0}, 0)},
      {"TooFewIndices", IndexedImage(2, 2, {0, 0}, 2)},
      {"NoPixels", IndexedImage(0, 1, {}, 2)},
  };
  TGIFFile File;
  for (const Case& C : Cases) {
    try {
      AppendIndexedFrame(File, C.Image);
      ADD_FAILURE() << C.Name << ": no error";
    } catch (const Exception& E) {
      EXPECT_EQ(GIFErrorCode(E), TGIFErrorCode::ecEncode) << C.Name;
    }
  }
  EXPECT_EQ(File.FrameCount(), 0);
  EXPECT_EQ(File.Screen.GlobalTable.TripleCount, 0);
  try {
    SavedBytes(File);
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(GIFErrorCode(E), TGIFErrorCode::ecNoData);
    EXPECT_EQ(E.Message(), "No GIF Data to write");
  }
}

TEST(GifErrors, CarryTheirCodes) {
  struct Case {
    const char* Name;
    GifBuilder Gif;
    TGIFOptions Options;
    TGIFErrorCode Code;
    const char* Message;
  };
  TGIFOptions Small;
  Small.MaxFramePixels = 3;
  const std::vector<Case> Cases = {
      {"NoTable",
       std::move(GifBuilder().Screen(2, 1).Frame(2, 1, 2, {0, 1})),
       {},
       TGIFErrorCode::ecColorCount,
       "Wrong number of colors; must be a power of 2"},
      {"TooLarge", std::move(GifBuilder().Screen(2, 2, LetterTable).Frame(2, 2, 3, {0, 1, 2, 3})),
       Small, TGIFErrorCode::ecTooLarge, "Out of system resources"},
      {"CodeSize", std::move(GifBuilder().Screen(1, 1, LetterTable).Image(0, 0, 1, 1, 12, {0})),
       TGIFOptions{false}, TGIFErrorCode::ecCodeSize, "GIF code size not in range 2 to 9"},
  };
  for (const Case& C : Cases) {
    const TGIFFile File = FileOf(C.Gif, C.Options);
    TGIFFrameDecoder Decoder(C.Options);
    std::vector<std::uint8_t> Out(64);
    try {
      Decoder.DecodeIndices(File.Frames.at(0), Out.data(), 4);
      ADD_FAILURE() << C.Name << ": no error";
    } catch (const Exception& E) {
      EXPECT_EQ(GIFErrorCode(E), C.Code) << C.Name;
      EXPECT_EQ(E.Message(), C.Message) << C.Name;
    }
  }

  // Reading: the frames before the error stay in the file.
  GifBuilder Cut = GifBuilder().Screen(1, 1, LetterTable).Frame(1, 1, 3, {1});
  Cut.Raw({0x2C, 0, 0});
  TGIFFile File;
  try {
    File.LoadFromMemory(Cut.Data().data(), Cut.Data().size());
    ADD_FAILURE() << "no error";
  } catch (const EReadError& E) {
    EXPECT_EQ(GIFErrorCode(E), TGIFErrorCode::ecTruncated);
  }
  EXPECT_EQ(File.FrameCount(), 1);
  EXPECT_EQ(GIFErrorCode(std::runtime_error("other")), TGIFErrorCode::ecNone);
}

} // namespace
} // namespace rx::test
