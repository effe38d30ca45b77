// Reading and writing bitmap-file images, exact layouts and malformed files.
#include "platform/graphics/bitmap_file_internal.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>

using namespace rx;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends V low byte first, the byte order of bitmap files. The casts keep the low eight bits of
// each shift, so 0x0B13 goes in as 0x13, 0x0B.
void Add16(Bytes& B, std::uint16_t V) {
  B.insert(B.end(), {std::uint8_t(V), std::uint8_t(V >> 8)});
}
void Add32(Bytes& B, std::uint32_t V) {
  B.insert(B.end(),
           {std::uint8_t(V), std::uint8_t(V >> 8), std::uint8_t(V >> 16), std::uint8_t(V >> 24)});
}
// Overwrites four bytes in place and does not grow B, so At + 4 must not exceed B.size(). The
// malformed cases use it to change one field of a finished file while all other bytes stay as they
// were.
void Set32(Bytes& B, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i)
    B[At + i] = std::uint8_t(V >> (8 * i));
}

// A handmade file with an info header of Size bytes; masks go inside headers
// of 52 bytes and more, after a 40-byte one.
struct Info {
  std::uint32_t Size = 40;
  std::int32_t Width = 1, Height = 1;
  std::uint16_t Planes = 1, Bits = 24;
  std::uint32_t Compression = 0, ClrUsed = 0;
  std::vector<std::uint32_t> Masks;
  Bytes Table, Pixels;
  // Left empty, Build writes the true start of the pixels. When set, the value goes into the file
  // header as it is, while the pixels still follow the table, so a test can make the two disagree.
  std::optional<std::uint32_t> Offset;
};

Bytes Build(const Info& I) {
  Bytes Head;
  Add32(Head, I.Size);
  Add32(Head, std::uint32_t(I.Width));
  Add32(Head, std::uint32_t(I.Height));
  Add16(Head, I.Planes);
  Add16(Head, I.Bits);
  Add32(Head, I.Compression);
  // These five fields complete the first 40 bytes: image size, two resolutions, colours used and
  // colours important. The image size stays 0, so the reader gets no help from it, not even for
  // run-length data.
  for (std::uint32_t V : {0u, 0u, 0u, I.ClrUsed, 0u})
    Add32(Head, V);
  if (I.Size >= 52)
    for (std::uint32_t M : I.Masks)
      Add32(Head, M);
  // Brings the header to its declared length. At 40 bytes nothing changes; at 124 bytes with three
  // masks, 52 bytes are filled and 72 zeros follow.
  Head.resize(I.Size, 0);
  // With a 40-byte header the masks are not part of the header. They sit between it and the colour
  // table, and so push the pixels 12 bytes further back for three masks.
  if (I.Size == 40)
    for (std::uint32_t M : I.Masks)
      Add32(Head, M);
  Head.insert(Head.end(), I.Table.begin(), I.Table.end());
  Bytes File = {'B', 'M'};
  // The file header takes 14 bytes, so a plain 40-byte header without table or masks puts the
  // pixels at 54.
  const auto Offset = std::uint32_t(14 + Head.size());
  Add32(File, std::uint32_t(Offset + I.Pixels.size()));
  Add32(File, 0);
  Add32(File, I.Offset.value_or(Offset));
  File.insert(File.end(), Head.begin(), Head.end());
  File.insert(File.end(), I.Pixels.begin(), I.Pixels.end());
  return File;
}

BitmapFileImage Read(const Bytes& File) {
  TMemoryStream Stream;
  Stream.WriteBuffer(File.data(), std::int64_t(File.size()));
  // Writing leaves the position at the end, and ReadBitmapFile starts wherever the stream stands,
  // so without the rewind it would find no data.
  Stream.SetPosition(0);
  return ReadBitmapFile(Stream);
}

