// gifmake end to end: frames made by ImageMagick go in, and ImageMagick and
// giflib read back the reduced pixels, delays, loop count and palettes; bad
// input leaves no file behind.
#include "gif/RxGIF.h"
#include "gifcore/GIFCore.h"
#include "platform/graphics/bitmap_file_internal.h"
#include "reduce/RxGraph.h"
#include "support/GifBuilder.h"
#include "support/Oracle.h"
#include "support/Scratch.h"
#include "tools/PngReader.h"
#include "tools/PngWriter.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sys/wait.h>

namespace rx::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int Status;
  std::string Output;
};

Outcome Shell(const std::string& Command) {
  FILE* Pipe = popen((Command + " 2>&1").c_str(), "r");
  Outcome R{-1, ""};
  if (!Pipe) return R;
  char Buffer[512];
  while (std::fgets(Buffer, sizeof Buffer, Pipe))
    R.Output += Buffer;
  const int Raw = pclose(Pipe);
  R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return R;
}

// A frame reduced as the codec reduces it: colours 0x00bbggrr, top row first,
// and the 256-entry table.
struct Reduction {
  int Width = 0, Height = 0;
  std::vector<std::uint32_t> Colors;
  std::vector<std::uint8_t> Indices;
  std::vector<std::uint32_t> Table;
};

Reduction ReduceFile(const fs::path& Png, ReductionMethod Method) {
  const auto Bytes = ReadFileBytes(Png);
  const tools::TRgbaPicture Picture = tools::DecodePng(std::string(Bytes.begin(), Bytes.end()));
  BitmapFileImage Image;
  Image.Header.biWidth = Picture.Width;
  Image.Header.biHeight = Picture.Height;
  Image.Header.biBitCount = 24;
  const std::size_t Stride = (Picture.Width * 3u + 3) / 4 * 4;
  Image.Rows.assign(Stride * Picture.Height, 0);
  for (int Y = 0; Y < Picture.Height; ++Y)
    for (int X = 0; X < Picture.Width; ++X)
      for (int C = 0; C < 3; ++C)
        Image.Rows[Stride * (Picture.Height - 1 - Y) + X * 3u + C] =
            Picture.Pixels[(Y * Picture.Width + X) * 4u + 2 - C];
  TMemoryStream File;
  WriteBitmapFile(File, Image);
  File.SetPosition(0);
  TBitmap Bitmap;
  Bitmap.LoadFromStream(File);
  const auto Stream = ReduceBitmap(Bitmap, TPixelFormat::pf8bit, Method);
  const std::uint8_t* B = Stream->Memory();

  Reduction R{Picture.Width, Picture.Height, {}, {}, {}};
  for (int I = 0; I < 256; ++I)
    R.Table.push_back(B[54 + I * 4 + 2] | B[54 + I * 4 + 1] << 8 | B[54 + I * 4] << 16);
  const std::size_t Stride8 = (Picture.Width + 3u) / 4 * 4;
  for (int Y = 0; Y < Picture.Height; ++Y)
    for (int X = 0; X < Picture.Width; ++X) {
      const std::uint8_t Index = B[1078 + Stride8 * (Picture.Height - 1 - Y) + X];
      R.Indices.push_back(Index);
      R.Colors.push_back(R.Table[Index]);
    }
  return R;
}

// ---------------------------------------------------------------- giflib

struct GiflibFile {
  explicit GiflibFile(const fs::path& Path) {
    int Error = 0;
    Gif = DGifOpenFileName(Path.c_str(), &Error);
    if (Gif && DGifSlurp(Gif) != GIF_OK) Slurped = false;
  }
  ~GiflibFile() {
    int Error = 0;
    if (Gif) DGifCloseFile(Gif, &Error);
  }
  GiflibFile(const GiflibFile&) = delete;
  GiflibFile& operator=(const GiflibFile&) = delete;

  // The stored repeat count of the looping extension; -1 without one.
  int Loop() const {
    for (int F = 0; F < Gif->ImageCount; ++F) {
      const SavedImage& Image = Gif->SavedImages[F];
      for (int E = 0; E + 1 < Image.ExtensionBlockCount; ++E) {
        const ExtensionBlock& App = Image.ExtensionBlocks[E];
        const ExtensionBlock& Data = Image.ExtensionBlocks[E + 1];
        if (App.Function == APPLICATION_EXT_FUNC_CODE && App.ByteCount == 11 &&
            std::memcmp(App.Bytes, "NETSCAPE2.0", 11) == 0 && Data.ByteCount >= 3)
          return Data.Bytes[1] | Data.Bytes[2] << 8;
      }
    }
    return -1;
  }
  GraphicsControlBlock Control(int Frame) const {
    GraphicsControlBlock Block{};
    Block.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(Gif, Frame, &Block);
    return Block;
  }
  const ColorMapObject* Map(int Frame) const {
    const ColorMapObject* Local = Gif->SavedImages[Frame].ImageDesc.ColorMap;
    return Local ? Local : Gif->SColorMap;
  }

