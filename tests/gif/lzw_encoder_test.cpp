// The LZW encoder: exact bytes, full tables, sub-block edges and progress.
#include "gif/lzw_encoder_internal.h"
#include "gifcore/lzw_decoder_internal.h"

#include <gtest/gtest.h>

#include <vector>

using namespace rx;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bottom-up rows as a bitmap stores them, from top-down rows of indices.
Bytes Encode(const std::vector<std::vector<int>>& TopDown, int Bits,
             const TEncodeProgress& Progress = {}) {
  BITMAPINFOHEADER Header;
  Header.biWidth = static_cast<int>(TopDown.at(0).size());
  Header.biHeight = static_cast<int>(TopDown.size());
  Header.biBitCount = static_cast<std::uint16_t>(Bits);
  const auto Stride = static_cast<std::size_t>(BytesPerScanline(Header.biWidth, Bits));
  Bytes Pixels(Stride * TopDown.size());
  for (std::size_t Y = 0; Y < TopDown.size(); ++Y) {
    std::uint8_t* Row = Pixels.data() + (TopDown.size() - 1 - Y) * Stride;
    for (std::size_t X = 0; X < TopDown[Y].size(); ++X) {
      const int V = TopDown[Y][X];
      if (Bits == 8)
        Row[X] = static_cast<std::uint8_t>(V);
      else if (Bits == 4)
        Row[X / 2] |= static_cast<std::uint8_t>(X % 2 ? V : V << 4);
      else
        Row[X / 8] |= static_cast<std::uint8_t>(V << (7 - X % 8));
    }
  }
  TMemoryStream Out;
  EncodeRaster(Out, Header, Pixels.data(), Progress);
  return Bytes(Out.Memory(), Out.Memory() + Out.Size());
}

// Reads the codes back out of a raster: sub-blocks joined, then codes of the
// width the encoder must have used (widening after code 2^w is assigned,
// narrowing at a clear code).
std::vector<int> Codes(const Bytes& Raster) {
  const int MinSize = Raster.at(0);
  Bytes Data;
  std::size_t At = 1;
  while (Raster.at(At) != 0) {
    const std::size_t N = Raster[At];
    Data.insert(Data.end(), Raster.begin() + static_cast<long>(At) + 1,
                Raster.begin() + static_cast<long>(At + 1 + N));
    At += 1 + N;
  }
  EXPECT_EQ(At + 1, Raster.size()) << "nothing after the terminator";
  const int Clear = 1 << MinSize, End = Clear + 1;
  std::vector<int> Result;
  int Width = MinSize + 1, Next = End, BitPos = 0;
  bool First = true;
  while (BitPos + Width <= static_cast<int>(Data.size()) * 8) {
    int Code = 0;
    for (int I = 0; I < Width; ++I, ++BitPos)
      Code |= ((Data[static_cast<std::size_t>(BitPos / 8)] >> (BitPos % 8)) & 1) << I;
    Result.push_back(Code);
    if (Code == End) break;
    if (Code == Clear) {
      Width = MinSize + 1;
      Next = End;
      First = true;
      continue;
    }
    if (!First) ++Next; // every code after the first of a table adds a string
    First = false;
    if (Next + 1 >= (1 << Width) && Width < 12) ++Width;
  }
  return Result;
}

TEST(LzwEncoder, ExactBytesOfSmallPictures) {
  EXPECT_EQ(Encode({{5}}, 8), (Bytes{0x08, 0x04, 0x00, 0x0B, 0x04, 0x04, 0x00}));
  EXPECT_EQ(Encode({{0, 0, 0, 0}}, 8),
            (Bytes{0x08, 0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10, 0x00}));
  EXPECT_EQ(Encode({{1, 0}, {0, 1}}, 1), (Bytes{0x02, 0x03, 0x0C, 0x10, 0x05, 0x00}));
  const Bytes FourBit = Encode({{3, 12, 7}}, 4);
  EXPECT_EQ(FourBit[0], 0x04);
  EXPECT_EQ(FourBit[2] & 0x1F, 16) << "the 5-bit clear code comes first";
  EXPECT_EQ(Codes(FourBit), (std::vector<int>{16, 3, 12, 7, 17}));
}

TEST(LzwEncoder, FullTableWritesTheOnePixelStringAndAClearCode) {
  // Pseudo-random pixels rarely repeat a pair, so nearly every pixel assigns a
  // code and the table fills a few times over.
  std::vector<int> Row;
  std::uint32_t Seed = 12345;
  for (int I = 0; I < 20000; ++I) {
    Seed = Seed * 1103515245u + 12345u;
    Row.push_back(static_cast<int>((Seed >> 16) % 256));
  }
  const auto Written = Codes(Encode({Row}, 8));
  int Clears = 0, Highest = 0;
  for (std::size_t I = 0; I < Written.size(); ++I) {
    if (Written[I] == 256) ++Clears;
    if (Written[I] != 256 && Written[I] != 257) Highest = std::max(Highest, Written[I]);
  }
  EXPECT_GE(Clears, 2);
  EXPECT_LE(Highest, 4094);
  // The codes read back in the widths a decoder uses end with the end code.
  EXPECT_EQ(Written.back(), 257);
}