Bytes Write(const BitmapFileImage& Image) {
  TMemoryStream Stream;
  WriteBitmapFile(Stream, Image);
  // The bytes are copied out here because the stream and its memory end with this function.
  return Bytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// Makes an image whose parts agree with each other. At 3 by 2 pixels and 4 bits a row has 12 bits,
// which pad to 4 bytes, so Rows gets 8 bytes.
BitmapFileImage Make(int Width, int Height, int Bits, std::size_t Colors) {
  BitmapFileImage Image;
  Image.Header.biWidth = Width;
  Image.Header.biHeight = Height;
  Image.Header.biBitCount = std::uint16_t(Bits);
  Image.Header.biSizeImage = std::uint32_t(BytesPerScanline(Width, Bits) * Height);
  Image.Header.biClrUsed = std::uint32_t(Colors);
  for (std::size_t i = 0; i < Colors; ++i)
    Image.Colors.push_back({std::uint8_t(i), std::uint8_t(2 * i), std::uint8_t(3 * i), 0});
  // The step of 7 gives 256 different bytes before the pattern repeats, so shifted or swapped rows
  // show up. Padding bytes get values from it too, and a round trip has to keep them.
  for (std::size_t i = 0; i < Image.Header.biSizeImage; ++i)
    Image.Rows.push_back(std::uint8_t(i * 7 + 1));
  return Image;
}

// Comparing what both images are written as covers headers, table and rows together. The separate
// checks after it show which part differs.
void ExpectSame(const BitmapFileImage& A, const BitmapFileImage& B) {
  EXPECT_EQ(Write(A), Write(B));
  EXPECT_EQ(A.Header.biSize, B.Header.biSize);
  EXPECT_EQ(A.Header.biSizeImage, B.Header.biSizeImage);
  EXPECT_EQ(A.Header.biClrUsed, B.Header.biClrUsed);
  EXPECT_EQ(A.Rows, B.Rows);
}

// ---------------------------------------------------------------- writing

TEST(BitmapFileWrite, LaysOutHeadersTableAndPaddedRowsExactly) {
  BitmapFileImage Image = Make(3, 2, 8, 2);
  Image.Colors = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  Image.Rows = {1, 0, 1, 0, 0, 1, 1, 0};
  // 2835 is 0x0B13 and shows up as 0x13, 0x0B in the expected bytes. The vertical resolution stays
  // 0, so swapping the two fields would be noticed.
  Image.Header.biXPelsPerMeter = 2835;
  // clang-format off
  const Bytes Expected = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,        // file header
      40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0,       // size, width, height, planes, bits
      0, 0, 0, 0, 8, 0, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, // compression, image size, pels
      2, 0, 0, 0, 0, 0, 0, 0,                                // colours used, important
      1, 2, 3, 0, 4, 5, 6, 0,                                // colour table
      1, 0, 1, 0, 0, 1, 1, 0};                               // rows, padded to 4 bytes
  // clang-format on
  EXPECT_EQ(Write(Image), Expected);
}

TEST(BitmapFileWrite, EveryDepthRoundTripsByteForByte) {
  struct Case {
    int Bits;
    std::size_t Colors;
    std::uint32_t Stride; // of a 3-pixel row
  };
  for (const Case& C : {Case{1, 2, 4}, Case{4, 16, 4}, Case{4, 5, 4}, Case{8, 256, 4},
                        Case{16, 0, 8}, Case{24, 0, 12}, Case{32, 0, 12}}) {
    SCOPED_TRACE(C.Bits);
    const BitmapFileImage Image = Make(3, 2, C.Bits, C.Colors);
    const Bytes File = Write(Image);
    // Two headers of 14 and 40 bytes come before the table. With 5 colours the rows start at 54 +
    // 20 = 74, so a short table is stored short and is not filled up to 16 entries.
    const std::uint32_t Offset = 54 + 4 * std::uint32_t(C.Colors);
    // This must stop the test on failure, because the indexing and iterators below would run past
    // the end of a shorter file.
    ASSERT_EQ(File.size(), Offset + 2 * C.Stride);
    // The twelve bytes after the signature: file size, two reserved words and the pixel offset.
    Bytes Sizes(File.begin() + 2, File.begin() + 14);
    Bytes Expected;
    Add32(Expected, Offset + 2 * C.Stride);
    Add32(Expected, 0);
    Add32(Expected, Offset);
    EXPECT_EQ(Sizes, Expected);
    EXPECT_EQ(File[34], 2 * C.Stride);    // biSizeImage
    // One byte of the field is compared, and in it 256 looks the same as 0. The table size checked
    // after reading back tells those two apart.
    EXPECT_EQ(File[46], C.Colors & 0xFF); // biClrUsed
    EXPECT_TRUE(std::equal(Image.Rows.begin(), Image.Rows.end(), File.begin() + Offset));

    const BitmapFileImage Back = Read(File);
    ExpectSame(Back, Image);
    EXPECT_EQ(Back.Colors.size(), C.Colors);
    EXPECT_EQ(Write(Back), File);
  }
}

