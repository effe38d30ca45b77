// Round trips: loaded pictures saved with their rasters unchanged, pictures built
// from bitmaps read back with the same indices, and our output decoded by
// independent decoders to the same pixels.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"
#include "support/Oracle.h"
#include "support/Photo.h"
#include "support/Scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

namespace rx::test {
namespace {

namespace fs = std::filesystem;

Bytes CodeBytes(TGIFFrame& Frame) {
  TMemoryStream* Code = Frame.SharedItem()->CodeStream.get();
  return Code ? Bytes(Code->Memory(), Code->Memory() + Code->Size()) : Bytes();
}

// Everything a frame carries besides its decoded picture.
void ExpectSameFrame(TGIFFrame& A, TGIFFrame& B) {
  EXPECT_EQ(CodeBytes(A), CodeBytes(B));
  EXPECT_EQ(A.Origin(), B.Origin());
  EXPECT_EQ(A.SharedItem()->Dimensions, B.SharedItem()->Dimensions);
  EXPECT_EQ(A.RowsInterlaced(), B.RowsInterlaced());
  EXPECT_EQ(A.HasLocalTable(), B.HasLocalTable());
  EXPECT_EQ(A.TransparentKey(), B.TransparentKey());
  EXPECT_EQ(A.DelayMs(), B.DelayMs());
  EXPECT_EQ(A.Disposal(), B.Disposal());
  const TRGBTable &TA = A.SharedItem()->RGBTable, &TB = B.SharedItem()->RGBTable;
  ASSERT_EQ(TA.TripleCount, TB.TripleCount);
  EXPECT_EQ(std::memcmp(TA.Triples, TB.Triples, sizeof(TRGBTriple) * TA.TripleCount), 0);
}

// A picture loaded from a file and saved again keeps every frame's raster byte
// for byte, and saving once more gives the same stream.
TEST(GifRoundTrip, LoadedPicturesKeepTheirRasters) {
  std::vector<std::pair<std::string, Bytes>> Files = {
      {"handmade",
       GifBuilder()
           .Screen(5, 4, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 1, 49)
           .Loop(3)
           .Comment({"frame", "comment"})
           .GraphicControl(0x09, 12, 2)
           .Image(0, 0, 5, 4, 2, UncompressedCodes(2, std::vector<int>(20, 2)), {}, true)
           .Image(1, 2, 3, 1, 3, UncompressedCodes(3, {7, 0, 5}),
                  {{9, 9, 9},
                   {8, 8, 8},
                   {7, 7, 7},
                   {6, 6, 6},
                   {5, 5, 5},
                   {4, 4, 4},
                   {3, 3, 3},
                   {2, 2, 2}})
           .Comment({"picture"})
           .Trailer()
           .Data()}};
  const fs::path Corpus = fs::path(RXGIF_CORPUS_DIR) / "conformance";
  const bool CorpusFound = fs::exists(Corpus / "TESTS");
  if (CorpusFound) {
    std::ifstream Names(Corpus / "TESTS");
    for (std::string Name; Names >> Name;)
      Files.emplace_back(Name, ReadFileBytes(Corpus / (Name + ".gif")));
  }

  int Kept = 0, Refused = 0;
  for (const auto& [Name, Data] : Files) {
    SCOPED_TRACE(Name);
    TGIFImage Image;
    try {
      TMemoryStream Stream;
      Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
      Stream.SetPosition(0);
      Image.LoadGIFStream(static_cast<std::int32_t>(Data.size()), Stream, false);
    } catch (const Exception&) {
      ++Refused; // rejected by the reader: nothing to save
      continue;
    }
    if (Image.FrameCount() == 0) continue;
    Bytes Written;
    try {
      Written = Saved(Image);
    } catch (const Exception& E) {
      // Saving decodes every frame to fit the screen; a frame without any
      // colour table cannot be decoded.
      EXPECT_EQ(E.Message(), "Wrong number of colors; must be a power of 2");
      ++Refused;
      continue;
    }
    TGIFImage Back;
    {
      TMemoryStream Stream;
      Stream.WriteBuffer(Written.data(), static_cast<std::int64_t>(Written.size()));
      Stream.SetPosition(0);
      Back.LoadGIFStream(static_cast<std::int32_t>(Written.size()), Stream, false);
    }
    ASSERT_EQ(Back.FrameCount(), Image.FrameCount());
    for (int I = 0; I < Image.FrameCount(); ++I) {
      SCOPED_TRACE(I);
      ExpectSameFrame(*Image.FrameAt(I), *Back.FrameAt(I));
    }
    EXPECT_EQ(Back.LoopPresent(), Image.LoopPresent() && Image.FrameCount() > 1);
    if (Back.LoopPresent()) {
      EXPECT_EQ(Back.LoopCount(), Image.LoopCount());
    }
    // A background index outside the table is written as 0.
    if (Image.BackdropColor() != clNone) {
      EXPECT_EQ(Back.BackdropColor(), Image.BackdropColor());
    }
    EXPECT_EQ(Back.SharedData()->AspectByte, Image.SharedData()->AspectByte);
    EXPECT_EQ(Back.SharedData()->CommentLines.Text(), Image.SharedData()->CommentLines.Text());
    EXPECT_EQ(Saved(Back), Written);
    ++Kept;
  }
  std::cout << "round trip: " << Kept << " pictures kept, " << Refused << " refused\n";
  EXPECT_GT(Kept, 0);
  if (!CorpusFound)
    RXGIF_MISSING_ORACLE() << "conformance suite not found at " << Corpus
                           << ": only the built pictures were checked";
}

// The blocks after the logical screen as their bytes: extensions from the
// introducer to the terminator, frames from the descriptor to the end of the
// raster, then the trailer. Looping extensions are only counted, since the
// writer puts its own right after the screen.
std::vector<Bytes> BlocksAfterScreen(const Bytes& Gif, int& Loops) {
  std::vector<Bytes> Blocks;
  Loops = 0;
  auto SkipSubBlocks = [&](std::size_t P) {
    while (P < Gif.size() && Gif[P] != 0)
      P += 1u + Gif[P];
    return P + 1;
  };
  std::size_t P = 13 + (Gif.at(10) & 0x80 ? 3u << ((Gif[10] & 7) + 1) : 0);
  while (P < Gif.size()) {
    const std::size_t Start = P;
    if (Gif[P] == 0x21) {
      P = SkipSubBlocks(P + 2);
    } else if (Gif[P] == 0x2C) {
      const std::uint8_t Flags = Gif.at(P + 9);
      P = SkipSubBlocks(P + 11 + (Flags & 0x80 ? 3u << ((Flags & 7) + 1) : 0));
    } else {
      Blocks.push_back({Gif[P]});
      break;
    }
    Bytes Block(Gif.begin() + static_cast<long>(Start),
                Gif.begin() + static_cast<long>(std::min(P, Gif.size())));
    if (Block.size() > 13 && Block[1] == 0xFF && std::memcmp(&Block[3], "NETSCAPE2.0", 11) == 0 &&
        Block[15] == 1)
      ++Loops;
    else
      Blocks.push_back(std::move(Block));
  }
  return Blocks;
}

// The frames and the application and plain text extensions among them.
std::vector<Bytes> FramesAndForeignBlocks(const std::vector<Bytes>& Blocks) {
  std::vector<Bytes> Kept;
  for (const Bytes& Block : Blocks)
    if (Block[0] == 0x2C || (Block.size() > 1 && (Block[1] == 0x01 || Block[1] == 0xFF)))
      Kept.push_back(Block);
  return Kept;
}

// Application and plain text extensions, which the model does not read, are
// written back byte for byte where they stood, with the extensions a plain
// text block takes along; the frames keep their facts, and a copy of the
// picture carries the blocks too.
TEST(GifRoundTrip, BlocksTheModelDoesNotReadStayInPlace) {
  using namespace std::string_literals;
  const std::vector<Rgb> Four = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
  const std::string Xmp = "<x:xmpmeta><rdf:Description gamma=\"1\"/></x:xmpmeta>";
  auto Frame = [](GifBuilder& G, int Index) -> GifBuilder& {
    return G.Frame(2, 1, 2, {Index, 3 - Index});
  };
  struct Case {
    const char* Name;
    std::function<void(GifBuilder&)> Blocks;
  };
  const Case Cases[] = {
      {"colour profile before frame 0",
       [&](GifBuilder& G) {
         G.Application("ICCRGBG1012", {std::string(255, '\x11'), "\x00\x01tail"s})
             .GraphicControl(0x09, 10, 2);
         Frame(G, 0).GraphicControl(0x04, 20, 0);
         Frame(G, 1);
       }},
      {"private block between frames, after the next frame's control extension",
       [&](GifBuilder& G) {
         Frame(G, 0).GraphicControl(0x08, 5, 0).Application("MAKERxxxAUTH", {"\x00\x07"s, "k"});
         Frame(G, 1).Application("NETSCAPE2.0", {"\x02\x00\x10\x00\x00"s});
         Frame(G, 2);
       }},
      {"plain text with its own control extension and comment between frames",
       [&](GifBuilder& G) {
         Frame(G, 0).GraphicControl(0x0D, 9, 1).Comment({"caption"}).PlainText({"Hello"});
         Frame(G, 1).PlainText({"bye"}).GraphicControl(0x05, 7, 3).Comment({"own"});
         Frame(G, 2);
       }},
      {"blocks after the last frame, before the picture comment",
       [&](GifBuilder& G) {
         Frame(G, 0);
         Frame(G, 1)
             .Application("XMP DataXMP", {Xmp})
             .GraphicControl(0x00, 3, 0)
             .PlainText({"end"})
             .Comment({"picture"});
       }},
      {"looping extension among application blocks",
       [&](GifBuilder& G) {
         G.Application("XMP DataXMP", {Xmp}).Loop(0);
         Frame(G, 0).Loop(7);
         Frame(G, 1);
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    GifBuilder Gif;
    Gif.Screen(2, 1, Four);
    C.Blocks(Gif);
    Gif.Trailer();
    TGIFImage Image;
    Load(Image, Gif);
    const Bytes Written = Saved(Image);

    int LoopsBefore = 0, LoopsAfter = 0;
    const std::vector<Bytes> Before = BlocksAfterScreen(Gif.Data(), LoopsBefore);
    EXPECT_EQ(BlocksAfterScreen(Written, LoopsAfter), Before);
    EXPECT_EQ(LoopsAfter, LoopsBefore > 0 ? 1 : 0);

    TGIFImage Back;
    LoadBytes(Back, Written);
    ASSERT_EQ(Back.FrameCount(), Image.FrameCount());
    for (int I = 0; I < Image.FrameCount(); ++I)
      ExpectSameFrame(*Image.FrameAt(I), *Back.FrameAt(I));
    EXPECT_EQ(Back.SharedData()->CommentLines.Text(), Image.SharedData()->CommentLines.Text());
    EXPECT_EQ(Back.LoopCount(), Image.LoopCount());

    // A copy whose picture data is made its own by an edit.
    TGIFImage Copy;
    Copy.Assign(&Image);
    Copy.CommentLines().Add("copied");
    const Bytes CopyWritten = Saved(Copy);
    int Loops = 0;
    EXPECT_EQ(FramesAndForeignBlocks(BlocksAfterScreen(CopyWritten, Loops)),
              FramesAndForeignBlocks(Before));
    LoadBytes(Back, CopyWritten);
    ASSERT_EQ(Back.FrameCount(), Image.FrameCount());
    for (int I = 0; I < Image.FrameCount(); ++I)
      ExpectSameFrame(*Image.FrameAt(I), *Back.FrameAt(I));
    EXPECT_EQ(Saved(Image), Written);
  }
}

// Palette of Count entries with distinct colours.
std::vector<Rgb> Palette(int Count, int Salt) {
  std::vector<Rgb> Table;
  for (int I = 0; I < Count; ++I)
    Table.push_back({static_cast<std::uint8_t>(I * 37 + Salt), static_cast<std::uint8_t>(I),
                     static_cast<std::uint8_t>(255 - I)});
  return Table;
}

std::vector<std::vector<int>> NoiseIndices(int Width, int Height, int Colours, std::uint32_t Seed) {
  std::vector<std::vector<int>> Rows(static_cast<std::size_t>(Height));
  for (auto& Row : Rows)
    for (int X = 0; X < Width; ++X) {
      Seed = Seed * 1664525u + 1013904223u;
      // Runs of equal indices as well as noise, so that strings grow long too.
      Row.push_back(X % 7 < 3 ? 1 % Colours : static_cast<int>((Seed >> 16) % Colours));
    }
  return Rows;
}

struct IndexedFrame {
  int Bits, Width, Height;
};

// 1, 4 and 8 bits at odd widths; the 8-bit frame is large enough to fill the
// code table several times.
const IndexedFrame IndexedFrames[] = {{1, 33, 7}, {4, 13, 5}, {8, 211, 97}, {8, 1, 1}, {4, 3, 1}};

TEST(GifRoundTrip, BitmapsReadBackWithTheirIndices) {
  TGIFImage Image;
  std::vector<std::vector<std::vector<int>>> Expected;
  for (const IndexedFrame& F : IndexedFrames) {
    const auto Indices = NoiseIndices(F.Width, F.Height, 1 << F.Bits, 99u + F.Width);
    TBitmap Bitmap;
    LoadIndexed(Bitmap, F.Bits, Indices, Palette(1 << F.Bits, F.Width));
    Image.AppendFrame(&Bitmap);
    Expected.push_back(Indices);
  }
  TGIFImage Back;
  LoadBytes(Back, Saved(Image));
  ASSERT_EQ(Back.FrameCount(), static_cast<int>(std::size(IndexedFrames)));
  for (int I = 0; I < Back.FrameCount(); ++I) {
    SCOPED_TRACE(I);
    const IndexedFrame& F = IndexedFrames[I];
    TGIFFrame& Frame = *Back.FrameAt(I);
    EXPECT_EQ(FrameIndices(Frame), Expected[static_cast<std::size_t>(I)]);
    EXPECT_EQ(Frame.HasLocalTable(), I > 0);
    const std::vector<Rgb> Table = Palette(1 << F.Bits, F.Width);
    ASSERT_EQ(Frame.SharedItem()->RGBTable.TripleCount, 1 << F.Bits);
    for (int E = 0; E < 1 << F.Bits; ++E) {
      const TRGBTriple& T = Frame.SharedItem()->RGBTable.Triples[E];
      EXPECT_EQ(TripleToColor(T.Red, T.Green, T.Blue),
                TripleToColor(Table[E].R, Table[E].G, Table[E].B));
    }
    EXPECT_FALSE(Frame.Damaged());
  }
}

// ---------------------------------------------------------------- independent decoders

void LoadTrueColour(TBitmap& Bitmap, const TPicture24& Picture) {
  const auto Rows = static_cast<std::uint32_t>(Picture.SizeBytes());
  Bytes File(54 + Rows);
  auto Put = [&](std::size_t At, std::uint32_t Value) {
    for (int I = 0; I < 4; ++I)
      File[At + static_cast<std::size_t>(I)] = static_cast<std::uint8_t>(Value >> (8 * I));
  };
  File[0] = 'B';
  File[1] = 'M';
  Put(2, 54 + Rows);
  Put(10, 54);
  Put(14, 40);
  Put(18, static_cast<std::uint32_t>(Picture.Width()));
  Put(22, static_cast<std::uint32_t>(Picture.Height()));
  File[26] = 1;
  File[28] = 24;
  std::copy(Picture.Rows(), Picture.Rows() + Rows, File.begin() + 54);
  TMemoryStream Stream;
  Stream.WriteBuffer(File.data(), static_cast<std::int64_t>(File.size()));
  Stream.SetPosition(0);
  Bitmap.LoadFromStream(Stream);
}

// The frame's pixels as R, G, B, A, top row first, as the decoders write them;
// pixels of the transparent index have alpha 0.
Bytes ExpectedRgba(TGIFFrame& Frame, bool Mirrored) {
  const auto Rows = FrameIndices(Frame);
  const TRGBTable& Table = Frame.SharedItem()->RGBTable;
  const int Key = IndexOfColor(Table, Frame.TransparentKey());
  Bytes Out;
  for (const auto& Row : Rows)
    for (std::size_t X = 0; X < Row.size(); ++X) {
      const int Index = Row[Mirrored ? Row.size() - 1 - X : X];
      const TRGBTriple& T = Table.Triples[Index];
      Out.insert(Out.end(),
                 {T.Red, T.Green, T.Blue, static_cast<std::uint8_t>(Index == Key ? 0 : 255)});
    }
  return Out;
}

bool SamePixels(const Bytes& Expected, const Bytes& Actual) {
  if (Expected.size() != Actual.size()) return false;
  for (std::size_t I = 0; I < Expected.size(); I += 4) {
    if (Expected[I + 3] != Actual[I + 3]) return false;
    // See-through pixels carry no colour worth comparing.
    if (Expected[I + 3] != 0 && !std::equal(&Expected[I], &Expected[I + 3], &Actual[I]))
      return false;
  }
  return true;
}

int Shell(const std::string& Command) {
  return std::system(Command.c_str());
}

TEST(GifRoundTrip, IndependentDecodersAgree) {
  const std::string Convert = FindTool({"/usr/bin/convert", "/usr/bin/magick"});
  const std::string Gifsicle = FindTool({"/usr/bin/gifsicle"});
  if (Convert.empty() || Gifsicle.empty())
    RXGIF_MISSING_ORACLE()
        << "ImageMagick or gifsicle is not installed (scripts/deps.sh installs them)";
  ScratchDir Scratch;
  ASSERT_FALSE(Scratch.Path().empty());
  const std::string Dir = "'" + Scratch.Path().string() + "'";

  // Frames of one size at 1, 4 and 8 bits, the 4-bit one keyed, the 8-bit one
  // filling the code table several times; and a photo reduced from 24 bits.
  TGIFImage Indexed;
  for (const int Bits : {1, 4, 8}) {
    TBitmap Bitmap;
    LoadIndexed(Bitmap, Bits, NoiseIndices(137, 61, 1 << Bits, 7u * Bits),
                Palette(1 << Bits, Bits));
    Indexed.AppendFrame(&Bitmap);
    Indexed.FrameAt(Indexed.FrameCount() - 1)->SetDelayMs(100);
  }
  Saved(Indexed); // the frames' tables are known from here on
  const TRGBTriple& Key = Indexed.FrameAt(1)->SharedItem()->RGBTable.Triples[3];
  Indexed.FrameAt(1)->SetTransparentKey(TripleToColor(Key.Red, Key.Green, Key.Blue));
  Indexed.SetLoopPresent(true);
  Indexed.SetLoopCount(0);
  TGIFImage Photo;
  TBitmap PhotoBitmap;
  LoadTrueColour(PhotoBitmap, SyntheticPhoto(101, 67));
  Photo.Assign(&PhotoBitmap);

  int Compared = 0;
  for (auto& [Name, Image] :
       {std::pair<std::string, TGIFImage*>{"indexed", &Indexed}, {"photo", &Photo}}) {
    SCOPED_TRACE(Name);
    const Bytes Data = Saved(*Image);
    {
      std::ofstream Out(Scratch.Path() / (Name + ".gif"), std::ios::binary);
      Out.write(reinterpret_cast<const char*>(Data.data()),
                static_cast<std::streamsize>(Data.size()));
    }
    TGIFImage Ours;
    LoadBytes(Ours, Data);

    // gifsicle decodes every frame to mirror it, and fails on damaged data.
    ASSERT_EQ(Shell("cd " + Dir + " && " + Gifsicle + " --no-warnings --flip-horizontal " + Name +
                    ".gif > " + Name + "-flipped.gif"),
              0);
    for (const bool Mirrored : {false, true}) {
      const std::string Source = Name + (Mirrored ? "-flipped" : "");
      ASSERT_EQ(Shell("cd " + Dir + " && " + Convert + " " + Source +
                      ".gif -depth 8 +adjoin rgba:" + Source + "-%d.rgba"),
                0);
      for (int I = 0; I < Ours.FrameCount(); ++I) {
        SCOPED_TRACE(testing::Message() << Source << " frame " << I);
        const Bytes Actual =
            ReadFileBytes(Scratch.Path() / (Source + "-" + std::to_string(I) + ".rgba"));
        EXPECT_TRUE(SamePixels(ExpectedRgba(*Ours.FrameAt(I), Mirrored), Actual));
        ++Compared;
      }
    }
  }
  std::cout << "independent decoders: " << Compared << " frames compared\n";
}

} // namespace
} // namespace rx::test
