// Decoded frames held by a picture stay within its frame cache however many
// large frames a small file makes; emptied frames decode again to the same
// pixels. Memory is counted by replacing the allocation functions of this
// test program.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<std::int64_t> LiveBytes{0};
std::atomic<std::int64_t> PeakBytes{0};

void* Counted(std::size_t Size) {
  void* P = std::malloc(Size ? Size : 1);
  if (!P) throw std::bad_alloc();
  const std::int64_t Now = LiveBytes += static_cast<std::int64_t>(malloc_usable_size(P));
  std::int64_t Peak = PeakBytes;
  while (Now > Peak && !PeakBytes.compare_exchange_weak(Peak, Now)) {
  }
  return P;
}

void Uncounted(void* P) noexcept {
  if (!P) return;
  LiveBytes -= static_cast<std::int64_t>(malloc_usable_size(P));
  std::free(P);
}

} // namespace

void* operator new(std::size_t Size) {
  return Counted(Size);
}
void* operator new[](std::size_t Size) {
  return Counted(Size);
}
void operator delete(void* P) noexcept {
  Uncounted(P);
}
void operator delete[](void* P) noexcept {
  Uncounted(P);
}
void operator delete(void* P, std::size_t) noexcept {
  Uncounted(P);
}
void operator delete[](void* P, std::size_t) noexcept {
  Uncounted(P);
}