TEST(BitmapFileWrite, RejectsImagesWhosePartsDisagreeAndWritesNothing) {
  // Each change breaks one agreement in a valid 3 by 2 image of 4 bits and 16 colours. For
  // example, 17 entries are one more than 4 bits can address, and a width of 0x7FFFFFFF times 4
  // bits no longer fits in 32 bits.
  std::vector<std::function<void(BitmapFileImage&)>> Breaks = {
      [](BitmapFileImage& I) { I.Rows.pop_back(); },
      [](BitmapFileImage& I) { I.Colors.clear(); },
      [](BitmapFileImage& I) { I.Colors.resize(17); },
      [](BitmapFileImage& I) { I.Header.biBitCount = 2; },
      [](BitmapFileImage& I) { I.Header.biHeight = -2; },
      [](BitmapFileImage& I) { I.Header.biWidth = 0x7FFFFFFF; },
  };
  for (std::size_t i = 0; i < Breaks.size(); ++i) {
    SCOPED_TRACE(i);
    BitmapFileImage Image = Make(3, 2, 4, 16);
    Breaks[i](Image);
    TMemoryStream Stream;
    EXPECT_THROW(WriteBitmapFile(Stream, Image), EInvalidGraphic);
    // An empty stream means that the checks ran before the first byte went out, so a refused image
    // leaves no partial file behind.
    EXPECT_EQ(Stream.Size(), 0);
  }
}

// ---------------------------------------------------------------- reading

TEST(BitmapFileRead, StartsAtTheStreamPositionAndStopsAfterThePixels) {
  const Bytes File = Write(Make(3, 2, 24, 0));
  TMemoryStream Stream;
  // The three bytes in front show that the pixel offset counts from where the bitmap begins. The
  // rows are at 3 + 54 = 57; counting from the start of the stream would land three bytes too
  // early.
  Stream.WriteBuffer("xyz", 3);
  Stream.WriteBuffer(File.data(), std::int64_t(File.size()));
  Stream.WriteBuffer("tail", 4);
  Stream.SetPosition(3);
  ExpectSame(ReadBitmapFile(Stream), Make(3, 2, 24, 0));
  EXPECT_EQ(Stream.Position(), 3 + std::int64_t(File.size()));
}

TEST(BitmapFileRead, FlipsTopDownRowsToBottomUp) {
  Info I;
  I.Width = 1;
  // A negative height marks rows stored from the top down. The reader makes it positive and
  // reverses whole rows of 4 bytes, so the first stored row, 1 1 1 0, comes out last.
  I.Height = -3;
  I.Pixels = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0};
  const BitmapFileImage Image = Read(Build(I));
  EXPECT_EQ(Image.Header.biHeight, 3);
  EXPECT_EQ(Image.Rows, (Bytes{3, 3, 3, 0, 2, 2, 2, 0, 1, 1, 1, 0}));
}

TEST(BitmapFileRead, ColourTableHoldsWhatTheHeaderListsUpToTheDepth) {
  // 20 entries stored for a 4-bit image: 16 are kept, and without a usable
  // offset the rows still follow all 20.
  Info I;
  I.Width = 2;
  I.Bits = 4;
  I.ClrUsed = 20;
  for (int i = 0; i < 20; ++i)
    I.Table.insert(I.Table.end(), {std::uint8_t(i), 0, 0, 0});
  I.Pixels = {0x1F, 0, 0, 0};
  // Zero points into the headers, so the reader must work out the start itself: 54 + 20 * 4 = 134.
  // Skipping just the 16 entries it keeps would give 118, which is still inside the table.
  I.Offset = 0;
  BitmapFileImage Image = Read(Build(I));
  EXPECT_EQ(Image.Colors.size(), 16u);
  EXPECT_EQ(Image.Colors[15].rgbBlue, 15);
  EXPECT_EQ(Image.Header.biClrUsed, 16u);
  EXPECT_EQ(Image.Rows, I.Pixels);

  I.Bits = 8; // fewer than 2^bits: exactly those
  I.ClrUsed = 2;
  // Two entries of four bytes are left. The old pixel bytes still fit, since two 8-bit pixels also
  // pad to a row of 4 bytes.
  I.Table.resize(8);
  I.Offset.reset();
  Image = Read(Build(I));
  EXPECT_EQ(Image.Colors.size(), 2u);
  EXPECT_EQ(Image.Header.biClrUsed, 2u);
}

