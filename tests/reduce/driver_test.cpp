// The reduction driver: result layout, source formats, validity and fidelity.
#include "platform/graphics/bitmap_file_internal.h"
#include "reduce/Reduced.h"
#include "support/Bitmaps.h"

#include <gtest/gtest.h>

using namespace rx;
using namespace rx::test;

namespace {

// The two tests that loop over methods and the in-place test below take their methods from here,
// so one left out is skipped by all three.
constexpr ReductionMethod AllMethods[] = {rmPopular,   rmMedianCut,       rmLevels784,
                                          rmLevels666, rmChannelDiagonal, rmGrey};

// Reads little-endian, so bytes 36 04 00 00 give 1078. The top byte is cast to unsigned before its
// shift because a promoted int would overflow for values from 128 up.
std::uint32_t Get32(const std::uint8_t* At) {
  return At[0] | (At[1] << 8) | (At[2] << 16) | (static_cast<std::uint32_t>(At[3]) << 24);
}
std::uint16_t Get16(const std::uint8_t* At) {
  return static_cast<std::uint16_t>(At[0] | (At[1] << 8));
}

std::vector<std::uint8_t> Bytes(TMemoryStream& Stream) {
  return {Stream.Memory(), Stream.Memory() + Stream.Size()};
}

// Returns the whole file image, which the tests index by fixed offsets: 14 + 40 header bytes put
// the table at 54, and 256 four-byte entries put the rows at 1078.
std::vector<std::uint8_t> Reduced(TBitmap& Bitmap, ReductionMethod Method) {
  auto Stream = ReduceBitmap(Bitmap, TPixelFormat::pf8bit, Method);
  return Bytes(*Stream);
}

// A 24-bit bitmap holding the picture.
void Load(TBitmap& Bitmap, const TPicture24& Picture) {
  BitmapFileImage Image;
  Image.Header = Picture.Header();
  Image.Rows.assign(Picture.Rows(), Picture.Rows() + Picture.SizeBytes());
  TMemoryStream File;
  WriteBitmapFile(File, Image);
  File.SetPosition(0);
  Bitmap.LoadFromStream(File);
}

// ---------------------------------------------------------------- layout

class Layout : public ::testing::TestWithParam<int> {};

TEST_P(Layout, IsAnEightBitFileImageWithPaddedBottomUpRows) {
  const int Width = GetParam();
  TBitmap Bitmap;
  // At width 1 the repeated parts are empty, leaving one red, one black and one blue pixel, and
  // the loops from X = 1 below do not run.
  Paint(Bitmap, {"R" + std::string(Width - 1, 'W'), std::string(Width, 'K'),
                 "B" + std::string(Width - 1, 'R')});
  auto Stream = ReduceBitmap(Bitmap, TPixelFormat::pf8bit, rmGrey);
  EXPECT_EQ(Stream->Position(), 0);
  const std::vector<std::uint8_t> B = Bytes(*Stream);
  // Rows are padded to a multiple of four bytes: width 5 gives 8 / 4 * 4 = 8, so the file takes
  // 1078 + 24 = 1102 bytes.
  const int Stride = (Width + 3) / 4 * 4;
  ASSERT_EQ(B.size(), static_cast<std::size_t>(1078 + 3 * Stride));

  EXPECT_EQ(B[0], 0x42);
  EXPECT_EQ(B[1], 0x4D);
  EXPECT_EQ(Get32(&B[2]), B.size());
  EXPECT_EQ(Get32(&B[10]), 1078u);
  EXPECT_EQ(Get32(&B[14]), 40u);
  EXPECT_EQ(static_cast<int>(Get32(&B[18])), Width);
  EXPECT_EQ(static_cast<int>(Get32(&B[22])), 3);
  EXPECT_EQ(Get16(&B[26]), 1);
  EXPECT_EQ(Get16(&B[28]), 8);
  EXPECT_EQ(Get32(&B[30]), 0u); // uncompressed
  // Multiplying by 0x010101 repeats i in blue, green and red and leaves the reserved byte 0, so
  // entry 76 reads 0x4C4C4C.
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(Get32(&B[54 + 4 * i]), 0x010101u * i) << i;

  // Stored rows from the bottom: blue then reds, black, red then whites.
  const std::uint8_t* Rows = &B[1078];
  EXPECT_EQ(Rows[0], 28);
  for (int X = 1; X < Width; ++X)
    EXPECT_EQ(Rows[X], 76);
  for (int X = 0; X < Width; ++X)
    EXPECT_EQ(Rows[Stride + X], 0);
  EXPECT_EQ(Rows[2 * Stride], 76);
  for (int X = 1; X < Width; ++X)
    EXPECT_EQ(Rows[2 * Stride + X], 255);
}

// Widths 1 to 4 share a stride of 4 with 3, 2, 1 and 0 padding bytes; 5 and 7 need a stride of 8.
INSTANTIATE_TEST_SUITE_P(Widths, Layout, ::testing::Values(1, 2, 3, 4, 5, 7));

TEST(Layout, TableEntriesAMethodLeavesAloneAreZero) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RGB"});
  const std::vector<std::uint8_t> B = Reduced(Bitmap, rmMedianCut);
  // Three one-cell boxes, green cut off first: blue, green, red bytes.
  EXPECT_EQ(Get32(&B[54]), 0x0FFF0Fu);
  // Read as a little-endian number, an entry is 0xRRGGBB. Blue's cell is 0 in red and green, and
  // the upper edge of cell 0 is 15, hence 0x0F in both.
  EXPECT_EQ(Get32(&B[58]), 0x0F0FFFu);
  EXPECT_EQ(Get32(&B[62]), 0xFF0F0Fu);
  for (int i = 3; i < 256; ++i)
    ASSERT_EQ(Get32(&B[54 + 4 * i]), 0u) << i;
}

