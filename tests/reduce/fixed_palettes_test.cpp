// Level tables and the fixed-palette reductions.
#include "reduce/Reduced.h"

#include <gtest/gtest.h>

using namespace rx;
using namespace rx::test;

namespace {

// ---------------------------------------------------------------- level tables

struct LevelCase {
  // Becomes the test's name suffix through the lambda below, so it must be unique in the list and
  // hold only letters, digits or underscores.
  const char* Name;
  // A reference, not a copy: the table must outlive the parameter.
  const std::array<std::uint8_t, 256>& Table;
  std::vector<int> ChangesAt; // values where the nearest level moves to the next one
};

class LevelTables : public ::testing::TestWithParam<LevelCase> {};

// Steps are 0 or 1 from a start at 0, so the number of recorded changes also fixes the highest
// level: three changes end N4 at 3.
TEST_P(LevelTables, StepOnlyAtTheMidpoints) {
  const LevelCase& C = GetParam();
  EXPECT_EQ(C.Table[0], 0);
  std::vector<int> Changes;
  for (int V = 1; V < 256; ++V) {
    const int Step =
        C.Table[static_cast<std::size_t>(V)] - C.Table[static_cast<std::size_t>(V - 1)];
    ASSERT_TRUE(Step == 0 || Step == 1) << "at " << V;
    if (Step) Changes.push_back(V);
  }
  EXPECT_EQ(Changes, C.ChangesAt);
}

// The N4 levels 0, 85, 170 and 255 have midpoints 42.5, 127.5 and 212.5, so the first values past
// them are 43, 128 and 213.
INSTANTIATE_TEST_SUITE_P(
    Lists, LevelTables,
    ::testing::Values(LevelCase{"N4", LevelLookup().N4, {43, 128, 213}},
                      LevelCase{"N6", LevelLookup().N6, {26, 77, 128, 179, 230}},
                      LevelCase{"N7", LevelLookup().N7, {22, 65, 107, 150, 192, 235}},
                      LevelCase{"N8", LevelLookup().N8, {19, 55, 92, 128, 165, 201, 238}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(LevelTables, EqualDistanceTakesTheLowerLevel) {
  EXPECT_EQ(NearestLevel(64, Levels7), 1); // 21 from both 43 and 85
  RxGraphStartup();
  RxGraphStartup(); // a second start-up changes nothing
  EXPECT_EQ(LevelLookup().N7[64], 1);
}

// ---------------------------------------------------------------- pure colours

struct ColourCase {
  ReductionMethod Method;
  TRgb Colour;
  int Index;
  TRgb Entry; // the table's colour at Index
};

class FixedPalette : public ::testing::TestWithParam<ColourCase> {};

TEST_P(FixedPalette, MapsTheColourToItsEntry) {
  const ColourCase& C = GetParam();
  TPicture24 P(1, 1);
  P.Fill(C.Colour);
  const TReduced R = Reduce(P, C.Method);
  EXPECT_EQ(R.Index(0, 0), C.Index);
  EXPECT_EQ(R.Colour(0, 0), C.Entry);
}

// For rmLevels666 the index is 36 * red + 6 * green + blue level: (64, 100, 200) has levels 1, 2,
// 4, giving 52. For rmLevels784 it is 32 * red + 4 * green + blue: levels 1, 3, 2 give 46.
INSTANTIATE_TEST_SUITE_P(
    Colours, FixedPalette,
    ::testing::Values(ColourCase{rmLevels666, {255, 0, 0}, 180, {255, 0, 0}},
                      ColourCase{rmLevels666, {255, 255, 255}, 215, {255, 255, 255}},
                      ColourCase{rmLevels666, {0, 0, 0}, 0, {0, 0, 0}},
                      ColourCase{rmLevels666, {64, 100, 200}, 52, {51, 102, 204}},
                      ColourCase{rmLevels784, {255, 0, 0}, 192, {255, 0, 0}},
                      ColourCase{rmLevels784, {255, 255, 255}, 223, {255, 255, 255}},
                      ColourCase{rmLevels784, {64, 100, 200}, 46, {43, 109, 170}},
                      ColourCase{rmGrey, {255, 0, 0}, 76, {76, 76, 76}},
                      ColourCase{rmGrey, {0, 255, 0}, 149, {149, 149, 149}},
                      ColourCase{rmGrey, {0, 0, 255}, 28, {28, 28, 28}},
                      ColourCase{rmGrey, {255, 255, 255}, 255, {255, 255, 255}}));

TEST(FixedPalette, UnusedEntriesAreGreyWithGreyReservedBytes) {
  TPicture24 P(1, 1);
  const TReduced R666 = Reduce(P, rmLevels666);
  // White is the last used entry: 6 * 6 * 6 = 216 combinations end at 215, and 7 * 8 * 4 = 224 end
  // at 223 below.
  EXPECT_EQ(Rgbr(R666.Table[215]), (std::array<int, 4>{255, 255, 255, 0}));
  for (int i = 216; i < 256; ++i)
    EXPECT_EQ(Rgbr(R666.Table[i]), (std::array<int, 4>{128, 128, 128, 128}));
  const TReduced R784 = Reduce(P, rmLevels784);
  EXPECT_EQ(Rgbr(R784.Table[223]), (std::array<int, 4>{255, 255, 255, 0}));
  for (int i = 224; i < 256; ++i)
    EXPECT_EQ(Rgbr(R784.Table[i]), (std::array<int, 4>{128, 128, 128, 128}));
}

// ---------------------------------------------------------------- channel diagonal

TEST(ChannelDiagonal, WhiteBecomesStripesStartingRedAtTheBottomLeft) {
  TPicture24 P(4, 3);
  P.Fill({255, 255, 255});
  const TReduced R = Reduce(P, rmChannelDiagonal);
  // Picture rows from the top; the stored rows count from the bottom one.
  const std::vector<std::vector<int>> Expected = {
      {191, 63, 127, 191}, {127, 191, 63, 127}, {63, 127, 191, 63}};
  // The channel is (X + stored row) mod 3, each with 64 entries of its own. At X = 0, Y = 0 the
  // stored row is 2, so blue is kept: 128 + 255 / 4 = 191.
  for (int Y = 0; Y < 3; ++Y)
    for (int X = 0; X < 4; ++X)
      EXPECT_EQ(R.Index(X, Y), Expected[Y][X]) << X << "," << Y;
  // Six bits scaled back by 4 reach 63 * 4 = 252, not 255.
  EXPECT_EQ(R.Colour(0, 2), (TRgb{252, 0, 0}));
  EXPECT_EQ(R.Colour(1, 2), (TRgb{0, 252, 0}));
  EXPECT_EQ(R.Colour(2, 2), (TRgb{0, 0, 252}));
  // Three channels of 64 entries fill 0 to 191; the rest are zero, reserved byte included, unlike
  // the level palettes' grey.
  for (int i = 192; i < 256; ++i)
    EXPECT_EQ(Rgbr(R.Table[i]), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(ChannelDiagonal, EachPixelKeepsOneChannelAtSixBits) {
  TPicture24 P(3, 1);
  P.Fill({200, 100, 40});
  const TReduced R = Reduce(P, rmChannelDiagonal);
  // A single row is stored row 0, so the columns keep red, green and blue in turn: 200 / 4 = 50,
  // 100 / 4 = 25 and 40 / 4 = 10, the last two offset by 64 and 128.
  EXPECT_EQ(R.Index(0, 0), 50);
  EXPECT_EQ(R.Index(1, 0), 64 + 25);
  EXPECT_EQ(R.Index(2, 0), 128 + 10);
}

} // namespace