  GifFileType* Gif = nullptr;
  bool Slurped = true;
};

std::uint32_t ColorOf(const GifColorType& C) {
  return C.Red | C.Green << 8 | C.Blue << 16;
}

// Each frame as a viewer shows it by giflib's reading; 0xFF000000 where
// nothing is drawn (no frame yet, or a frame restored to the background).
// Frames are clipped to the screen; nothing when a frame has no table or an
// index beyond it.
std::vector<std::vector<std::uint32_t>> Composed(const GiflibFile& File) {
  const int W = File.Gif->SWidth, H = File.Gif->SHeight;
  std::vector<std::uint32_t> Screen(static_cast<std::size_t>(W) * H, 0xFF000000u);
  std::vector<std::vector<std::uint32_t>> Frames;
  for (int F = 0; F < File.Gif->ImageCount; ++F) {
    const SavedImage& Image = File.Gif->SavedImages[F];
    const GifImageDesc& D = Image.ImageDesc;
    const GraphicsControlBlock Control = File.Control(F);
    const ColorMapObject* Map = File.Map(F);
    if (!Map) return {};
    const std::vector<std::uint32_t> Before = Screen;
    const auto Inside = [&](int X, int Y) { return D.Left + X < W && D.Top + Y < H; };
    for (int Y = 0; Y < D.Height; ++Y)
      for (int X = 0; X < D.Width; ++X) {
        const int Index = Image.RasterBits[Y * D.Width + X];
        if (Index >= Map->ColorCount) return {};
        if (Index != Control.TransparentColor && Inside(X, Y))
          Screen[(D.Top + Y) * W + D.Left + X] = ColorOf(Map->Colors[Index]);
      }
    Frames.push_back(Screen);
    for (int Y = 0; Y < D.Height; ++Y)
      for (int X = 0; X < D.Width; ++X)
        if (Inside(X, Y)) {
          std::uint32_t& Pixel = Screen[(D.Top + Y) * W + D.Left + X];
          if (Control.DisposalMode == DISPOSE_BACKGROUND) Pixel = 0xFF000000u;
          if (Control.DisposalMode == DISPOSE_PREVIOUS)
            Pixel = Before[(D.Top + Y) * W + D.Left + X];
        }
  }
  return Frames;
}

class GifMake : public testing::Test {
protected:
  void SetUp() override {
    Convert = FindTool({"/usr/bin/convert"});
    if (Convert.empty()) RXGIF_MISSING_ORACLE() << "ImageMagick is not installed (scripts/deps.sh)";
    ASSERT_FALSE(Scratch.Path().empty());
  }
  // Runs a command in the scratch directory; %c is ImageMagick's convert, %m gifmake.
  Outcome In(std::string Command) {
    for (std::size_t At; (At = Command.find("%c")) != std::string::npos;)
      Command.replace(At, 2, Convert);
    for (std::size_t At; (At = Command.find("%m")) != std::string::npos;)
      Command.replace(At, 2, GIFMAKE_PATH);
    return Shell("cd '" + Scratch.Path().string() + "' && " + Command);
  }
  fs::path At(const std::string& Name) const { return Scratch.Path() / Name; }

  std::string Convert;
  ScratchDir Scratch;
};

// ---------------------------------------------------------------- round trip

