// The maker's LZW encoder: what it writes decodes, under our decoder and
// giflib, to one of the values each pixel allows, whether it clears a full
// string table at once, later or keeps it, and when strings end short of the
// longest.
#include "gifcore/GIFCore.h"
#include "tools/LzwChoices.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace rx::test {
namespace {

// A one-frame GIF of 2^CodeSize grey entries around Raster.
std::vector<std::uint8_t> Wrapped(int W, int H, int CodeSize,
                                  const std::vector<std::uint8_t>& Raster) {
  std::vector<std::uint8_t> Gif{'G', 'I', 'F', '8', '9', 'a'};
  const auto Put16 = [&](int V) {
    Gif.push_back(static_cast<std::uint8_t>(V));
    Gif.push_back(static_cast<std::uint8_t>(V >> 8));
  };
  Put16(W);
  Put16(H);
  Gif.insert(Gif.end(), {static_cast<std::uint8_t>(0x80 | (CodeSize - 1)), 0, 0});
  for (int I = 0; I < (1 << CodeSize); ++I)
    Gif.insert(Gif.end(), 3, static_cast<std::uint8_t>(I));
  Gif.push_back(0x2C);
  Put16(0), Put16(0), Put16(W), Put16(H);
  Gif.push_back(0);
  Gif.insert(Gif.end(), Raster.begin(), Raster.end());
  Gif.push_back(0x3B);
  return Gif;
}

struct Reader {
  const std::vector<std::uint8_t>* Data;
  std::size_t At = 0;
};

int ReadFromMemory(GifFileType* Gif, GifByteType* Out, int Size) {
  auto* R = static_cast<Reader*>(Gif->UserData);
  const std::size_t N =
      std::min<std::size_t>(static_cast<std::size_t>(Size), R->Data->size() - R->At);
  std::memcpy(Out, R->Data->data() + R->At, N);
  R->At += N;
  return static_cast<int>(N);
}

TEST(LzwChoices, EveryPixelDecodesToAValueItAllowsUnderBothDecoders) {
  // Noise of 64 values over 256 x 200 pixels fills the string table several
  // times; every third pixel may also be 63, and a band of rows repeats so
  // that a kept table pays.
  const int W = 256, H = 200, CodeSize = 6;
  std::vector<std::uint8_t> Primary;
  std::vector<int> Alternative;
  std::uint32_t Seed = 7;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      Seed = Seed * 1664525u + 1013904223u;
      Primary.push_back(Y >= 100 && Y < 150 ? static_cast<std::uint8_t>((X * 5 + Y % 4) % 63)
                                            : static_cast<std::uint8_t>((Seed >> 24) % 63));
      Alternative.push_back((X + Y) % 3 == 0 ? 63 : -1);
    }
  // The two policies differ on this picture, so both paths are read back.
  EXPECT_NE(tools::EncodeChoices(W, H, CodeSize, Primary, {}, tools::TTableFull::Clear),
            tools::EncodeChoices(W, H, CodeSize, Primary, {}, tools::TTableFull::Keep));
  // Strings ended short of the longest change the output too.
  EXPECT_NE(tools::EncodeChoices(W, H, CodeSize, Primary, {}, tools::TTableFull::Clear),
            tools::EncodeChoices(W, H, CodeSize, Primary, {}, tools::TTableFull::Clear, nullptr, 0,
                                 nullptr, 8));
  struct TWay {
    tools::TTableFull Policy;
    bool WithChoices;
    int KeepFor, Lookahead;
  };
  std::vector<TWay> Ways;
  for (const tools::TTableFull Policy : {tools::TTableFull::Clear, tools::TTableFull::Keep})
    for (const bool WithChoices : {false, true})
      Ways.push_back({Policy, WithChoices, 0, 0});
  Ways.push_back({tools::TTableFull::Clear, false, 0, 8});
  Ways.push_back({tools::TTableFull::Clear, false, 1000, 64});
  Ways.push_back({tools::TTableFull::Clear, true, 1000, 0});
  Ways.push_back({tools::TTableFull::Keep, false, 0, 8});
  for (const TWay& Way : Ways) {
    const tools::TTableFull Policy = Way.Policy;
    const bool WithChoices = Way.WithChoices;
    const int KeepFor = Way.KeepFor, Lookahead = Way.Lookahead;
    SCOPED_TRACE(testing::Message() << static_cast<int>(Policy) << " " << WithChoices << " "
                                    << KeepFor << " " << Lookahead);
    const std::vector<int> None;
    std::vector<std::uint8_t> Chosen;
    bool Filled = false;
    const auto Gif =
        Wrapped(W, H, CodeSize,
                tools::EncodeChoices(W, H, CodeSize, Primary, WithChoices ? Alternative : None,
                                     Policy, &Chosen, KeepFor, &Filled, Lookahead));
    EXPECT_TRUE(Filled);
    const auto Allowed = [&](std::size_t I, int Got) {
      return Got == Primary[I] || (WithChoices && Got == Alternative[I]);
    };

    TGIFFile File;
    File.LoadFromMemory(Gif.data(), Gif.size());
    ASSERT_EQ(File.FrameCount(), 1);
    std::vector<std::uint8_t> Ours(static_cast<std::size_t>(W) * H);
    TGIFOptions Strict;
    Strict.Lenient = false;
    TGIFFrameDecoder StrictDecoder(Strict);
    EXPECT_FALSE(StrictDecoder.DecodeIndices(File.Frames[0], Ours.data(), W).Damaged);
    for (std::size_t I = 0; I < Ours.size(); ++I)
      ASSERT_TRUE(Allowed(I, Ours[I])) << I;
    EXPECT_EQ(Ours, Chosen); // the encoder says truly what each pixel took

    Reader R{&Gif};
    int Error = 0;
    GifFileType* Theirs = DGifOpen(&R, ReadFromMemory, &Error);
    ASSERT_NE(Theirs, nullptr);
    ASSERT_EQ(DGifSlurp(Theirs), GIF_OK);
    const GifByteType* Bits = Theirs->SavedImages[0].RasterBits;
    for (std::size_t I = 0; I < Ours.size(); ++I)
      ASSERT_EQ(Bits[I], Ours[I]) << I;
    DGifCloseFile(Theirs, &Error);
  }
}

} // namespace
} // namespace rx::test