// ---------------------------------------------------------------- sources

class SourceFormat : public ::testing::TestWithParam<TPixelFormat> {};

// The platform hands every format over as 24 bits, so the result is that of the
// 24-bit bitmap, whatever the method.
TEST_P(SourceFormat, ReducesLikeTheTwentyFourBitBitmapOfTheSameColours) {
  const std::vector<std::string> Rows = {"RGBWKY", "MCKRRB", "WWGGBK"};
  TBitmap True, Other;
  Paint(True, Rows);
  Paint(Other, Rows, GetParam());
  // Whole file images are compared, so header, table, indices and row padding all have to agree.
  for (ReductionMethod Method : AllMethods)
    EXPECT_EQ(Reduced(Other, Method), Reduced(True, Method)) << int{Method};
}

INSTANTIATE_TEST_SUITE_P(Formats, SourceFormat,
                         ::testing::Values(TPixelFormat::pf15bit, TPixelFormat::pf16bit,
                                           TPixelFormat::pf32bit, TPixelFormat::pfDevice));

// The indexed form takes red, green, blue bytes, top row first, and gives the
// bitmap file image's table and indices, row for row.
TEST(ReduceToIndexed, GivesTheBitmapFormsTableAndIndices) {
  const std::vector<std::string> Rows = {"RGBWKY", "MCKRRB", "WWGGBK"};
  TBitmap True;
  Paint(True, Rows);
  const int Width = 6, Height = 3;
  std::vector<std::uint8_t> Rgb;
  for (const std::string& Row : Rows)
    for (const char Code : Row) {
      // TColor keeps red in its lowest byte, so shifts by 0, 8 and 16 give the red, green, blue
      // order.
      const TColor Color = ColorOfCode(Code);
      Rgb.insert(Rgb.end(),
                 {static_cast<std::uint8_t>(Color), static_cast<std::uint8_t>(Color >> 8),
                  static_cast<std::uint8_t>(Color >> 16)});
    }
  for (ReductionMethod Method : AllMethods) {
    const std::vector<std::uint8_t> File = Reduced(True, Method);
    const TGIFIndexedImage Image = ReduceToIndexed(Width, Height, Rgb.data(), Method);
    ASSERT_EQ(Image.Width, Width);
    ASSERT_EQ(Image.Table.TripleCount, 256);
    for (int I = 0; I < 256; ++I) {
      // File entries are stored blue, green, red, reserved, hence the reversed subscripts in the
      // comparison.
      const std::uint8_t* Quad = &File[54 + 4 * I];
      const TRGBTriple& T = Image.Table.Triples[I];
      EXPECT_EQ((std::vector<int>{T.Red, T.Green, T.Blue}),
                (std::vector<int>{Quad[2], Quad[1], Quad[0]}))
          << int{Method} << " entry " << I;
    }
    // Image rows are packed at 6 bytes from the top, file rows take 8 from the bottom: Y = 0 is
    // compared with the bytes at 1078 + 2 * 8 = 1094, padding left out.
    for (int Y = 0; Y < Height; ++Y)
      EXPECT_TRUE(std::equal(Image.Indices.begin() + Y * Width,
                             Image.Indices.begin() + (Y + 1) * Width,
                             File.begin() + 1078 + (Height - 1 - Y) * 8))
          << int{Method} << " row " << Y;
  }
}