namespace rx::test {
namespace {

// A raster of Pixels pixels of index 1 that expands as far as LZW lets it:
// every code names the entry it creates, one pixel longer than the last, and
// once the table is full the longest entry repeats (minimum code size 2).
Bytes ExpandingRaster(std::int64_t Pixels) {
  std::vector<std::pair<int, int>> Codes = {{4, 3}, {1, 3}};
  std::int64_t Done = 1, Length = 1;
  int Width = 3, Next = 6;
  while (Done < Pixels && Next < 4096) {
    Codes.push_back({Next, Width});
    Done += ++Length;
    if (++Next == 1 << Width && Width < 12) ++Width;
  }
  for (; Done < Pixels; Done += Length)
    Codes.push_back({4095, 12});
  Codes.push_back({5, 12});
  return PackCodes(Codes);
}

std::int64_t PeakWhile(const auto& Work) {
  PeakBytes = LiveBytes.load();
  const std::int64_t Before = LiveBytes;
  Work();
  return PeakBytes - Before;
}

// Every pixel of a bitmap as 32-bit words, top row first.
std::vector<std::uint32_t> PixelsOf(TBitmap& Bitmap) {
  BITMAPINFO Info{};
  Info.bmiHeader.biWidth = Bitmap.Width();
  Info.bmiHeader.biHeight = -Bitmap.Height();
  Info.bmiHeader.biBitCount = 32;
  std::vector<std::uint32_t> Pixels(static_cast<std::size_t>(Bitmap.Width()) *
                                    static_cast<std::size_t>(Bitmap.Height()));
  const TWindowDC Screen(0);
  GetDIBits(Screen.Handle(), Bitmap.Handle(), 0, static_cast<unsigned>(Bitmap.Height()),
            Pixels.data(), Info, DIB_RGB_COLORS);
  return Pixels;
}

TEST(FrameCache, ExpandingFramesStayWithinTheCache) {
  // Each 4096 x 4096 frame takes 16 MB decoded, from a few KB of raster.
  constexpr int Side = 4096, Frames = 10;
  constexpr std::int64_t FrameBytes = std::int64_t{Side} * Side;
  std::vector<Rgb> Table(256);
  Table[1] = {255, 255, 255};
  GifBuilder Gif;
  Gif.Screen(Side, Side, Table);
  const Bytes Raster = ExpandingRaster(FrameBytes);
  for (int I = 0; I < Frames; ++I)
    Gif.Image(0, 0, Side, Side, 2, Raster);
  Gif.Trailer();
  TMemoryStream Stream;
  Gif.WriteTo(Stream);
  ASSERT_LT(Stream.Size(), 200'000);

  TGIFImage Image;
  std::int64_t Peak = PeakWhile([&] {
    Image.LoadFromStream(Stream);
    ASSERT_EQ(Image.FrameCount(), Frames);
    for (int I = 0; I < Frames; ++I) {
      TBitmap* Bitmap = Image.FrameAt(I)->FrameBitmap();
      ASSERT_EQ(Bitmap->Width(), Side);
      EXPECT_FALSE(Image.FrameAt(I)->Damaged());
      EXPECT_EQ(Bitmap->Canvas()->Pixels(Side - 1, Side - 1), clWhite);
    }
  });
  // The cache, the two newest frames and one being decoded with the decoder's
  // own copy of its indices.
  const auto Bound = static_cast<std::int64_t>(FrameCacheBytes) + 4 * FrameBytes + (8 << 20);
  EXPECT_LT(Peak, Bound);
  EXPECT_LE(Image.FrameCacheSize(), FrameCacheBytes + 2 * FrameBytes);

  // Played as the control plays it, the composed image comes on top.
  Peak = PeakWhile([&] {
    TGIFComposer Composer(Image);
    for (int I = 0; I < Frames; ++I) {
      TColor TC = clNone;
      EXPECT_EQ(Composer.Compose(I, TC)->Canvas()->Pixels(0, 0), clWhite);
    }
  });
  EXPECT_LT(Peak, Bound + 4 * FrameBytes);
}

TEST(FrameCache, FrameBeyondTheLimitIsRefusedBeforeAllocating) {
  // 65535 x 2048 pixels is beyond MaxFrameBitmapPixels; the file is a few bytes.
  static_assert(std::int64_t{65535} * 2048 > MaxFrameBitmapPixels);
  GifBuilder Gif;
  Gif.Screen(1, 1, {{0, 0, 0}, {255, 255, 255}}).Image(0, 0, 65535, 2048, 2, ExpandingRaster(1));
  Gif.Trailer();
  TGIFImage Image;
  LoadUndecoded(Image, Gif);
  const std::int64_t Peak = PeakWhile([&] {
    try {
      Image.FrameAt(0)->FrameBitmap();
      ADD_FAILURE() << "decoded";
    } catch (const EOutOfResources& E) {
      EXPECT_STREQ(E.what(), "Out of system resources");
    }
  });
  EXPECT_LT(Peak, 1 << 20);
  EXPECT_TRUE(Image.FrameAt(0)->CachedBitmap()->Empty());
}

// Loading from a stream decodes frame 0: an oversized frame 0 fails the load
// and is dropped, the frames after it staying; an oversized later frame loads
// and fails only when asked for.
TEST(FrameCache, OversizedFrameFailsTheLoadOnlyAsFrame0) {
  for (const int Oversized : {0, 1}) {
    SCOPED_TRACE(Oversized);
    GifBuilder Gif;
    Gif.Screen(1, 1, {{0, 0, 0}, {255, 255, 255}});
    for (int I = 0; I < 2; ++I) {
      if (I == Oversized)
        Gif.Image(0, 0, 65535, 2048, 2, ExpandingRaster(1));
      else
        Gif.Frame(1, 1, 2, {1});
    }
    Gif.Trailer();
    TGIFImage Image;
    std::string Error;
    const std::int64_t Peak = PeakWhile([&] { Error = ErrorText([&] { Load(Image, Gif); }); });
    EXPECT_LT(Peak, 1 << 20);
    if (Oversized == 0) {
      EXPECT_EQ(Error, "Out of system resources");
      ASSERT_EQ(Image.FrameCount(), 1);
      EXPECT_EQ(Image.CurrentIndex(), 0);
      EXPECT_EQ(Image.FrameAt(0)->FrameBitmap()->Canvas()->Pixels(0, 0), clWhite);
    } else {
      EXPECT_EQ(Error, "");
      ASSERT_EQ(Image.FrameCount(), 2);
      EXPECT_EQ(Image.FrameAt(0)->FrameBitmap()->Canvas()->Pixels(0, 0), clWhite);
      EXPECT_THROW(Image.FrameAt(1)->FrameBitmap(), EOutOfResources);
    }
  }
}

std::vector<Rgb> Ramp(int Count) {
  std::vector<Rgb> Table;
  for (int I = 0; I < Count; ++I)
    Table.push_back({static_cast<std::uint8_t>(I * 7), static_cast<std::uint8_t>(I * 3),
                     static_cast<std::uint8_t>(255 - I)});
  return Table;
}

std::vector<int> Pattern(int Count, int Colors, int Seed) {
  std::vector<int> Indices;
  for (int I = 0; I < Count; ++I)
    Indices.push_back((I * 5 + Seed + I / 7) % Colors);
  return Indices;
}

TEST(FrameCache, EmptiedFramesDecodeAgainToTheSamePixels) {
  // Frames at every depth, interlaced, see-through, and cut short (whose
  // pixels not reached show entry 0 also in rows that held other pixels
  // before), each frame larger than the cache's limit.
  struct Case {
    int Width, Height, Colors;
    bool Interlaced;
    int Transparent; // -1 for none
    int Given;       // pixels in the raster
  };
  const Case Cases[] = {
      {61, 40, 256, false, -1, 61 * 40},     {37, 29, 16, true, 3, 37 * 29},
      {45, 33, 2, false, -1, 45 * 33},       {61, 40, 256, false, 5, 61 * 17 + 9},
      {61, 40, 128, true, -1, 61 * 23 + 30}, {13, 50, 8, true, -1, 13 * 5 + 4},
  };
  GifBuilder Gif;
  Gif.Screen(64, 64);
  for (const Case& C : Cases) {
    if (C.Transparent >= 0) Gif.GraphicControl(1, 0, C.Transparent);
    const int MinCode = C.Colors <= 4 ? 2 : C.Colors <= 16 ? 4 : 8;
    const auto Indices = Pattern(C.Given, C.Colors, C.Width);
    Gif.Image(0, 0, C.Width, C.Height, MinCode, UncompressedCodes(MinCode, Indices), Ramp(C.Colors),
              C.Interlaced);
  }
  Gif.Trailer();
  TGIFImage Image;
  LoadUndecoded(Image, Gif);
  Image.SetFrameCacheLimit(256);
  const int Count = Image.FrameCount();
  ASSERT_EQ(Count, static_cast<int>(std::size(Cases)));

  std::vector<std::vector<std::uint32_t>> First;
  std::vector<TBitmap*> Held;
  for (int I = 0; I < Count; ++I) {
    Held.push_back(Image.FrameAt(I)->FrameBitmap());
    First.push_back(PixelsOf(*Held.back()));
  }
  for (int Round = 0; Round < 2; ++Round) {
    for (int I = 0; I < Count; ++I) {
      SCOPED_TRACE(testing::Message() << "round " << Round << ", frame " << I);
      TGIFFrame& Frame = *Image.FrameAt(I);
      // All but the two most recently used were emptied.
      EXPECT_TRUE(Frame.CachedBitmap()->Empty());
      EXPECT_EQ(Frame.BitmapWidth(), Cases[I].Width);
      EXPECT_TRUE(Frame.CachedBitmap()->Empty()) << "decoded for its size";
      EXPECT_EQ(Frame.FrameBitmap(), Held[static_cast<std::size_t>(I)]);
      EXPECT_EQ(PixelsOf(*Held[static_cast<std::size_t>(I)]), First[static_cast<std::size_t>(I)]);
    }
  }
  // Pixels not reached are entry 0 of the frame's table.
  const std::uint32_t Entry0 = 255; // red 0, green 0, blue 255
  EXPECT_EQ(First[3].back(), Entry0);
  EXPECT_EQ(First[5].back(), Entry0);

  // A bitmap that is the frame's only picture stays.
  TBitmap Own;
  Own.SetWidth(300);
  Own.SetHeight(300);
  Image.FrameAt(0)->Assign(&Own);
  TBitmap* Kept = Image.FrameAt(0)->FrameBitmap();
  for (int I = 1; I < Count; ++I)
    Image.FrameAt(I)->FrameBitmap();
  EXPECT_EQ(Image.FrameAt(0)->CachedBitmap(), Kept);
  EXPECT_FALSE(Kept->Empty());
}

} // namespace
} // namespace rx::test
