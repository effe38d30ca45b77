// Median-cut reduction: cells, cuts, means and the order of equal values.
#include "reduce/Reduced.h"
#include "reduce/reduce_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

using namespace rx;
using namespace rx::test;

namespace {

using Quad = std::array<int, 4>;

// A colour inside the 4-bit cell (r, g, b), away from the cell's edges.
TRgb InCell(int R, int G, int B) {
  return {static_cast<std::uint8_t>(16 * R + 5), static_cast<std::uint8_t>(16 * G + 9),
          static_cast<std::uint8_t>(16 * B + 2)};
}

std::vector<Quad> Entries(const TReduced& R, int Count) {
  std::vector<Quad> Result;
  for (int i = 0; i < Count; ++i)
    Result.push_back(Rgbr(R.Table[static_cast<std::size_t>(i)]));
  return Result;
}

// ---------------------------------------------------------------- one cell

struct CellCase {
  int R, G, B;
  Quad Entry;
};

class OneCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(OneCell, BecomesOneEntryAtTheCellsUpperEdgeNearBlackIsBlack) {
  const CellCase& C = GetParam();
  TPicture24 P(3, 2);
  P.Fill(InCell(C.R, C.G, C.B));
  const TReduced R = Reduce(P, rmMedianCut);
  EXPECT_EQ(R.Count, 1);
  EXPECT_EQ(Rgbr(R.Table[0]), C.Entry);
  for (int i = 1; i < 256; ++i)
    ASSERT_EQ(Rgbr(R.Table[i]), (Quad{0, 0, 0, 0}));
  EXPECT_EQ(R.Index(2, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Cells, OneCell,
                         ::testing::Values(CellCase{15, 15, 15, {255, 255, 255, 0}},
                                           CellCase{1, 1, 1, {31, 31, 31, 0}},
                                           CellCase{0, 0, 0, {0, 0, 0, 0}},
                                           CellCase{0, 1, 0, {15, 31, 15, 0}},
                                           CellCase{0, 0, 15, {15, 15, 255, 0}}));

// ---------------------------------------------------------------- boxes and cuts

TEST(MedianCut, FewCellsGetOneEntryEachAndColoursWithinACellShareIt) {
  const TRgb K = InCell(0, 0, 0), W = InCell(15, 15, 15), R = InCell(12, 1, 1),
             G = InCell(1, 12, 1), X = {33, 33, 33}, Y = {47, 40, 34};
  const TReduced Out = Reduce(PictureOf({{K, W, R, X}, {G, G, Y, W}}), rmMedianCut);
  EXPECT_EQ(Out.Count, 5);
  const std::vector<TRgb> Expected[2] = {
      {{0, 0, 0}, {255, 255, 255}, {207, 31, 31}, {47, 47, 47}},
      {{31, 207, 31}, {31, 207, 31}, {47, 47, 47}, {255, 255, 255}}};
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 4; ++X)
      EXPECT_EQ(Out.Colour(X, Y), Expected[Y][X]) << X << "," << Y;
  EXPECT_EQ(Out.Index(3, 0), Out.Index(2, 1));
  for (int i = 5; i < 256; ++i)
    ASSERT_EQ(Rgbr(Out.Table[i]), (Quad{0, 0, 0, 0}));
}

TEST(MedianCut, AnUnsplitBoxTakesTheUnweightedMeanOfItsCells) {
  const TRgb Light = InCell(2, 0, 0), Heavy = InCell(4, 0, 0);
  const TReduced R = Reduce(PictureOf({{Light, Heavy, Heavy, Heavy}}), rmMedianCut, false, 1);
  EXPECT_EQ(R.Count, 1);
  EXPECT_EQ(Rgbr(R.Table[0]), (Quad{55, 7, 7, 0}));
  EXPECT_EQ(R.Index(0, 0), 0);
}

struct CutCase {
  int Wanted;
  std::vector<Quad> Entries; // in box creation order
  std::vector<int> Indices;  // of cells a, b, c, d
};

class Cuts : public ::testing::TestWithParam<CutCase> {};

// Cells a (1,14,3), b (5,2,3), c (9,8,3), d (13,6,3), one pixel each. The first
// cut is on red between b and c; the second on green in box 0 (b | a); the
// third on green in box 1 (d | c), since box 1's blue range is no wider.
TEST_P(Cuts, SplitTheWidestRangeRedFirstAtThePixelMedian) {
  const CutCase& C = GetParam();
  const TReduced R =
      Reduce(PictureOf({{InCell(1, 14, 3), InCell(5, 2, 3), InCell(9, 8, 3), InCell(13, 6, 3)}}),
             rmMedianCut, false, C.Wanted);
  EXPECT_EQ(R.Count, C.Wanted);
  EXPECT_EQ(Entries(R, C.Wanted), C.Entries);
  EXPECT_EQ((std::vector<int>{R.Index(0, 0), R.Index(1, 0), R.Index(2, 0), R.Index(3, 0)}),
            C.Indices);
}

INSTANTIATE_TEST_SUITE_P(
    Wanted, Cuts,
    ::testing::Values(
        CutCase{2, {{55, 135, 55, 0}, {183, 119, 55, 0}}, {0, 0, 1, 1}},
        CutCase{3, {{95, 47, 63, 0}, {183, 119, 55, 0}, {31, 239, 63, 0}}, {2, 0, 1, 1}},
        CutCase{4,
                {{95, 47, 63, 0}, {223, 111, 63, 0}, {31, 239, 63, 0}, {159, 143, 63, 0}},
                {2, 0, 3, 1}}));

TEST(MedianCut, TheMedianCountsPixels) {
  // Five pixels in the first cell outweigh half of the eight: it is cut off alone.
  const TRgb Heavy = InCell(1, 0, 0);
  const TReduced R = Reduce(PictureOf({{Heavy, Heavy, Heavy, Heavy, Heavy, InCell(5, 0, 0),
                                        InCell(9, 0, 0), InCell(13, 0, 0)}}),
                            rmMedianCut, false, 2);
  EXPECT_EQ(Entries(R, 2), (std::vector<Quad>{{31, 15, 15, 0}, {149, 5, 5, 0}}));
}

TEST(MedianCut, CellsOfEqualValueCanBeCutApartLaterOneFirst) {
  // Both cells have red 3: the sort puts the later cell (3,9,0) first, and the
  // cut (lo = hi = 48) leaves it alone in box 0.
  const TReduced R = Reduce(PictureOf({{InCell(3, 1, 0), InCell(3, 9, 0)}}), rmMedianCut, false, 2);
  EXPECT_EQ(Entries(R, 2), (std::vector<Quad>{{63, 159, 15, 0}, {63, 31, 15, 0}}));
  EXPECT_EQ(R.Index(0, 0), 1);
}

TEST(MedianCut, APictureWithoutPixelsMakesNoEntries) {
  const TPicture24 P(0, 3);
  TReduced R;
  R.Table.fill({1, 1, 1, 1});
  int Count = 256;
  MedianCutReduce(P.Header(), P.Rows(), nullptr, R.Table.data(), Count);
  EXPECT_EQ(Count, 0);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(Rgbr(R.Table[i]), (Quad{0, 0, 0, 0}));
}

// ---------------------------------------------------------------- cell order

struct SortCase {
  const char* Name;
  std::vector<int> Values;   // of cells 0, 1, 2, ...
  std::vector<int> Expected; // cell numbers after sorting
};

class SortCells : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortCells, LeavesEqualValuesInTheOrderTheCutsRelyOn) {
  const SortCase& C = GetParam();
  std::vector<std::uint16_t> Cells(C.Values.size());
  std::iota(Cells.begin(), Cells.end(), std::uint16_t{0});
  reduce::SortCells(Cells.data(), static_cast<int>(Cells.size()),
                    [&](std::uint16_t Cell) { return C.Values[Cell]; });
  EXPECT_EQ(std::vector<int>(Cells.begin(), Cells.end()), C.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SortCells,
    ::testing::Values(
        // Insertion below 8 cells: a cell moves before the earlier cells of its value.
        SortCase{"Insertion", {2, 2, 1, 2}, {2, 3, 1, 0}},
        // Partition around the value at position n div 2, then each side.
        SortCase{"Partition", {3, 1, 3, 2, 3, 0, 1, 3}, {5, 6, 1, 3, 7, 0, 2, 4}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(SortCellsAtScale, SortsEveryCellCountWithManyEqualValues) {
  std::mt19937 Random(7);
  for (int n : {0, 1, 7, 8, 9, 100, 4096}) {
    std::vector<int> Values(static_cast<std::size_t>(n));
    for (int& V : Values)
      V = static_cast<int>(Random() % 16);
    std::vector<std::uint16_t> Cells(Values.size());
    std::iota(Cells.begin(), Cells.end(), std::uint16_t{0});
    reduce::SortCells(Cells.data(), n, [&](std::uint16_t Cell) { return Values[Cell]; });
    EXPECT_TRUE(std::is_sorted(Cells.begin(), Cells.end(), [&](auto L, auto R) {
      return Values[L] < Values[R];
    })) << n;
    std::vector<std::uint16_t> Sorted = Cells;
    std::sort(Sorted.begin(), Sorted.end());
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(Sorted[static_cast<std::size_t>(i)], i);
  }
}

} // namespace