TEST_F(GifMake, FramesComeBackReducedWithDelaysAndLoopCount) {
  // A photo-like background (more than 256 colours) with a square that moves,
  // so that later frames change only part of the picture.
  for (int F = 0; F < 3; ++F)
    ASSERT_EQ(In("%c -size 41x29 -seed 4 plasma:fractal -fill '#20e040' -draw 'rectangle " +
                 std::to_string(3 + F * 9) + ",8 " + std::to_string(11 + F * 9) + ",16' f" +
                 std::to_string(F) + ".png")
                  .Status,
              0);
  const Outcome Made =
      In("%m -o out.gif --method popular --delay 70 --loop 3 f0.png f1.png f2.png");
  ASSERT_EQ(Made.Status, 0) << Made.Output;
  EXPECT_EQ(Made.Output, ""); // no progress bar without a terminal

  GiflibFile File(At("out.gif"));
  ASSERT_TRUE(File.Gif && File.Slurped);
  ASSERT_EQ(File.Gif->ImageCount, 3);
  EXPECT_EQ(File.Loop(), 3);
  const auto Frames = Composed(File);
  for (int F = 0; F < 3; ++F) {
    SCOPED_TRACE(F);
    EXPECT_EQ(File.Control(F).DelayTime, 7);
    const Reduction Expected = ReduceFile(At("f" + std::to_string(F) + ".png"), rmPopular);
    EXPECT_EQ(Frames[F], Expected.Colors);
  }
  // Later frames hold only the rectangle the square sweeps.
  const GifImageDesc& Second = File.Gif->SavedImages[1].ImageDesc;
  EXPECT_EQ(Second.Left, 3);
  EXPECT_EQ(Second.Top, 8);
  EXPECT_EQ(Second.Width, 18);
  EXPECT_EQ(Second.Height, 9);

  // ImageMagick sees the same frames, the delays and the plays (repeats + 1).
  ASSERT_EQ(In("%c out.gif -coalesce -depth 8 +adjoin rgb:back-%d.rgb").Status, 0);
  for (int F = 0; F < 3; ++F) {
    const auto Back = ReadFileBytes(At("back-" + std::to_string(F) + ".rgb"));
    std::vector<std::uint32_t> Colors;
    for (std::size_t I = 0; I + 2 < Back.size(); I += 3)
      Colors.push_back(Back[I] | Back[I + 1] << 8 | Back[I + 2] << 16);
    EXPECT_EQ(Colors, Frames[F]) << F;
  }
  const Outcome Info = In("identify -format '%T ' out.gif && identify -verbose out.gif | grep -m1 "
                          "Iterations");
  EXPECT_EQ(Info.Output, "7 7 7   Iterations: 4\n");
}

TEST_F(GifMake, BitmapFramesGiveTheSameFileAsPngFrames) {
  ASSERT_EQ(In("%c -size 23x9 -seed 2 plasma:fractal f.png && %c f.png -type truecolor BMP3:f.bmp")
                .Status,
            0);
  ASSERT_EQ(In("%m -o png.gif f.png f.png && %m -o bmp.gif f.bmp f.bmp").Status, 0);
  EXPECT_EQ(ReadFileBytes(At("png.gif")), ReadFileBytes(At("bmp.gif")));
}

// ---------------------------------------------------------------- methods

