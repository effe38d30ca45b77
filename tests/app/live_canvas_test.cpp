// The canvas a stream is shown on while it arrives: complete frames compose
// as the animation's own composer composes them, rows of the frame in progress
// land after the frame before is disposed of, and a frame cut off shows only
// what arrived of it.
#include "app/LiveCanvas.h"

#include "support/LetterFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rx::test {
namespace {

// The canvas as letters, row by row; '.' for see-through pixels.
std::string Picture(const std::uint8_t* Rgba, int Width, int Height) {
  std::string Out;
  for (int Y = 0; Y < Height; ++Y, Out += '/')
    for (int X = 0; X < Width; ++X, Rgba += 4) {
      if (Rgba[3] == 0) {
        Out += '.';
        continue;
      }
      char Letter = '?';
      for (std::size_t I = 0; I < LetterTable.size(); ++I)
        if (LetterTable[I].R == Rgba[0] && LetterTable[I].G == Rgba[1] &&
            LetterTable[I].B == Rgba[2])
          Letter = Letters[I];
      Out += Letter;
    }
  return Out;
}

// Every disposal method, see-through pixels, a frame reaching past the
// screen and an interlaced one, fed in pieces of 7 bytes; after each frame the
// canvas holds what the composer makes of the whole file.
TEST(LiveCanvas, ComposesFramesAsTheComposerDoes) {
  const Animation Fixture = {5,
                             4,
                             {{0, 0, {"RRRRR", "RGGGR", "RGGGR", "RRRRR"}, 1},
                              {1, 1, {"BB", "BK"}, 3, 'K'},
                              {2, 0, {"YYY", "YYY"}, 2},
                              {3, 2, {"MMM", "MMM", "MMM"}, 0},
                              {0, 1, {"CK", "KC"}, 1, 'K'}}};
  Bytes Data = AnimationGif(Fixture).Data();
  // The last frame interlaced: its descriptor's packed byte is the one before
  // the code size, as it has no table of its own.
  const std::size_t Last = [&] {
    std::size_t At = Data.size();
    while (Data[--At] != 0x2C) {
    }
    return At;
  }();
  Data[Last + 9] |= 0x40;

  TGIFFile File;
  File.LoadFromBytes(Data);
  ASSERT_EQ(File.FrameCount(), 5);
  TRGBAComposer Composer(File);
  std::vector<std::uint8_t> Expected(5 * 4 * 4);

  TLiveCanvas Canvas;
  int Frames = 0;
  TGIFStreamEvents Events;
  Events.OnScreen = [&](const TGIFScreen& Screen) { Canvas.Start(Screen); };
  Events.OnRow = [&](int Index, const TGIFFrameData& Frame, int Row, const std::uint8_t* Indices) {
    Canvas.Row(Index, Frame, Row, Indices);
  };
  Events.OnFrame = [&](int Index, TGIFFrameData&& Frame) {
    Canvas.Frame(Index, Frame);
    Composer.Compose(Index, Expected.data(), 5 * 4);
    EXPECT_EQ(Picture(Canvas.Pixels(), 5, 4), Picture(Expected.data(), 5, 4)) << "frame " << Index;
    ++Frames;
  };
  TGIFStreamDecoder Decoder(Events);
  for (std::size_t At = 0; At < Data.size(); At += 7)
    Decoder.Feed(&Data[At], std::min<std::size_t>(7, Data.size() - At));
  Decoder.Finish();
  EXPECT_EQ(Frames, 5);
}

// The first row of a frame disposes of the frame before, so that rows that
// arrive show over what the animation shows at that frame; what is not yet
// there stays as it was.
TEST(LiveCanvas, RowsInProgressLandAfterTheFrameBeforeIsDisposedOf) {
  const struct {
    const char* Name;
    int Disposal; // of the first frame over the backdrop frame
    const char* Shown;
  } Cases[] = {{"left in place", 1, "RRRR/BGGB/"},
               {"cleared to the background", 2, "RRRR/B..B/"},
               {"restored to previous", 3, "RRRR/BBBB/"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const Animation Fixture = {4,
                               2,
                               {{0, 0, {"BBBB", "BBBB"}, 1},
                                {1, 0, {"GG", "GG"}, C.Disposal},
                                {0, 0, {"RRRR", "KKKK"}, 1}}};
    TGIFFile File;
    File.LoadFromBytes(AnimationGif(Fixture).Data());
    ASSERT_EQ(File.FrameCount(), 3);
    TLiveCanvas Canvas;
    Canvas.Start(File.Screen);
    Canvas.Frame(0, File.Frames[0]);
    Canvas.Frame(1, File.Frames[1]);
    // Only the top row of the last frame has arrived.
    const std::uint8_t Red[4] = {1, 1, 1, 1};
    const TRect Changed = Canvas.Row(2, File.Frames[2], 0, Red);
    EXPECT_EQ(Picture(Canvas.Pixels(), 4, 2), C.Shown);
    EXPECT_EQ(Changed.Top, 0);
    EXPECT_EQ(Changed.Bottom, C.Disposal == 1 ? 1 : 2) << "the disposed area changed too";
  }
}

// A frame cut off by the end of the data draws the pixels that decoded and
// leaves the rest of its area as the frames before left it; interlaced rows
// count pass by pass.
TEST(LiveCanvas, CutOffFrameShowsOnlyWhatArrived) {
  const struct {
    const char* Name;
    bool Interlaced;
    const char* Shown;
  } Cases[] = {{"in order", false, "GGG/GGB/BBB/BBB/BBB/BBB/BBB/BBB/BBB/"},
               {"interlaced", true, "GGG/BBB/BBB/BBB/BBB/BBB/BBB/BBB/GGB/"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    GifBuilder G;
    G.Screen(3, 9, LetterTable);
    G.Image(0, 0, 3, 9, 3, UncompressedCodes(3, std::vector<int>(27, 3)));
    // The second frame in sub-blocks of 5 bytes, 5 pixels each (a clear
    // code and an index of 4 bits a pixel), cut off after the first.
    G.Byte(0x2C).Word(0).Word(0).Word(3).Word(9).Byte(C.Interlaced ? 0x40 : 0).Byte(3);
    G.Raw(SubBlocks(UncompressedCodes(3, std::vector<int>(27, 2)), 5));
    Bytes Data = G.Data();
    Data.resize(Data.size() - 6 * 5 + 2);

    TLiveCanvas Canvas;
    TGIFStreamEvents Events;
    Events.OnScreen = [&](const TGIFScreen& Screen) { Canvas.Start(Screen); };
    Events.OnFrame = [&](int Index, TGIFFrameData&& Frame) { Canvas.Frame(Index, Frame); };
    TGIFStreamDecoder Decoder(Events);
    Decoder.Feed(Data.data(), Data.size());
    Decoder.Finish();
    EXPECT_EQ(Picture(Canvas.Pixels(), 3, 9), C.Shown);
  }
}

} // namespace
} // namespace rx::test