TEST(ReduceBitmap, StartsWithPopularityAsTheDefault) {
  // Holds only while no test run earlier in the same process has stored another method.
  EXPECT_EQ(DefaultReduction.load(), rmPopular);
}

// ---------------------------------------------------------------- errors

TEST(ReduceBitmap, ABitmapWithoutHandleIsNotValid) {
  TBitmap Empty;
  // Caught by hand instead of with EXPECT_THROW because the message is checked too; FAIL is
  // reached only when the call returns normally.
  try {
    ReduceBitmap(Empty, TPixelFormat::pf8bit, rmPopular);
    FAIL() << "no exception";
  } catch (const EInvalidGraphic& E) {
    EXPECT_EQ(E.Message(), "Bitmap image is not valid");
  }
}

TEST(ReduceBitmap, AHandleThatIsNoLongerABitmapIsNotValid) {
  TBitmap Bitmap;
  const HBITMAP Handle = CreateBitmap(2, 2, 1, 32, nullptr);
  Bitmap.SetHandle(Handle);
  // Deleted after it was given to the bitmap, the handle is non-null yet names no object, so a
  // check for null alone would not catch it.
  ASSERT_TRUE(DeleteObject(Handle));
  EXPECT_THROW(ReduceBitmap(Bitmap, TPixelFormat::pf8bit, rmPopular), EInvalidGraphic);
}

// ---------------------------------------------------------------- methods in place

class EveryMethod : public ::testing::TestWithParam<ReductionMethod> {};

// The driver hands one area as source and destination; an index must never
// land on a pixel that is still to be read.
TEST_P(EveryMethod, InPlaceGivesTheSameResultAsASeparateDestination) {
  // At 24 bits, 67 pixels need 201 bytes, padded to 204, but as indices only 68, so source and
  // index rows advance at different rates over the shared area.
  const TPicture24 P = SyntheticPhoto(67, 41);
  const TReduced Apart = Reduce(P, GetParam(), false);
  const TReduced InPlace = Reduce(P, GetParam(), true);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(Rgbr(Apart.Table[i]), Rgbr(InPlace.Table[i])) << i;
  for (int Y = 0; Y < P.Height(); ++Y)
    for (int X = 0; X < P.Width(); ++X)
      ASSERT_EQ(Apart.Index(X, Y), InPlace.Index(X, Y));
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod, ::testing::ValuesIn(AllMethods));

// ---------------------------------------------------------------- a photograph

struct QualityCase {
  ReductionMethod Method;
  // In decibels, higher meaning closer to the source. The floor is set per method, since keeping
  // one channel per pixel scores far lower than a fitted palette.
  double MinimumPsnr;
};

class Photograph : public ::testing::TestWithParam<QualityCase> {};

// Guards against a method that runs but maps pixels to the wrong entries.
TEST_P(Photograph, ReducesWithTheExpectedFidelity) {
  const TPicture24 Photo = SyntheticPhoto(160, 120);
  TBitmap Bitmap;
  Load(Bitmap, Photo);
  const std::vector<std::uint8_t> B = Reduced(Bitmap, GetParam().Method);
  // Table and rows are read in place from the file image; RGBQUAD consists of single bytes, so
  // offset 54 needs no alignment.
  const double Psnr = PeakSignalToNoise(Photo, &B[1078], reinterpret_cast<const RGBQUAD*>(&B[54]));
  EXPECT_GE(Psnr, GetParam().MinimumPsnr);
}

// Floors about 1 dB under what the methods give on this picture.
INSTANTIATE_TEST_SUITE_P(Methods, Photograph,
                         ::testing::Values(QualityCase{rmPopular, 29}, QualityCase{rmMedianCut, 28},
                                           QualityCase{rmLevels784, 21},
                                           QualityCase{rmLevels666, 24},
                                           QualityCase{rmChannelDiagonal, 5.5},
                                           QualityCase{rmGrey, 15}));

} // namespace