struct MethodCase {
  const char* Name;
  ReductionMethod Method;
};
void PrintTo(const MethodCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class GifMakeMethod : public GifMake, public testing::WithParamInterface<MethodCase> {};

TEST_P(GifMakeMethod, GivesTheColoursOfTheReductionInATableOfTheColoursUsed) {
  ASSERT_EQ(In("%c -size 37x21 -seed 8 plasma:fractal f.png").Status, 0);
  const Outcome Made = In(std::string("%m -o out.gif --method ") + GetParam().Name + " f.png");
  ASSERT_EQ(Made.Status, 0) << Made.Output;
  const Reduction Expected = ReduceFile(At("f.png"), GetParam().Method);

  GiflibFile File(At("out.gif"));
  ASSERT_TRUE(File.Gif && File.Slurped);
  EXPECT_EQ(Composed(File)[0], Expected.Colors);
  // The table holds each colour the frame uses once, in as few entries as a
  // GIF table can have.
  std::set<std::uint32_t> Used(Expected.Colors.begin(), Expected.Colors.end());
  const ColorMapObject* Map = File.Map(0);
  EXPECT_GE(Map->ColorCount, static_cast<int>(Used.size()));
  EXPECT_LT(Map->ColorCount, std::max(4, static_cast<int>(Used.size()) * 2));
}

INSTANTIATE_TEST_SUITE_P(
    All, GifMakeMethod,
    testing::Values(MethodCase{"popular", rmPopular}, MethodCase{"median-cut", rmMedianCut},
                    MethodCase{"levels-666", rmLevels666}, MethodCase{"levels-784", rmLevels784},
                    MethodCase{"diagonal", rmChannelDiagonal}, MethodCase{"grey", rmGrey}),
    [](const auto& Info) {
      std::string Name = Info.param.Name;
      std::erase(Name, '-');
      return Name;
    });

// ---------------------------------------------------------------- lossless animations

// Frames of at most 256 colours come back exact at every -O level, under our
// composer and under giflib's frames composed by the disposal rules; the
// global table holds only the colours used (and one see-through entry).
struct LosslessCase {
  const char* Name;
  int Colors;    // distinct colours over all frames (see-through aside)
  bool Clear;    // frames have see-through pixels that move
  int TableSize; // entries of the global table
};
void PrintTo(const LosslessCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class GifMakeLossless : public GifMake, public testing::WithParamInterface<LosslessCase> {};

TEST_P(GifMakeLossless, FramesComeBackExactWithATableOfTheColoursUsed) {
  // A 160 x 120 picture: a band of busy noise (enough strings to fill the
  // encoder's table) that scrolls, a still area, and a square that moves over
  // it; with Clear, the still area is see-through, so that the square's old
  // place must be cleared.
  const LosslessCase& Case = GetParam();
  const int W = 160, H = 120, Frames = 4;
  const auto ColorAt = [&](int I) {
    const std::uint32_t V = static_cast<std::uint32_t>(I % Case.Colors) * 2654435761u;
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(V >> 8),
                                       static_cast<std::uint8_t>(V >> 16),
                                       static_cast<std::uint8_t>(V >> 24), 255};
  };
  std::vector<std::vector<std::uint8_t>> Sources;
  std::string Names;
  for (int F = 0; F < Frames; ++F) {
    std::vector<std::uint8_t> Rgba;
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X) {
        std::array<std::uint8_t, 4> P =
            ColorAt(Y < 60 ? (X * 7 + (Y + F) * 13 + (X ^ Y) % 5) % Case.Colors : 1 + X / 40);
        if (X >= 20 + F * 9 && X < 50 + F * 9 && Y >= 40 && Y < 90)
          P = ColorAt(Case.Colors - 1);
        else if (Case.Clear && Y >= 60)
          P = {0, 0, 0, 0};
        Rgba.insert(Rgba.end(), P.begin(), P.end());
      }
    const std::string Name = "f" + std::to_string(F) + ".png";
    tools::WritePng(At(Name).string(), W, H, Rgba);
    Names += " " + Name;
    Sources.push_back(std::move(Rgba));
  }
  // Every level of effort, each trying more ways than the one before: never
  // a larger file.
  std::uintmax_t Before = UINTMAX_MAX;
  for (const std::string Level : {"-O1", "-O2", "-O3"}) {
    SCOPED_TRACE(Level);
    const Outcome Made = In("%m " + Level + " -o out.gif" + Names);
    ASSERT_EQ(Made.Status, 0) << Made.Output;
    EXPECT_LE(fs::file_size(At("out.gif")), Before);
    Before = fs::file_size(At("out.gif"));

    // Ours.
    TGIFFile File;
    File.LoadFromFile(At("out.gif").string());
    ASSERT_EQ(File.FrameCount(), Frames);
    TRGBAComposer Composer(File);
    std::vector<std::uint8_t> Canvas(static_cast<std::size_t>(W) * H * 4);
    for (int F = 0; F < Frames; ++F) {
      Composer.Compose(F, Canvas.data(), W * 4);
      EXPECT_EQ(Canvas, Sources[F]) << "frame " << F;
    }
    // giflib's.
    GiflibFile Giflib(At("out.gif"));
    ASSERT_TRUE(Giflib.Gif && Giflib.Slurped);
    ASSERT_NE(Giflib.Gif->SColorMap, nullptr);
    EXPECT_EQ(Giflib.Gif->SColorMap->ColorCount, Case.TableSize);
    const auto Composed = rx::test::Composed(Giflib);
    for (int F = 0; F < Frames; ++F)
      for (int I = 0; I < W * H; ++I) {
        const std::uint8_t* P = &Sources[F][static_cast<std::size_t>(I) * 4];
        const std::uint32_t Want = P[3] == 0 ? 0xFF000000u : P[0] | P[1] << 8 | P[2] << 16;
        ASSERT_EQ(Composed[F][I], Want) << "frame " << F << " pixel " << I;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(All, GifMakeLossless,
                         testing::Values(LosslessCase{"FewColours", 5, false, 8},
                                         LosslessCase{"ManyColours", 200, false, 256},
                                         LosslessCase{"SeeThrough", 100, true, 128}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------- lossy

// Every frame of a real file as our composer shows it: see-through 0xFF000000.
std::vector<std::vector<std::uint32_t>> OursComposed(const fs::path& Path) {
  TGIFFile File;
  File.LoadFromFile(Path.string());
  std::vector<std::uint8_t> Canvas(static_cast<std::size_t>(File.Screen.Width) *
                                   File.Screen.Height * 4);
  TRGBAComposer Composer(File);
  std::vector<std::vector<std::uint32_t>> Frames;
  for (int F = 0; F < File.FrameCount(); ++F) {
    Composer.Compose(F, Canvas.data(), std::ptrdiff_t{File.Screen.Width} * 4);
    std::vector<std::uint32_t> Frame;
    for (std::size_t I = 0; I < Canvas.size(); I += 4)
      Frame.push_back(Canvas[I + 3] == 0 ? 0xFF000000u
                                         : Canvas[I] | Canvas[I + 1] << 8 | Canvas[I + 2] << 16);
    Frames.push_back(std::move(Frame));
  }
  return Frames;
}

TEST_F(GifMake, LossyKeepsEveryPixelWithinItsBoundAndSavesBytes) {
  // A photo-like animation: with --lossy N each shown pixel is at most N (the
  // channel differences added) from what the default stores, under both
  // decoders, and the file is smaller.
  for (int F = 0; F < 3; ++F)
    ASSERT_EQ(In("%c -size 120x90 -seed 5 plasma:fractal -roll +" + std::to_string(F * 3) + "+0 f" +
                 std::to_string(F) + ".png")
                  .Status,
              0);
  ASSERT_EQ(In("%m -o exact.gif f0.png f1.png f2.png").Status, 0);
  for (const int N : {12, 60}) {
    SCOPED_TRACE(N);
    const Outcome Made =
        In("%m --lossy " + std::to_string(N) + " -o lossy.gif f0.png f1.png f2.png");
    ASSERT_EQ(Made.Status, 0) << Made.Output;
    EXPECT_LT(fs::file_size(At("lossy.gif")), fs::file_size(At("exact.gif")));
    GiflibFile Exact(At("exact.gif")), Lossy(At("lossy.gif"));
    ASSERT_TRUE(Lossy.Gif && Lossy.Slurped);
    const auto Want = Composed(Exact), Got = Composed(Lossy);
    EXPECT_EQ(OursComposed(At("lossy.gif")), Got);
    ASSERT_EQ(Got.size(), 3u);
    for (int F = 0; F < 3; ++F)
      for (std::size_t I = 0; I < Want[F].size(); ++I) {
        int Distance = 0;
        for (int Shift : {0, 8, 16})
          Distance += std::abs(static_cast<int>((Want[F][I] >> Shift) & 0xFF) -
                               static_cast<int>((Got[F][I] >> Shift) & 0xFF));
        ASSERT_LE(Distance, N) << "frame " << F << " pixel " << I;
      }
  }
}

// ---------------------------------------------------------------- optimising

TEST_F(GifMake, OptimizedFilesShowTheSameFramesUnderOurDecoderAndGiflib) {
  // The conformance suite's files and a real photo animation: every file our
  // decoder reads gives a file no larger, whose frames, delays and looping
  // are the input's, as our decoder composes them and, where giflib composes
  // the input as we do, as giflib does.
  std::vector<fs::path> Inputs{fs::path(RXGIF_CORPUS_DIR) / "bench/harvesters.gif"};
  for (const auto& Entry : fs::directory_iterator(fs::path(RXGIF_CORPUS_DIR) / "conformance"))
    if (Entry.path().extension() == ".gif") Inputs.push_back(Entry.path());
  std::sort(Inputs.begin(), Inputs.end());
  int Read = 0, Agreed = 0;
  for (const fs::path& Input : Inputs) {
    SCOPED_TRACE(Input.filename().string());
    std::vector<std::vector<std::uint32_t>> Expected;
    bool Composable = true;
    try {
      TGIFFile Header;
      Header.LoadFromFile(Input.string());
      if (Header.FrameCount() == 0) continue;
      // A screen as large as 65535 x 65535 would take 17 GB for each composed
      // image here; such a file is re-stored and checked by size only.
      Composable = std::int64_t{Header.Screen.Width} * Header.Screen.Height <= 4096 * 4096;
      if (Composable) Expected = OursComposed(Input);
    } catch (const Exception&) {
      continue; // not a picture to us: nothing to re-store
    }
    ++Read;
    const Outcome Made = In("%m --optimize '" + Input.string() + "' -o out.gif");
    ASSERT_EQ(Made.Status, 0) << Made.Output;
    EXPECT_LE(fs::file_size(At("out.gif")), fs::file_size(Input));
    if (Composable) {
      EXPECT_EQ(OursComposed(At("out.gif")), Expected);
    }
    TGIFFile Before, After;
    Before.LoadFromFile(Input.string());
    After.LoadFromFile(At("out.gif").string());
    for (int F = 0; F < Before.FrameCount(); ++F)
      EXPECT_EQ(After.Frames[F].DelayMs, Before.Frames[F].DelayMs) << F;
    EXPECT_EQ(After.LoopPresent, Before.LoopPresent && Before.FrameCount() > 1);
    if (After.LoopPresent) {
      EXPECT_EQ(After.LoopCount, Before.LoopCount);
    }

    if (!Composable) continue;
    // A file that nothing smaller comes of stays as it was.
    if (ReadFileBytes(At("out.gif")) == ReadFileBytes(Input)) continue;
    GiflibFile Theirs(Input), Ours(At("out.gif"));
    ASSERT_TRUE(Ours.Gif && Ours.Slurped);
    if (!Theirs.Gif || !Theirs.Slurped || Composed(Theirs) != Expected) continue;
    ++Agreed;
    EXPECT_EQ(Composed(Ours), Expected);
  }
  EXPECT_GT(Read, 40);
  EXPECT_GT(Agreed, 20);
}

// What a re-stored file does not show stays in it: a frame's application
// extension (a colour profile, say), the comment and the blocks before the
// trailer.
TEST_F(GifMake, OptimizingKeepsTheBlocksItDoesNotShow) {
  const std::vector<test::Rgb> Table = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  test::GifBuilder G;
  G.Screen(16, 16, Table).Loop(0).Comment({"made by hand"});
  for (int F = 0; F < 2; ++F) {
    if (F == 1) G.Application("ICCRGBG1012", {"profile bytes"});
    G.GraphicControl(0x04, 20, 0)
        .Image(0, 0, 16, 16, 2, test::UncompressedCodes(2, std::vector<int>(256, F + 1)));
  }
  G.Application("MAKERDATA01", {"private"});
  {
    std::ofstream Out(At("in.gif"), std::ios::binary);
    const auto& Data = G.Trailer().Data();
    Out.write(reinterpret_cast<const char*>(Data.data()),
              static_cast<std::streamsize>(Data.size()));
  }
  const Outcome Made = In("%m --optimize in.gif -o out.gif");
  ASSERT_EQ(Made.Status, 0) << Made.Output;
  ASSERT_LT(fs::file_size(At("out.gif")), fs::file_size(At("in.gif")));
  TGIFFile Before, After;
  Before.LoadFromFile(At("in.gif").string());
  After.LoadFromFile(At("out.gif").string());
  ASSERT_EQ(After.FrameCount(), 2);
  const auto Kinds = [](const TExtensionList* List) {
    std::vector<int> Out;
    for (std::size_t I = 0; List && I < List->size(); ++I)
      Out.push_back(List->KindAt(I));
    return Out;
  };
  EXPECT_EQ(Kinds(After.Frames[1].Extensions.get()), Kinds(Before.Frames[1].Extensions.get()));
  EXPECT_EQ(After.CommentLines.Text(), Before.CommentLines.Text());
  EXPECT_EQ(Kinds(After.TrailerExtensions.get()), Kinds(Before.TrailerExtensions.get()));
  EXPECT_EQ(After.Frames[1].DelayMs, 200);
}

// ---------------------------------------------------------------- see-through pixels

TEST_F(GifMake, SeeThroughPixelsStaySeeThrough) {
  // A PNG with a transparent background, and a smaller frame centred on it:
  // the frames are restored to the background between them, and what is
  // see-through in a frame is see-through in the file.
  ASSERT_EQ(In("%c -size 9x7 xc:none -fill red -draw 'rectangle 2,2 6,4' a.png && "
               "%c -size 5x3 xc:blue -fill white -draw 'point 0,0' b.png")
                .Status,
            0);
  const Outcome Made = In("%m -o out.gif --resize center --transparent '#ffffff' a.png b.png");
  ASSERT_EQ(Made.Status, 0) << Made.Output;

  GiflibFile File(At("out.gif"));
  ASSERT_TRUE(File.Gif && File.Slurped);
  ASSERT_EQ(File.Gif->ImageCount, 2);
  const std::string Expected[2] = {".........\n"
                                   ".........\n"
                                   "..RRRRR..\n"
                                   "..RRRRR..\n"
                                   "..RRRRR..\n"
                                   ".........\n"
                                   ".........\n",
                                   ".........\n"
                                   ".........\n"
                                   "...BBBB..\n"
                                   "..BBBBB..\n"
                                   "..BBBBB..\n"
                                   ".........\n"
                                   ".........\n"};
  // The first frame is restored to the background before the second, which
  // leaves see-through what the first one covered.
  EXPECT_EQ(File.Control(0).DisposalMode, DISPOSE_BACKGROUND);
  const auto Frames = Composed(File);
  for (int F = 0; F < 2; ++F) {
    std::string Picture;
    for (int I = 0; I < 9 * 7; ++I) {
      const std::uint32_t Color = Frames[F][I];
      Picture += Color == 0xFF000000u ? '.'
                 : Color == 0x0000FF  ? 'R'
                 : Color == 0xFF0000  ? 'B'
                                      : '?';
      if (I % 9 == 8) Picture += '\n';
    }
    EXPECT_EQ(Picture, Expected[F]) << F;
  }
}

TEST_F(GifMake, PartlySeeThroughAreasKeepTheirWeightAndStayStill) {
  // Soft black shapes of known opacity, and a hard square that moves along
  // their edges: each shape is drawn in a share of its pixels that matches its
  // opacity, the same pixels in both frames.
  const int W = 64, H = 40, Frames = 2;
  struct SoftArea {
    const char* Name;
    int X0, Y0, X1, Y1; // inclusive
    int (*Opacity)(int X);
  };
  const SoftArea Areas[] = {
      {"thin band", 4, 2, 60, 4, [](int) { return 40; }},
      {"one column", 1, 8, 1, 38, [](int) { return 100; }},
      {"ramp", 8, 12, 60, 37, [](int X) { return 1 + (X - 8) * 253 / 52; }},
  };
  std::string Names;
  for (int F = 0; F < Frames; ++F) {
    std::vector<std::uint8_t> Rgba(static_cast<std::size_t>(W) * H * 4, 0);
    for (const SoftArea& Area : Areas)
      for (int Y = Area.Y0; Y <= Area.Y1; ++Y)
        for (int X = Area.X0; X <= Area.X1; ++X)
          Rgba[(static_cast<std::size_t>(Y) * W + X) * 4 + 3] =
              static_cast<std::uint8_t>(Area.Opacity(X));
    for (int Y = 5; Y <= 11; ++Y)
      for (int X = 10 + F * 20; X < 20 + F * 20; ++X) {
        std::uint8_t* P = &Rgba[(static_cast<std::size_t>(Y) * W + X) * 4];
        P[0] = P[3] = 255;
      }
    const std::string Name = "f" + std::to_string(F) + ".png";
    tools::WritePng(At(Name).string(), W, H, Rgba);
    Names += " " + Name;
  }
  const Outcome Made = In("%m -o out.gif" + Names);
  ASSERT_EQ(Made.Status, 0) << Made.Output;

  GiflibFile File(At("out.gif"));
  ASSERT_TRUE(File.Gif && File.Slurped);
  const auto Shown = Composed(File);
  ASSERT_EQ(Shown.size(), std::size_t{Frames});
  for (const SoftArea& Area : Areas) {
    SCOPED_TRACE(Area.Name);
    double Weight = 0;
    int Drawn = 0, Moved = 0;
    for (int Y = Area.Y0; Y <= Area.Y1; ++Y)
      for (int X = Area.X0; X <= Area.X1; ++X) {
        const std::size_t I = static_cast<std::size_t>(Y) * W + X;
        Weight += Area.Opacity(X) / 255.0;
        ASSERT_TRUE(Shown[0][I] == 0 || Shown[0][I] == 0xFF000000u) << X << "," << Y;
        Drawn += Shown[0][I] == 0;
        Moved += Shown[1][I] != Shown[0][I];
      }
    EXPECT_NEAR(Drawn, Weight, 1 + Weight / 50);
    EXPECT_EQ(Moved, 0);
  }
}

// ---------------------------------------------------------------- bad input

struct BadCase {
  const char* Arguments;
  const char* Message;
};

TEST_F(GifMake, BadInputGivesOneLineStatusOneAndNoFile) {
  ASSERT_EQ(In("%c -size 8x8 xc:red a.png && %c -size 9x8 xc:red wide.png && "
               "head -c 60 a.png > cut.png && echo hello > text.png")
                .Status,
            0);
  const BadCase Cases[] = {
      {"a.png missing.png",
       "missing.png: Cannot open file \"missing.png\": No such file or directory"},
      {"a.png cut.png", "cut.png: "},
      {"text.png", "text.png: not a PNG or BMP file"},
      {"a.png wide.png", "wide.png: 9x8 is not the first frame's size 8x8"},
      {"--method octree a.png", "unknown method \"octree\""},
      {"--resize zoom a.png wide.png", "--resize wants stretch or center"},
      {"--delay 70000 a.png", "--delay wants a whole number from 0 to 65535"},
      {"--transparent red a.png", "--transparent wants a colour as #rrggbb"},
      {"", "no frames"},
  };
  // An earlier output stays as it was.
  std::ofstream(At("out.gif")) << "earlier";
  for (const BadCase& Case : Cases) {
    SCOPED_TRACE(Case.Arguments);
    const Outcome R = In(std::string("%m -o out.gif ") + Case.Arguments);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Output.find("gifmake: "), 0u) << R.Output;
    EXPECT_NE(R.Output.find(Case.Message), std::string::npos) << R.Output;
    EXPECT_EQ(std::count(R.Output.begin(), R.Output.end(), '\n'), 1) << R.Output;
  }
  const auto Earlier = ReadFileBytes(At("out.gif"));
  EXPECT_EQ(std::string(Earlier.begin(), Earlier.end()), "earlier");
  for (const auto& Entry : fs::directory_iterator(Scratch.Path()))
    EXPECT_EQ(Entry.path().filename().string().find(".out.gif"), std::string::npos);
}

TEST_F(GifMake, NoArgumentsPrintsTheUsage) {
  const Outcome R = In("%m");
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Output.find("usage: gifmake -o OUT.gif"), 0u) << R.Output;
}

TEST_F(GifMake, DelayThatGifCannotHoldSaysWhatIsStored) {
  ASSERT_EQ(In("%c -size 4x4 xc:red a.png").Status, 0);
  const Outcome R = In("%m -o out.gif --delay 5 a.png");
  ASSERT_EQ(R.Status, 0) << R.Output;
  EXPECT_NE(R.Output.find("--delay 5 is stored as 0 ms"), std::string::npos) << R.Output;
  GiflibFile File(At("out.gif"));
  ASSERT_TRUE(File.Gif && File.Slurped);
  EXPECT_EQ(File.Control(0).DelayTime, 0);
}

// ---------------------------------------------------------------- output path

TEST_F(GifMake, OutputGoesThroughLinksAndNeverReplacesWhatIsNotAFile) {
  ASSERT_EQ(In("%c -size 4x4 xc:red a.png && %m -o plain.gif a.png").Status, 0);
  const auto Made = ReadFileBytes(At("plain.gif"));

  // A link is written through: the target gets the picture, the link stays.
  ASSERT_EQ(In("mkdir real && echo old > real/t.gif && ln -s real/t.gif link.gif && "
               "ln -s real/new.gif dangling.gif")
                .Status,
            0);
  for (const char* Link : {"link.gif", "dangling.gif"}) {
    SCOPED_TRACE(Link);
    const Outcome R = In(std::string("%m -o ") + Link + " a.png");
    ASSERT_EQ(R.Status, 0) << R.Output;
    EXPECT_TRUE(fs::is_symlink(At(Link)));
  }
  EXPECT_EQ(ReadFileBytes(At("real/t.gif")), Made);
  EXPECT_EQ(ReadFileBytes(At("real/new.gif")), Made);

  // What is not a regular file stays what it was.
  ASSERT_EQ(In("mkfifo pipe && mkdir folder && ln -s folder folderlink").Status, 0);
  for (const char* Output : {"pipe", "folder", "folderlink", "/dev/null"}) {
    SCOPED_TRACE(Output);
    const Outcome R = In(std::string("%m -o ") + Output + " a.png");
    EXPECT_EQ(R.Status, 1);
    EXPECT_NE(R.Output.find("exists and is not a regular file"), std::string::npos) << R.Output;
    EXPECT_EQ(std::count(R.Output.begin(), R.Output.end(), '\n'), 1) << R.Output;
  }
  EXPECT_TRUE(fs::is_fifo(At("pipe")));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // "-" is standard output, and a write that fails there is an error.
  ASSERT_EQ(In("%m -o - a.png > out.gif").Status, 0);
  EXPECT_EQ(ReadFileBytes(At("out.gif")), Made);
  const Outcome Full = In("(%m -o - a.png > /dev/full)");
  EXPECT_EQ(Full.Status, 1);
  EXPECT_NE(Full.Output.find("gifmake: standard output: No space left on device"),
            std::string::npos)
      << Full.Output;
}

} // namespace
} // namespace rx::test