TEST(BitmapFileRead, PixelOffsetIsHonouredWhenSaneAndOtherwiseFollowsTheTable) {
  Info I;
  I.Pixels = {9, 9, 9, 9, 1, 2, 3, 0};
  I.Offset = 54 + 4; // a gap before the rows
  EXPECT_EQ(Read(Build(I)).Rows, (Bytes{1, 2, 3, 0}));
  // Without a table the headers end at 54, so all three offsets lie inside them, 53 being the last
  // such value. The reader then takes the rows from directly behind the headers.
  for (std::uint32_t IntoHeaders : {0u, 14u, 53u}) {
    I.Offset = IntoHeaders;
    EXPECT_EQ(Read(Build(I)).Rows, (Bytes{9, 9, 9, 9}));
  }
}

TEST(BitmapFileRead, CoreHeaderWithThreeByteColours) {
  Bytes File = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0};
  // The 12-byte header stores width and height in 16 bits each and has no colour count, so one bit
  // per pixel implies two table entries. The pixels start at 14 + 12 + 2 * 3 = 32.
  Add32(File, 12);
  for (std::uint16_t V : {3, 2, 1, 1})
    Add16(File, V); // width, height, planes, bits
  File.insert(File.end(), {10, 20, 30, 40, 50, 60});
  File.insert(File.end(), {0xA0, 0, 0, 0, 0x40, 0, 0, 0});
  const BitmapFileImage Image = Read(File);
  // The reader turns the short header into the 40-byte form and widens the three-byte colours, so
  // its callers meet one layout.
  EXPECT_EQ(Image.Header.biSize, 40u);
  EXPECT_EQ(Image.Header.biWidth, 3);
  EXPECT_EQ(Image.Header.biBitCount, 1);
  ASSERT_EQ(Image.Colors.size(), 2u);
  EXPECT_EQ(Image.Colors[1].rgbBlue, 40);
  EXPECT_EQ(Image.Colors[1].rgbRed, 60);
  EXPECT_EQ(Image.Colors[1].rgbReserved, 0);
  EXPECT_EQ(Image.Rows, (Bytes{0xA0, 0, 0, 0, 0x40, 0, 0, 0}));
}

TEST(BitmapFileRead, BitFieldsBecomeBlueGreenRedZeroUnlessPlain) {
  struct Case {
    const char* Name;
    std::uint32_t HeaderSize;
    std::uint16_t Bits;
    std::vector<std::uint32_t> Masks;
    Bytes Pixels;   // one row of two pixels
    // In the first case 0x8410 holds red 16, green 32 and blue 16. Widened to eight bits by
    // repeating the top bits, these become 132, 130 and 132, stored blue first with a zero behind.
    // The 10-bit case keeps the top eight bits: red 0x300 becomes 0xC0.
    Bytes Expected; // the rows read back
    int ExpectedBits;
  };
  // clang-format off
  const std::vector<Case> Cases = {
      {"565 after a 40-byte header", 40, 16, {0xF800, 0x07E0, 0x001F},
       {0x00, 0xF8, 0x10, 0x84}, {0, 0, 255, 0, 132, 130, 132, 0}, 32},
      {"555 masks stay 16-bit", 40, 16, {0x7C00, 0x03E0, 0x001F},
       {0x1F, 0x7C, 0xE0, 0x03}, {0x1F, 0x7C, 0xE0, 0x03}, 16},
      {"BGRA masks in a 56-byte header", 56, 32, {0xFF00, 0xFF0000, 0xFF000000, 0xFF},
       {0x80, 1, 2, 3, 0x80, 4, 5, 6}, {3, 2, 1, 0, 6, 5, 4, 0}, 32},
      {"10-bit masks in a 124-byte header", 124, 32, {0x3FF00000, 0x000FFC00, 0x000003FF},
       {0xFF, 0x03, 0x00, 0x30, 0, 0, 0, 0}, {0xFF, 0x00, 0xC0, 0, 0, 0, 0, 0}, 32},
      {"plain masks keep the fourth byte", 108, 32, {0xFF0000, 0xFF00, 0xFF},
       {1, 2, 3, 0x80, 4, 5, 6, 0x81}, {1, 2, 3, 0x80, 4, 5, 6, 0x81}, 32},
  };
  // clang-format on
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Info I;
    I.Size = C.HeaderSize;
    I.Width = 2;
    I.Bits = C.Bits;
    I.Compression = 3;
    I.Masks = C.Masks;
    I.Pixels = C.Pixels;
    const BitmapFileImage Image = Read(Build(I));
    EXPECT_EQ(Image.Header.biBitCount, C.ExpectedBits);
    // Once converted, the rows no longer depend on the masks, so the header must not announce bit
    // fields any more.
    EXPECT_EQ(Image.Header.biCompression, BI_RGB);
    EXPECT_EQ(Image.Header.biSizeImage, C.Expected.size());
    EXPECT_EQ(Image.Rows, C.Expected);
  }
}

