// The stream decoder against the whole-file reader: every file of the shared
// corpus and the generated ones, fed in pieces of 1 byte, 7 bytes and random
// sizes, and cut short at several places, read the same frames (facts,
// rasters, decoded indices), facts and errors as read whole.
#include "gifcore/GIFCore.h"

#include "differential/DifferentialMatrix.h"
#include "support/LetterFixtures.h"
#include "support/Oracle.h"
#include "support/StreamCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace rx::test {
namespace {

namespace fs = std::filesystem;

struct Sample {
  std::string Name;
  std::vector<std::uint8_t> Data;
};

std::vector<Sample> CorpusSamples(std::vector<std::string>& Unread) {
  std::vector<Sample> Samples;
  for (const char* Folder : {"conformance", "fuzz-seeds"}) {
    std::error_code Missing;
    std::vector<fs::path> Files;
    for (const auto& Entry : fs::directory_iterator(fs::path(RXGIF_CORPUS_DIR) / Folder, Missing))
      if (Entry.path().extension() == ".gif") Files.push_back(Entry.path());
    if (Missing) Unread.push_back(Folder);
    std::sort(Files.begin(), Files.end());
    for (const fs::path& File : Files) {
      std::ifstream In(File, std::ios::binary);
      Samples.push_back({std::string(Folder) + "/" + File.filename().string(),
                         {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()}});
    }
  }
  return Samples;
}

// Streams our own builder makes: the differential matrix, letter animations,
// and the odd blocks the reader has rules for.
std::vector<Sample> BuiltSamples() {
  std::vector<Sample> Samples;
  for (const MatrixGif& M : MatrixGifs())
    Samples.push_back({"matrix/" + M.Name, M.Data});
  const std::vector<int> Four = {0, 1, 2, 3};
  const auto Two = [&] {
    GifBuilder G;
    G.Screen(2, 2, LetterTable).Loop(3).Comment({"hello", "world"});
    G.GraphicControl(0x09, 7, 2).Image(0, 0, 2, 2, 3, LzwCodes(3, Four));
    G.Extension(0x99, {"unknown"}).Application("NOTLOOPS1.0", {"abc"});
    G.PlainText({"text"}).GraphicControl(0x04, 3, 0).Image(0, 0, 0, 0, 3, LzwCodes(3, Four));
    return G;
  };
  Samples.push_back({"two frames", Two().Trailer().Data()});
  Samples.push_back({"zeros between frames", Two().Byte(0).Byte(0).Trailer().Data()});
  Samples.push_back({"stray byte after a frame", Two().Byte(0x77).Data()});
  Samples.push_back({"comment before the trailer", Two().Comment({"end"}).Trailer().Data()});
  Samples.push_back({"control before a stray byte", Two().GraphicControl(0, 0, 0).Byte(5).Data()});
  Samples.push_back({"extension cut off", Two().Byte(0x21).Byte(0x99).Byte(3).Byte(1).Data()});
  Samples.push_back(
      {"interlaced", [&] {
         GifBuilder G;
         G.Screen(2, 2, LetterTable).Image(0, 0, 2, 2, 3, LzwCodes(3, Four), {}, true);
         return G.Trailer().Data();
       }()});
  Samples.push_back({"not a gif", {'G', 'I', 'X', '8', '9', 'a', 0, 0}});
  Samples.push_back({"unknown version", {'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0}});
  Samples.push_back({"empty", {}});
  Animation Letters{3, 2, {{0, 0, {"RGB", "BGR"}, 2, 0, 5}, {1, 0, {"Y", "R"}, 3, 'R', 2}}};
  Samples.push_back({"letters", AnimationGif(Letters).Data()});
  return Samples;
}

struct Feeding {
  const char* Name;
  std::function<std::function<std::size_t()>()> Make;
};

const std::vector<Feeding>& Feedings() {
  static const std::vector<Feeding> All = {
      {"1-byte pieces", [] { return [] { return std::size_t{1}; }; }},
      {"7-byte pieces", [] { return [] { return std::size_t{7}; }; }},
      {"random pieces",
       [] {
         auto Random = std::make_shared<std::mt19937>(23);
         return [Random] {
           // Mostly small pieces, now and then a large one.
           return std::uniform_int_distribution<std::size_t>(0, 9)(*Random) == 0
                      ? std::uniform_int_distribution<std::size_t>(1, 5000)(*Random)
                      : std::uniform_int_distribution<std::size_t>(1, 40)(*Random);
         };
       }},
  };
  return All;
}

// Where each file is also cut short: in the header, in the screen's table,
// and at several places of the rest.
std::vector<std::size_t> CutPoints(std::size_t Size) {
  std::vector<std::size_t> Cuts = {1, 5, 10, 13, 20};
  for (const std::size_t Part : {2u, 3u, 5u, 7u})
    Cuts.push_back(Size * (Part - 1) / Part);
  if (Size > 0) Cuts.push_back(Size - 1);
  std::erase_if(Cuts, [&](std::size_t Cut) { return Cut >= Size; });
  return Cuts;
}

void ExpectSameAsWhole(const std::vector<Sample>& Samples) {
  for (const bool Lenient : {true, false}) {
    TGIFOptions Options;
    Options.Lenient = Lenient;
    for (const Sample& S : Samples) {
      const Reading Whole = ReadWhole(S.Data, Options);
      for (const Feeding& F : Feedings()) {
        const std::string Difference =
            FirstDifference(Whole, ReadInPieces(S.Data, Options, F.Make()), Options, true);
        EXPECT_EQ(Difference, "") << S.Name << ", " << F.Name << ", lenient " << Lenient;
      }
      for (const std::size_t Cut : CutPoints(S.Data.size())) {
        const std::vector<std::uint8_t> Short(S.Data.begin(),
                                              S.Data.begin() + static_cast<std::ptrdiff_t>(Cut));
        const Reading ShortWhole = ReadWhole(Short, Options);
        for (const Feeding& F : Feedings()) {
          if (std::string_view(F.Name) == "7-byte pieces") continue;
          const std::string Difference =
              FirstDifference(ShortWhole, ReadInPieces(Short, Options, F.Make()), Options, false);
          EXPECT_EQ(Difference, "")
              << S.Name << " cut at " << Cut << ", " << F.Name << ", lenient " << Lenient;
        }
      }
    }
  }
}

TEST(StreamDecoder, ReadsTheCorpusAsTheWholeFileReaderDoes) {
  std::vector<std::string> Unread;
  const std::vector<Sample> Samples = CorpusSamples(Unread);
  if (!Unread.empty()) RXGIF_MISSING_ORACLE() << "shared corpus folder " << Unread.front();
  ExpectSameAsWhole(Samples);
}

TEST(StreamDecoder, ReadsBuiltStreamsAsTheWholeFileReaderDoes) {
  ExpectSameAsWhole(BuiltSamples());
}

// The events come as soon as their bytes are there, in order, and the decoder
// holds no more than the block in progress.
TEST(StreamDecoder, ReportsEachPartWhenItsBytesArrive) {
  GifBuilder G;
  const std::vector<int> Pixels(64 * 64, 1);
  G.Screen(64, 64, LetterTable);
  for (int I = 0; I < 3; ++I)
    G.GraphicControl(0x04, I, 0).Image(0, 0, 64, 64, 3, UncompressedCodes(3, Pixels));
  const std::vector<std::uint8_t> Data = G.Trailer().Data();
  const std::size_t ScreenEnd = 13 + 3 * 8;

  std::vector<std::string> Log;
  std::size_t Fed = 0;
  long StorageUses = 0;
  TGIFStreamEvents Events;
  Events.OnScreen = [&](const TGIFScreen& S) {
    Log.push_back("screen " + std::to_string(S.Width) + " at " + std::to_string(Fed));
  };
  Events.OnDescriptor = [&](int Index, const TGIFFrameDescriptor& D) {
    Log.push_back("descriptor " + std::to_string(Index) + " " + std::to_string(D.Width));
  };
  Events.OnFrame = [&](int Index, TGIFFrameData&& Frame) {
    Log.push_back("frame " + std::to_string(Index));
    StorageUses = std::max(StorageUses, Frame.Storage.use_count());
  };
  Events.OnEnd = [&] { Log.push_back("end at " + std::to_string(Fed)); };
  TGIFStreamDecoder Decoder(Events);
  std::size_t MostHeld = 0;
  for (; Fed < Data.size(); ++Fed) {
    Decoder.Feed(&Data[Fed], 1);
    MostHeld = std::max(MostHeld, Decoder.HeldBytes());
  }
  // The screen once its table is complete; the end at the trailer, before
  // Finish; bytes after the end are ignored.
  const std::vector<std::string> Expected = {"screen 64 at " + std::to_string(ScreenEnd - 1),
                                             "descriptor 0 64",
                                             "frame 0",
                                             "descriptor 1 64",
                                             "frame 1",
                                             "descriptor 2 64",
                                             "frame 2",
                                             "end at " + std::to_string(Data.size() - 1)};
  EXPECT_EQ(Log, Expected);
  Decoder.Feed("GIF", 3);
  Decoder.Finish();
  EXPECT_EQ(Log.size(), Expected.size());
  EXPECT_EQ(Decoder.State(), TGIFStreamDecoder::dsEnded);
  EXPECT_EQ(StorageUses, 1) << "a frame handed out is the caller's alone";
  // One frame's block, with the bytes before it that are not dropped yet.
  const std::size_t FrameBlock = (Data.size() - ScreenEnd) / 3;
  EXPECT_LT(MostHeld, 2 * FrameBlock + 64);
}

// Rows of a frame come while its bytes arrive, top down or pass by pass, each
// once the codes for it are there: long before the frame is complete.
TEST(StreamDecoder, ReportsRowsOfTheFrameInProgress) {
  std::vector<int> Pixels;
  std::uint32_t Seed = 7;
  for (int I = 0; I < 40 * 48; ++I) {
    Seed = Seed * 1103515245 + 12345;
    Pixels.push_back(static_cast<int>(Seed >> 16) % 8);
  }
  for (const bool Interlaced : {false, true}) {
    SCOPED_TRACE(Interlaced ? "interlaced" : "top down");
    GifBuilder G;
    G.Screen(40, 48, LetterTable).Image(0, 0, 40, 48, 3, LzwCodes(3, Pixels), {}, Interlaced);
    const std::vector<std::uint8_t> Data = G.Trailer().Data();
    std::size_t Fed = 0, FrameAt = 0;
    std::vector<std::pair<int, std::size_t>> Rows; // row, bytes fed when it came
    TGIFStreamEvents Events;
    Events.OnRow = [&](int, const TGIFFrameData&, int Row, const std::uint8_t*) {
      Rows.push_back({Row, Fed});
    };
    Events.OnFrame = [&](int, TGIFFrameData&&) { FrameAt = Fed; };
    TGIFStreamDecoder Decoder(Events);
    for (; Fed < Data.size(); ++Fed)
      Decoder.Feed(&Data[Fed], 1);
    ASSERT_GT(Rows.size(), 40u);
    EXPECT_EQ(Rows[1].first, Interlaced ? 8 : 1);
    // The first rows need a few sub-blocks of the frame's, not all of them.
    EXPECT_LT(Rows[0].second, Data.size() / 3);
    EXPECT_LT(Rows.back().second, FrameAt);
  }
}

// The error stops the stream where the whole-file reader raises it, without
// waiting for more data, and is reported once.
TEST(StreamDecoder, FailsAsSoonAsTheBytesShowTheError) {
  int Errors = 0;
  TGIFErrorCode Code{};
  TGIFStreamEvents Events;
  Events.OnError = [&](const std::exception&, TGIFErrorCode C) {
    ++Errors;
    Code = C;
  };
  TGIFStreamDecoder Decoder(Events);
  Decoder.Feed("GIF", 3);
  EXPECT_EQ(Decoder.State(), TGIFStreamDecoder::dsReading);
  Decoder.Feed("90a", 3);
  EXPECT_EQ(Decoder.State(), TGIFStreamDecoder::dsFailed);
  Decoder.Feed("more", 4);
  Decoder.Finish();
  EXPECT_EQ(Errors, 1);
  EXPECT_EQ(Code, TGIFErrorCode::ecVersion);
  EXPECT_EQ(Decoder.HeldBytes(), 0u);
}

// Data that never ends where a real GIF's block would (a raster or an
// extension whose sub-blocks go on, extensions that no frame follows) fails
// with the codec's size error once it is far beyond any real GIF, and what the
// decoder held stays bounded meanwhile.
TEST(StreamDecoder, RefusesBlocksThatNeverEnd) {
  const std::string Filler(255, 'x');
  const auto Head = [](GifBuilder& G) -> GifBuilder& { return G.Screen(4, 4, LetterTable); };
  const struct {
    const char* Name;
    Bytes Start;       // the stream up to the part that repeats
    Bytes Repeated;    // fed again and again
    std::size_t Limit; // no more is fed by the time the stream fails
  } Cases[] = {
      {"raster",
       [&] {
         GifBuilder G;
         return Head(G).Byte(0x2C).Word(0).Word(0).Word(4).Word(4).Byte(0).Byte(2).Data();
       }(),
       SubBlocks(Bytes(Filler.begin(), Filler.end()), 255, false), (1u << 20) + 4096},
      {"comment",
       [&] {
         GifBuilder G;
         return Head(G).Byte(0x21).Byte(0xFE).Data();
       }(),
       SubBlocks(Bytes(Filler.begin(), Filler.end()), 255, false), (16u << 20) + 4096},
      {"extensions",
       [&] {
         GifBuilder G;
         return Head(G).Data();
       }(),
       [&] {
         GifBuilder G("");
         return G.Comment({Filler}).Data();
       }(),
       (16u << 20) + 4096},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TGIFErrorCode Code{};
    TGIFStreamEvents Events;
    Events.OnError = [&](const std::exception&, TGIFErrorCode E) { Code = E; };
    TGIFStreamDecoder Decoder(Events);
    Decoder.Feed(C.Start.data(), C.Start.size());
    std::size_t Fed = C.Start.size(), MostHeld = 0;
    while (Decoder.State() == TGIFStreamDecoder::dsReading && Fed <= C.Limit) {
      Decoder.Feed(C.Repeated.data(), C.Repeated.size());
      Fed += C.Repeated.size();
      MostHeld = std::max(MostHeld, Decoder.HeldBytes());
    }
    EXPECT_EQ(Decoder.State(), TGIFStreamDecoder::dsFailed) << Fed << " bytes fed";
    EXPECT_EQ(Code, TGIFErrorCode::ecTooLarge);
    EXPECT_LE(MostHeld, C.Limit);
  }
}

} // namespace
} // namespace rx::test
