// Popularity reduction: ordering, exact colours, nearest entries and masks.
#include "reduce/Reduced.h"

#include <gtest/gtest.h>

using namespace rx;
using namespace rx::test;

namespace {

constexpr TRgb A{10, 20, 30}, B{200, 10, 10}, C{10, 200, 10}, D{10, 10, 200}, E{99, 99, 99};
const std::array<int, 4> Grey128{128, 128, 128, 0};

std::array<int, 4> Entry(TRgb C) {
  return {C.R, C.G, C.B, 0};
}

TEST(Popularity, MostFrequentFirstTiesInScanOrderFromTheBottomLeft) {
  // Counts: B 3, C 2, A 1, E 1, D 1. The scan starts at the bottom row, so E
  // (bottom right) comes before D (top left).
  const TReduced R = Reduce(PictureOf({{D, B, C, B}, {A, B, C, E}}), rmPopular);
  EXPECT_EQ(Rgbr(R.Table[0]), Entry(B));
  EXPECT_EQ(Rgbr(R.Table[1]), Entry(C));
  EXPECT_EQ(Rgbr(R.Table[2]), Entry(A));
  EXPECT_EQ(Rgbr(R.Table[3]), Entry(E));
  EXPECT_EQ(Rgbr(R.Table[4]), Entry(D));
  for (int i = 5; i < 256; ++i)
    EXPECT_EQ(Rgbr(R.Table[i]), Grey128);
  EXPECT_EQ(R.Index(0, 0), 4);
  EXPECT_EQ(R.Index(3, 1), 3);
  EXPECT_EQ(R.Index(1, 0), 0);
}

TEST(Popularity, UpTo256ColoursStayExactAndOneMoreTakesItsNearest) {
  // 257 colours; all but the last appear twice, so the last one is left out.
  TPicture24 P(257, 2);
  const auto ColourOf = [](int i) {
    if (i == 256) return TRgb{0, 0, 1};
    return TRgb{static_cast<std::uint8_t>(i % 16 * 17), static_cast<std::uint8_t>(i / 16 * 17),
                100};
  };
  for (int i = 0; i < 257; ++i) {
    P.Set(i, 1, ColourOf(i));
    P.Set(i, 0, ColourOf(i < 256 ? i : 0));
  }
  const TReduced R = Reduce(P, rmPopular);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(R.Colour(i, 1), ColourOf(i)) << i;
  // (0, 0, 1) is nearest to (0, 0, 100), the colour of column 0.
  EXPECT_EQ(R.Index(256, 1), R.Index(0, 1));
}

TEST(Popularity, ColoursBeyondTheTableTakeTheNearestLowestOnATie) {
  const TRgb Black{0, 0, 0}, Light{200, 200, 200}, Mid{150, 150, 150}, Dark{100, 100, 100};
  TPicture24 P = PictureOf({{Black, Black, Black, Light, Light, Mid, Dark}});
  TReduced R;
  R.Width = 7;
  R.Height = 1;
  R.Rows.resize(8);
  PopularityReduce(P.Header(), R.Table.data(), P.Rows(), R.Rows.data(), 2, 0xFF, 0xFF, 0xFF);
  EXPECT_EQ(Rgbr(R.Table[0]), Entry(Black));
  EXPECT_EQ(Rgbr(R.Table[1]), Entry(Light));
  for (int i = 2; i < 256; ++i)
    EXPECT_EQ(Rgbr(R.Table[i]), Grey128);
  EXPECT_EQ(R.Index(5, 0), 1); // Mid is nearer to Light
  EXPECT_EQ(R.Index(6, 0), 0); // Dark lies as far from both: the lower index
}

// ---------------------------------------------------------------- mask lowering

struct MaskCase {
  const char* Name;
  int Bases;                        // colours before variation
  int RedBits, GreenBits, BlueBits; // low bits that vary within each base colour
  std::uint8_t StartMask;           // all three masks on entry
  TRgb Top;                         // the marker colour as the table shows it
};

class MaskLowering : public ::testing::TestWithParam<MaskCase> {};

// A frequent white marker plus Bases x 2^(bits) distinct colours; the marker's
// entry shows the masks the counting ended with.
TEST_P(MaskLowering, DropsBlueThenRedThenGreenUntilTheColoursFit) {
  const MaskCase& M = GetParam();
  std::vector<TRgb> Colours;
  const int Variants = 1 << (M.RedBits + M.GreenBits + M.BlueBits);
  for (int j = 0; j < M.Bases; ++j)
    for (int v = 0; v < Variants; ++v) {
      const int R = v & ((1 << M.RedBits) - 1);
      const int G = (v >> M.RedBits) & ((1 << M.GreenBits) - 1);
      const int B = v >> (M.RedBits + M.GreenBits);
      Colours.push_back({static_cast<std::uint8_t>(j % 64 * 4 + R),
                         static_cast<std::uint8_t>(j / 64 * 4 + G), static_cast<std::uint8_t>(B)});
    }
  const int Width = 128;
  const int Height = static_cast<int>(Colours.size()) / Width + 2;
  TPicture24 P(Width, Height);
  P.Fill({255, 255, 255});
  for (std::size_t i = 0; i < Colours.size(); ++i)
    P.Set(static_cast<int>(i) % Width, static_cast<int>(i) / Width, Colours[i]);
  TReduced R;
  R.Width = Width;
  R.Height = Height;
  R.Rows.resize(static_cast<std::size_t>(Width * Height));
  PopularityReduce(P.Header(), R.Table.data(), P.Rows(), R.Rows.data(), 256, M.StartMask,
                   M.StartMask, M.StartMask);
  EXPECT_EQ(Rgbr(R.Table[0]), Entry(M.Top));
  EXPECT_EQ(R.Colour(Width - 1, Height - 1), M.Top);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskLowering,
    ::testing::Values(MaskCase{"Exactly2049Kept", 2048, 0, 0, 0, 0xFF, {255, 255, 255}},
                      MaskCase{"BlueFirst", 1025, 0, 0, 1, 0xFF, {255, 255, 254}},
                      MaskCase{"ThenRed", 1025, 1, 0, 1, 0xFF, {254, 255, 254}},
                      MaskCase{"ThenGreen", 1025, 1, 1, 1, 0xFF, {254, 254, 254}},
                      MaskCase{"ThenBlueAgain", 1025, 1, 1, 2, 0xFF, {254, 254, 252}},
                      MaskCase{"GivenMasks", 1, 0, 0, 0, 0xF0, {240, 240, 240}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