TEST(BitmapFileRead, RunLength8WithEveryEscape) {
  Info I;
  I.Width = 6;
  I.Height = 3;
  I.Bits = 8;
  I.Compression = 1;
  I.ClrUsed = 16;
  I.Table.resize(64);
  I.Pixels = {3,   7,             // run
              0,   3, 1, 2, 3, 0, // absolute, padded
              0,   0,             // end of line
              0,   2, 2, 1,       // delta over the rest of row 1
              9,   5,             // run past the row's end: clipped
              0,   1,             // end of bitmap
              0xEE};              // not part of the image
  const Bytes File = Build(I);
  // Read would hide its stream, and this test needs the position afterwards.
  TMemoryStream Stream;
  Stream.WriteBuffer(File.data(), std::int64_t(File.size()));
  Stream.SetPosition(0);
  const BitmapFileImage Image = ReadBitmapFile(Stream);
  EXPECT_EQ(Image.Header.biCompression, BI_RGB);
  EXPECT_EQ(Image.Header.biSizeImage, 24u);
  // The delta moves from column 0 of row 1 to column 2 of row 2. Everything it passes over stays
  // 0, and the run of 9 has room for just four pixels. Six pixels pad to 8 bytes per row.
  EXPECT_EQ(Image.Rows, (Bytes{7, 7, 7, 1, 2, 3, 0, 0, //
                               0, 0, 0, 0, 0, 0, 0, 0, //
                               0, 0, 5, 5, 5, 5, 0, 0}));
  EXPECT_EQ(Stream.Position(), std::int64_t(File.size()) - 1);
}

TEST(BitmapFileRead, RunLength4WithOddRunsAndAShortEnd) {
  Info I;
  I.Width = 7;
  I.Height = 2;
  I.Bits = 4;
  I.Compression = 2;
  I.ClrUsed = 16;
  I.Table.resize(64);
  I.Pixels = {0, 5,    0x67, 0x89, 0xA0, 0, // absolute run of 5: three bytes and a pad
              2, 0xBC,                      // run of alternating nibbles
              0, 0,                         // end of line
              0, 2,    1,    0,             // delta one pixel right
              3, 0xDE};                     // data ends without end of bitmap
  const BitmapFileImage Image = Read(Build(I));
  // The absolute run gives 6 7 8 9 A, and the run of two adds B C, which fills the seven pixels.
  // In the second row the delta leaves pixel 0 empty, then D E D follows: 0x0D, 0xED. Running out
  // of data after that is accepted.
  EXPECT_EQ(Image.Rows, (Bytes{0x67, 0x89, 0xAB, 0xC0, 0x0D, 0xED, 0, 0}));
}