TEST(LzwEncoder, NoisyPicturesDecodeToTheirIndices) {
  // Enough noise to fill the table several times; in one-pixel rows every
  // reset falls on a row's last pixel, so the next string starts in the next row.
  struct Case {
    int Width, Height, Bits;
  };
  for (const Case C : {Case{1, 9000, 8}, Case{3, 7000, 8}, Case{257, 80, 8}, Case{101, 300, 4},
                       Case{77, 700, 1}}) {
    SCOPED_TRACE(std::to_string(C.Width) + " x " + std::to_string(C.Height) + " at " +
                 std::to_string(C.Bits) + " bits");
    std::vector<std::vector<int>> Picture(static_cast<std::size_t>(C.Height));
    std::uint32_t Seed = 777;
    for (auto& Row : Picture)
      for (int X = 0; X < C.Width; ++X) {
        Seed = Seed * 1103515245u + 12345u;
        Row.push_back(static_cast<int>((Seed >> 16) % (1u << C.Bits)));
      }
    const Bytes Raster = Encode(Picture, C.Bits);
    TMemoryStream Stream;
    Stream.WriteBuffer(Raster.data(), static_cast<std::int64_t>(Raster.size()));
    Stream.SetPosition(0);
    const auto Stride = static_cast<std::size_t>(BytesPerScanline(C.Width, C.Bits));
    Bytes Rows(Stride * Picture.size(), 0);
    EXPECT_FALSE(
        DecodeRaster(Stream, {C.Width, C.Height, C.Bits, false, C.Bits}, Rows, nullptr, false)
            .Damaged);
    for (int Y = 0; Y < C.Height; ++Y) {
      const std::uint8_t* Row = Rows.data() + static_cast<std::size_t>(C.Height - 1 - Y) * Stride;
      for (int X = 0; X < C.Width; ++X) {
        const int Shift = 8 - C.Bits - (X * C.Bits) % 8;
        const int Index = (Row[X * C.Bits / 8] >> Shift) & ((1 << C.Bits) - 1);
        ASSERT_EQ(Index, Picture[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)])
            << "at " << X << ", " << Y;
      }
    }
  }
}

TEST(LzwEncoder, ExactlyOneFullSubBlockLeavesOnlyTheTerminator) {
  // Some row length makes the codes fill exactly 2040 bits: the one sub-block
  // goes out at once and the flush adds only the terminator.
  for (int Width = 1; Width < 3000; ++Width) {
    std::vector<int> Row(static_cast<std::size_t>(Width));
    for (int X = 0; X < Width; ++X)
      Row[static_cast<std::size_t>(X)] = (X * 37 + X / 11) % 256;
    const Bytes Raster = Encode({Row}, 8);
    if (Raster.size() == 1 + 256 + 1) {
      EXPECT_EQ(Raster[1], 255);
      EXPECT_EQ(Raster.back(), 0);
      return;
    }
  }
  FAIL() << "no width gave exactly 2040 bits";
}

TEST(LzwEncoder, RowsGoTopToBottomAndProgressIsReported) {
  std::vector<std::string> Log;
  const auto Raster =
      Encode({{1, 1}, {2, 2}}, 8, [&](TProgressStage Stage, std::uint8_t P, const std::string&) {
        Log.push_back(std::to_string(static_cast<int>(Stage)) + ":" + std::to_string(P));
      });
  EXPECT_EQ(Codes(Raster), (std::vector<int>{256, 1, 1, 2, 2, 257}));
  EXPECT_EQ(Log, (std::vector<std::string>{"0:0", "1:50", "1:100", "2:100"}));
}

TEST(LzwEncoder, AnAbortEndsWithAZeroReportAndContinues) {
  std::vector<std::string> Log;
  auto Abort = [&](TProgressStage Stage, std::uint8_t P, const std::string& Message) {
    Log.push_back(std::to_string(static_cast<int>(Stage)) + ":" + std::to_string(P) + ":" +
                  Message);
    if (Stage == TProgressStage::psRunning) throw EAbort();
  };
  EXPECT_THROW(Encode({{1}, {2}}, 8, Abort), EAbort);
  EXPECT_EQ(Log, (std::vector<std::string>{"0:0:", "1:50:", "2:0:Operation aborted"}));
}

} // namespace
