// The LZW decoder: edge cases in lenient and strict mode, giflib's indices, progress.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"
#include "gifcore/lzw_decoder_internal.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>

namespace rx::test {
namespace {

using Codes = std::vector<std::pair<int, int>>;
using Rows = std::vector<std::vector<int>>;

struct Decoded {
  std::vector<std::uint8_t> Buffer;
  Rows Indices;
  bool Damaged = false;
};

Bytes CodeStreamOf(int CodeSize, const Bytes& Packed) {
  Bytes Stream{static_cast<std::uint8_t>(CodeSize)};
  const Bytes Blocks = SubBlocks(Packed);
  Stream.insert(Stream.end(), Blocks.begin(), Blocks.end());
  return Stream;
}

Decoded Decode(const Bytes& Code, int Width, int Height, int Bits, int Depth, bool Lenient,
               bool Interlaced = false, const TCodecProgress* Progress = nullptr) {
  TMemoryStream Stream;
  Stream.WriteBuffer(Code.data(), static_cast<std::int64_t>(Code.size()));
  Stream.SetPosition(0);
  Decoded Result;
  Result.Buffer.assign(static_cast<std::size_t>(BytesPerScanline(Width, Bits) * Height), 0);
  Result.Damaged = DecodeRaster(Stream, {Width, Height, Bits, Interlaced, Depth}, Result.Buffer,
                                Progress, Lenient)
                       .Damaged;
  Result.Indices = IndicesOfRows(Result.Buffer.data(), Width, Height, Bits);
  return Result;
}

struct DecodeCase {
  const char* Name;
  int CodeSize;
  Codes Input;
  int Width, Height, Depth;
  Rows Expected;
  bool Damaged = false;
  bool Interlaced = false;
};

// Every case decodes to 8-bit rows in lenient mode.
// clang-format off
const DecodeCase Cases[] = {
    // Name, code size, codes (value, width), width, height, depth, rows, damaged, interlaced
    {"ClearPixelEnd", 8, {{256, 9}, {5, 9}, {257, 9}}, 1, 1, 8, {{5}}},
    // With a 2-colour table, codes 2 and 3 are not pixel values: their table
    // entries were never written and read as index 0.
    {"CodesAbovePixelMaskAreTableCodes", 2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}}, 5, 1, 1,
     {{1, 0, 0, 0, 0}}},
    // The first code starts the table as after a clear code: it adds no entry,
    // so code 6 is the first string followed by its own first index.
    {"NoClearCodeFirst", 2, {{1, 3}, {6, 3}, {5, 3}}, 3, 1, 2, {{1, 1, 1}}},
    {"CodeEqualToNextFree", 2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, 3, 1, 2, {{1, 1, 1}}},
    {"CodeAboveNextFree", 2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, 3, 1, 2, {{1, 1, 1}}},
    // A code size below the table's depth still numbers table codes from the clear code.
    {"CodeSizeBelowTableDepth", 2, {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 4}}, 4, 1, 8, {{1, 2, 1, 2}}},
    {"RepeatedClearCodes", 2, {{4, 3}, {4, 3}, {2, 3}, {4, 3}, {4, 3}, {3, 3}, {5, 3}}, 2, 1, 2,
     {{2, 3}}},
    {"EndCodeRightAfterClear", 2, {{4, 3}, {1, 3}, {4, 3}, {5, 3}, {2, 3}}, 2, 1, 2, {{1, 0}}},
    {"NoEndCodeFillsTheFrame", 2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}}, 2, 2, 2, {{1, 2}, {3, 0}}},
    {"StreamEndsBeforeTheFrameIsFull", 2, {{4, 3}, {1, 3}}, 2, 1, 2, {{1, 0}}},
    // Size 10 is clamped to 9: the pixel after the leading clear code is kept.
    {"CodeSizeTen", 10, {{512, 10}, {5, 10}, {6, 10}, {513, 10}}, 3, 1, 8, {{5, 0, 0}}, true},
    {"CodeSizeOne", 1, {{4, 3}, {1, 3}, {2, 3}, {5, 3}}, 2, 1, 2, {{1, 0}}, true},
    // A clear code resets the counters, not the table: after the clear, code
    // 12 lies past the table and so becomes the prefix of entry 11, whose
    // string then reads entry 12 as written before the clear ("3 4").
    {"EntriesFromBeforeAClearCodeKeepTheirStrings", 3,
     {{8, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {8, 4}, {5, 4}, {12, 4}, {2, 4}, {11, 4}, {9, 4}},
     11, 1, 3, {{1, 2, 3, 4, 5, 5, 5, 2, 3, 4, 2}}},
    // The same with code 14, which no code of the raster has written: it reads
    // as index 0 with prefix 0.
    {"EntriesNeverWrittenReadAsZero", 3,
     {{8, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {8, 4}, {5, 4}, {14, 4}, {2, 4}, {11, 4}, {9, 4}},
     11, 1, 3, {{1, 2, 3, 4, 5, 5, 5, 2, 0, 0, 2}}},
    // Entry 7 becomes its own prefix; the chain never ends.
    {"CyclicChain", 2, {{4, 3}, {1, 3}, {7, 3}, {6, 3}, {7, 4}, {5, 4}}, 8, 1, 2,
     {{1, 1, 1, 1, 1, 0, 0, 0}}, true},
    // Rows in interlaced order, pixels 1, 2, ... in the order stored.
    {"InterlacedHeightOne", 4, {{16, 5}, {1, 5}, {16, 5}, {2, 5}, {17, 5}}, 1, 1, 4, {{1}}, false,
     true},
    {"InterlacedHeightThree", 4, {{16, 5}, {1, 5}, {16, 5}, {2, 5}, {16, 5}, {3, 5}, {17, 5}}, 1, 3,
     4, {{1}, {3}, {2}}, false, true},
    {"InterlacedHeightFive", 4, {{16, 5}, {1, 5}, {16, 5}, {2, 5}, {16, 5}, {3, 5}, {16, 5}, {4, 5},
     {16, 5}, {5, 5}, {17, 5}}, 1, 5, 4, {{1}, {4}, {3}, {5}, {2}}, false, true},
};
// clang-format on

void PrintTo(const DecodeCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class DecodeCases : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCases, LenientDecoding) {
  const DecodeCase& C = GetParam();
  const Decoded Result = Decode(CodeStreamOf(C.CodeSize, PackCodes(C.Input)), C.Width, C.Height, 8,
                                C.Depth, true, C.Interlaced);
  EXPECT_EQ(Result.Indices, C.Expected);
  EXPECT_EQ(Result.Damaged, C.Damaged);
}

INSTANTIATE_TEST_SUITE_P(Lzw, DecodeCases, testing::ValuesIn(Cases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The frames' indices as giflib decodes them, top row first.
std::vector<Rows> GiflibFrames(const Bytes& Gif) {
  struct Source {
    const Bytes* Data;
    std::size_t At = 0;
  } From{&Gif};
  const auto Read = [](GifFileType* File, GifByteType* To, int Count) {
    auto& S = *static_cast<Source*>(File->UserData);
    const auto N = std::min<std::size_t>(static_cast<std::size_t>(Count), S.Data->size() - S.At);
    std::memcpy(To, S.Data->data() + S.At, N);
    S.At += N;
    return static_cast<int>(N);
  };
  int Error = 0;
  GifFileType* File = DGifOpen(&From, Read, &Error);
  if (!File) return {};
  std::vector<Rows> Frames;
  if (DGifSlurp(File) == GIF_OK) {
    for (int I = 0; I < File->ImageCount; ++I) {
      const SavedImage& Image = File->SavedImages[I];
      Rows Frame;
      for (int Y = 0; Y < Image.ImageDesc.Height; ++Y) {
        const GifByteType* Row = Image.RasterBits + Y * Image.ImageDesc.Width;
        Frame.emplace_back(Row, Row + Image.ImageDesc.Width);
      }
      Frames.push_back(std::move(Frame));
    }
  }
  DGifCloseFile(File, &Error);
  return Frames;
}

TEST(LzwDecoder, RastersWithAndWithoutLeadingClearCodeMatchGiflib) {
  struct Case {
    const char* Name;
    int CodeSize, Depth, Width, Height;
    bool ClearBeforeEachPixel = false;
  };
  // Noise fills the table several times over, so that clear codes come at a
  // full table; the small tables make long strings. A clear code before each
  // pixel, over many of the windows that codes are read from, puts codes
  // that leave the fast path at every place in a window.
  const Case Cases[] = {{"Noise256", 8, 8, 100, 90},
                        {"ClearBeforeEachPixel", 8, 8, 120, 100, true},
                        {"Stripes4", 2, 2, 61, 37},
                        {"CodeSizeAboveDepth", 5, 3, 40, 30}};
  for (const Case& C : Cases) {
    std::vector<int> Pixels;
    std::uint32_t Seed = 12345;
    for (int Y = 0; Y < C.Height; ++Y)
      for (int X = 0; X < C.Width; ++X) {
        Seed = Seed * 1103515245 + 12345;
        const int Noise = static_cast<int>(Seed >> 16);
        Pixels.push_back(((X / 3 + Y) + (Noise % 5 == 0 ? Noise : 0)) % (1 << C.Depth));
      }
    std::vector<Rgb> Table;
    for (int I = 0; I < 1 << C.Depth; ++I)
      Table.push_back({static_cast<std::uint8_t>(I), static_cast<std::uint8_t>(255 - I), 7});
    for (const bool LeadingClear : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (LeadingClear ? " with" : " without") + " leading clear");
      GifBuilder Gif;
      Gif.Screen(C.Width, C.Height, Table)
          .Image(0, 0, C.Width, C.Height, C.CodeSize,
                 C.ClearBeforeEachPixel ? UncompressedCodes(C.CodeSize, Pixels)
                                        : LzwCodes(C.CodeSize, Pixels, LeadingClear))
          .Trailer();
      const std::vector<Rows> Expected = GiflibFrames(Gif.Data());
      ASSERT_EQ(Expected.size(), 1u);
      TGIFImage Image;
      Load(Image, Gif);
      EXPECT_EQ(FrameIndices(*Image.FrameAt(0)), Expected[0]);
      EXPECT_FALSE(Image.FrameAt(0)->Damaged());
    }
  }
}

TEST(LzwDecoder, RepeatingPatternsMatchGiflib) {
  // Runs of patterns of period 1 to 20 make strings that grow by one index at
  // a time, most of them the code one past the table, which is copied from
  // the string just decoded: at every distance below, at and above the
  // 8 and 16 bytes that strings are copied in, and at lengths across them.
  // Once at an 8-bit code size and once at 2 bits, whose table fills.
  for (const int Depth : {8, 2}) {
    SCOPED_TRACE(Depth);
    std::vector<int> Pixels;
    for (int Period = 1; Period <= 20; ++Period)
      for (int I = 0; I < 300; ++I)
        Pixels.push_back((I % Period * 37 + Period) % (1 << Depth));
    std::vector<Rgb> Table;
    for (int I = 0; I < 1 << Depth; ++I)
      Table.push_back({static_cast<std::uint8_t>(I), 0, 0});
    GifBuilder Gif;
    Gif.Screen(100, 60, Table).Image(0, 0, 100, 60, Depth, LzwCodes(Depth, Pixels)).Trailer();
    const std::vector<Rows> Expected = GiflibFrames(Gif.Data());
    ASSERT_EQ(Expected.size(), 1u);
    TGIFImage Image;
    Load(Image, Gif);
    EXPECT_EQ(FrameIndices(*Image.FrameAt(0)), Expected[0]);
  }
}

TEST(LzwDecoder, StrictModeRaisesWhereLenientModeMarksDamage) {
  struct Strict {
    const char* Case;
    const char* Error;
  };
  for (const Strict S : {Strict{"CodeSizeTen", "GIF code size not in range 2 to 9"},
                         Strict{"CodeSizeOne", "GIF code size not in range 2 to 9"},
                         Strict{"CyclicChain", "GIF encoded data is corrupt"}}) {
    const DecodeCase& C = *std::find_if(std::begin(Cases), std::end(Cases), [&](const auto& Each) {
      return std::string(Each.Name) == S.Case;
    });
    const Bytes Code = CodeStreamOf(C.CodeSize, PackCodes(C.Input));
    try {
      Decode(Code, C.Width, C.Height, 8, C.Depth, false);
      ADD_FAILURE() << S.Case << " did not raise";
    } catch (const EInvalidGraphicOperation& E) {
      EXPECT_EQ(E.Message(), S.Error) << S.Case;
    }
  }
}

TEST(LzwDecoder, FullTableStopsAddingUntilTheNextClearCode) {
  // S = 2: every code after the clear adds an entry until code 4095 exists;
  // the width grows when the next free code reaches 2^width, at most 12.
  Codes Input{{4, 3}};
  std::vector<int> Pixels;
  int Width = 3, NextFree = 6;
  for (int I = 0; I < 4100; ++I) {
    const int Pixel = (I * 7) % 4;
    Input.push_back({Pixel, Width});
    Pixels.push_back(Pixel);
    if (I > 0 && NextFree < 4096 && ++NextFree == (1 << Width) && Width < 12) ++Width;
  }
  ASSERT_EQ(Width, 12);
  // With the table full the codes stay at width 12; a clear code brings back
  // width 3 and adding resumes at code 6.
  Input.insert(Input.end(), {{4, 12}, {2, 3}, {6, 3}, {5, 3}});
  Pixels.insert(Pixels.end(), {2, 2, 2});

  const int Count = static_cast<int>(Pixels.size());
  const Decoded Result = Decode(CodeStreamOf(2, PackCodes(Input)), Count, 1, 8, 2, true);
  EXPECT_FALSE(Result.Damaged);
  EXPECT_EQ(Result.Indices, Rows{Pixels});
}

TEST(LzwDecoder, PacksFourAndOneBitRows) {
  const Decoded Four = Decode(CodeStreamOf(4, UncompressedCodes(4, {3, 10})), 2, 1, 4, 4, true);
  EXPECT_EQ(Four.Buffer, (std::vector<std::uint8_t>{0x3A, 0, 0, 0}));
  const Decoded One = Decode(CodeStreamOf(2, UncompressedCodes(2, {1, 0, 1})), 3, 1, 1, 1, true);
  EXPECT_EQ(One.Buffer, (std::vector<std::uint8_t>{0xA0, 0, 0, 0}));
  const Decoded Wide =
      Decode(CodeStreamOf(2, UncompressedCodes(2, {1, 1, 0, 1, 0, 0, 0, 0, 1})), 9, 1, 1, 1, true);
  EXPECT_EQ(Wide.Buffer, (std::vector<std::uint8_t>{0xD0, 0x80, 0, 0}));
}

TEST(LzwDecoder, SubBlockLongerThanTheCodeStreamIsAReadError) {
  for (const bool Lenient : {true, false}) {
    const Bytes Code{2, 5, 0x0C};
    try {
      Decode(Code, 4, 1, 8, 2, Lenient);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& E) {
      EXPECT_EQ(E.Message(), "Stream read error");
    }
  }
}

TEST(LzwDecoder, RowsShorterThanTheLayoutAreRefusedBeforeDecoding) {
  TMemoryStream Stream;
  const Bytes Code = CodeStreamOf(8, PackCodes({{256, 9}, {5, 9}, {257, 9}}));
  Stream.WriteBuffer(Code.data(), static_cast<std::int64_t>(Code.size()));
  Stream.SetPosition(0);
  // Two 8-bit rows of 3 pixels take 8 bytes with their padding.
  std::vector<std::uint8_t> Rows(7, 0);
  EXPECT_THROW(DecodeRaster(Stream, {3, 2, 8, false, 8}, Rows, nullptr, true), EInvalidGraphic);
  EXPECT_EQ(Stream.Position(), 0);
  EXPECT_EQ(Rows, std::vector<std::uint8_t>(7, 0));
}

// Pixels given top row first, in interlaced row order.
std::vector<int> InterlacedOrder(const std::vector<int>& Pixels, int Width, int Height) {
  std::vector<int> Out;
  for (const auto& [Start, Step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
    for (int Y = Start; Y < Height; Y += Step)
      Out.insert(Out.end(), Pixels.begin() + std::ptrdiff_t{Y} * Width,
                 Pixels.begin() + std::ptrdiff_t{Y + 1} * Width);
  return Out;
}

// Large 8-bit frames are decoded in the rows themselves when the rows have
// room behind them, and laid out there: every pixel as the frame holds it,
// padding and pixels not reached 0 whatever the rows held, and for data that
// ends early or fails the same rows, damage and stream position as decoding
// into plain rows. The data spans several of the windows codes are read from.
TEST(LzwDecoder, DecodingInTheRowsGivesTheSameRows) {
  struct Case {
    const char* Name;
    int Width, Height;
    bool Interlaced;
    // Packed code bytes kept (0: all of them); a cut inside a sub-block
    // leaves it running past the end of the stream.
    std::size_t KeptCodes = 0, KeptStream = 0;
  };
  const Case Cases[] = {{"PaddedRows", 331, 203, false},
                        {"UnpaddedRows", 256, 256, false},
                        {"Interlaced", 331, 203, true},
                        {"InterlacedOddHeight", 260, 259, true},
                        {"EndsEarly", 331, 203, false, 40000},
                        {"EndsEarlyInterlaced", 331, 203, true, 40000},
                        {"SubBlockCutOff", 331, 203, false, 0, 50000},
                        {"SubBlockCutOffInterlaced", 331, 203, true, 0, 50000}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Noise over smooth bands: codes of every width, table resets, long strings.
    std::vector<int> Pixels;
    std::uint32_t Seed = 99;
    for (int Y = 0; Y < C.Height; ++Y)
      for (int X = 0; X < C.Width; ++X) {
        Seed = Seed * 1103515245 + 12345;
        Pixels.push_back(Y % 50 < 25 ? (X / 7 + Y) % 256 : static_cast<int>(Seed >> 16) % 256);
      }
    Bytes Packed = LzwCodes(8, C.Interlaced ? InterlacedOrder(Pixels, C.Width, C.Height) : Pixels);
    if (C.KeptCodes) {
      ASSERT_GT(Packed.size(), C.KeptCodes + 1000);
      Packed.resize(C.KeptCodes);
    }
    Bytes Code = CodeStreamOf(8, Packed);
    if (C.KeptStream) {
      ASSERT_GT(Code.size(), C.KeptStream + 1000);
      Code.resize(C.KeptStream);
    }
    const TRasterLayout Layout{C.Width, C.Height, 8, C.Interlaced, 8};
    const auto Size = static_cast<std::size_t>(BytesPerScanline(C.Width, 8) * C.Height);
    ASSERT_GT(RasterWorkingRoom(Layout), 0u);

    struct Outcome {
      std::vector<std::uint8_t> Rows;
      TDecodeResult Result;
      bool ReadError = false;
      std::int64_t Position = 0;
    };
    const auto Run = [&](std::size_t Room, std::uint8_t Fill) {
      TMemoryStream Stream;
      Stream.WriteBuffer(Code.data(), static_cast<std::int64_t>(Code.size()));
      Stream.SetPosition(0);
      Outcome O;
      O.Rows.assign(Size + Room, Fill);
      try {
        O.Result = DecodeRaster(Stream, Layout, O.Rows, nullptr, true);
      } catch (const EReadError&) {
        O.ReadError = true;
      }
      O.Position = Stream.Position();
      O.Rows.resize(Size);
      return O;
    };
    const Outcome Plain = Run(0, 0);
    const Outcome InRows = Run(RasterWorkingRoom(Layout), 0xA5);
    EXPECT_EQ(InRows.ReadError, C.KeptStream != 0);
    EXPECT_EQ(InRows.ReadError, Plain.ReadError);
    EXPECT_EQ(InRows.Position, Plain.Position);
    EXPECT_EQ(InRows.Result.Placed, Plain.Result.Placed);
    EXPECT_EQ(InRows.Result.Damaged, Plain.Result.Damaged);
    EXPECT_TRUE(InRows.Rows == Plain.Rows);
    if (C.KeptCodes || C.KeptStream) {
      EXPECT_LT(Plain.Result.Placed, std::int64_t{C.Width} * C.Height);
    } else {
      const Rows Indices = IndicesOfRows(InRows.Rows.data(), C.Width, C.Height, 8);
      for (int Y = 0; Y < C.Height; ++Y)
        ASSERT_TRUE(std::equal(Indices[static_cast<std::size_t>(Y)].begin(),
                               Indices[static_cast<std::size_t>(Y)].end(),
                               Pixels.begin() + std::ptrdiff_t{Y} * C.Width))
            << "row " << Y;
    }
  }
}

TEST(LzwDecoder, ReportsProgress) {
  struct Report {
    TCodecStage Stage;
    int Percent;
    std::string Message;
    bool operator==(const Report&) const = default;
  };
  std::vector<Report> Reports;
  const TCodecProgress Listener = [&](TCodecStage Stage, int Percent, const std::string& Msg) {
    Reports.push_back({Stage, Percent, Msg});
  };

  Decode(CodeStreamOf(8, PackCodes({{256, 9}, {5, 9}, {257, 9}})), 1, 1, 8, 8, true, false,
         &Listener);
  EXPECT_EQ(Reports, (std::vector<Report>{{TCodecStage::csStarting, 0, ""},
                                          // 6 of the 7 bytes read: the terminator is not.
                                          {TCodecStage::csRunning, 85, ""},
                                          {TCodecStage::csEnding, 100, ""}}));

  Reports.clear();
  EXPECT_THROW(Decode(CodeStreamOf(10, {}), 1, 1, 8, 8, false, false, &Listener),
               EInvalidGraphicOperation);
  ASSERT_FALSE(Reports.empty());
  EXPECT_EQ(Reports.back(),
            (Report{TCodecStage::csEnding, 0, "GIF code size not in range 2 to 9"}));
}

} // namespace
} // namespace rx::test