TEST(BitmapFileRead, MalformedInputRaisesTheInvalidImageError) {
  Info Base;
  Base.Width = 3;
  Base.Height = 2;
  Base.Bits = 8;
  Base.ClrUsed = 2;
  Base.Table = Bytes(8, 1);
  Base.Pixels = Bytes(8, 0);
  // The file has 14 + 40 + 8 + 8 = 70 bytes, with the table at 54 and the rows at 62. The cuts and
  // patch positions below depend on this layout.
  const Bytes Good = Build(Base);
  // If the base file were refused, the cases below could pass for the wrong reason.
  ASSERT_NO_THROW(Read(Good));
  auto Cut = [&](std::size_t N) { return Bytes(Good.begin(), Good.begin() + N); };
  auto Patched = [&](std::size_t At, std::uint32_t V) {
    Bytes B = Good;
    Set32(B, At, V);
    return B;
  };
  // Changes the description before building, so sizes and offsets follow the change. Patched, in
  // contrast, leaves everything but one field as it was.
  auto Built = [&](auto Change) {
    Info I = Base;
    Change(I);
    return Build(I);
  };
  const std::vector<std::pair<const char*, Bytes>> Cases = {
      {"empty", {}},
      {"cut in the file header", Cut(10)},
      {"cut before the info header", Cut(14)},
      {"cut in the info header", Cut(30)},
      {"cut in the colour table", Cut(58)},
      {"cut in the rows", Cut(Good.size() - 1)},
      {"signature",
       [&] {
         Bytes B = Good;
         B[1] = 'A';
         return B;
       }()},
      {"header size", Patched(14, 64)},
      {"zero width", Patched(18, 0)},
      {"negative width", Patched(18, 0xFFFFFFFF)},
      {"zero height", Patched(22, 0)},
      {"two planes", Built([](Info& I) { I.Planes = 2; })},
      {"bit count 7", Built([](Info& I) { I.Bits = 7; })},
      {"bit count 0", Built([](Info& I) { I.Bits = 0; })},
      {"run length 8 at 24 bits", Built([](Info& I) {
         I.Bits = 24;
         I.Compression = 1;
       })},
      {"unknown compression", Built([](Info& I) { I.Compression = 4; })},
      {"257 colours", Patched(46, 257)},
      {"pixel offset beyond the data", Patched(10, std::uint32_t(Good.size()) + 1)},
      {"pixel offset at the end", Patched(10, std::uint32_t(Good.size()))},
      {"scattered mask", Built([](Info& I) {
         I.Bits = 16;
         I.Compression = 3;
         I.ClrUsed = 0;
         I.Table.clear();
         // The bits of 0xF00F lie in two separate groups, so no single shift can extract a
         // channel. The 16 pixel bytes are two complete rows of 8, which rules out missing data as
         // the cause.
         I.Masks = {0xF00F, 0x0FF0, 0};
         I.Pixels = Bytes(16, 0);
       })},
      {"run-length delta past the end", Built([](Info& I) {
         I.Compression = 1;
         // From row 0 the delta goes up three rows in an image of two.
         I.Pixels = {0, 2, 1, 3, 1, 1, 0, 1};
       })},
      {"run-length delta past the right edge", Built([](Info& I) {
         I.Compression = 1;
         // Four pixels to the right leave a row of three. Unlike a run that is too long, which is
         // clipped, a delta outside the image is an error.
         I.Pixels = {0, 2, 4, 0, 0, 1};
       })},
  };
  for (const auto& [Name, File] : Cases) {
    SCOPED_TRACE(Name);
    try {
      Read(File);
      ADD_FAILURE() << "nothing raised";
    } catch (const EInvalidGraphic& Error) {
      EXPECT_EQ(Error.Message(), "Bitmap image is not valid");
    }
  }
}

TEST(BitmapFileRead, OversizedImagesRaiseOutOfResourcesBeforeReadingPixels) {
  // Headers only: the sizes alone must stop the read.
  const std::vector<std::pair<std::int32_t, std::int32_t>> Sizes = {
      {65536, 1}, {1, 65536}, {1, -65536}, {8192, 8193}, {1, INT32_MIN}};
  // 8192 x 8193 has both sides in range and fails by its area alone. INT32_MIN has no positive
  // counterpart in 32 bits, so its size cannot be found by plain negation. With no pixels in the
  // files, a late check would raise EInvalidGraphic instead.
  for (const auto& [Width, Height] : Sizes) {
    SCOPED_TRACE(testing::Message() << Width << " x " << Height);
    Info I;
    I.Width = Width;
    I.Height = Height;
    try {
      Read(Build(I));
      ADD_FAILURE() << "nothing raised";
    } catch (const EOutOfResources& Error) {
      EXPECT_EQ(Error.Message(), "Out of system resources");
    }
  }
  Info Largest; // the largest allowed size gets past the check to the missing rows
  Largest.Width = 8192;
  Largest.Height = 8192;
  EXPECT_THROW(Read(Build(Largest)), EInvalidGraphic);
}

} // namespace
