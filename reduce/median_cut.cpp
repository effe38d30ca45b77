// Median-cut colour reduction over a 4-bit-per-channel histogram.
#include "reduce/reduce_internal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace rx {

using reduce::TZeroedBlock;

namespace {

constexpr int CellCount = 4096;
constexpr int MaxBoxes = 256;
constexpr std::int16_t NoCell = -1;

enum Channel { chRed, chGreen, chBlue };

// One histogram cell: a colour at 4 bits per channel and its pixels.
struct TColorCell {
  std::uint8_t Value[3]; // red, green, blue, 0..15
  std::uint8_t PaletteIndex;
  std::int32_t PixelCount;
  std::int16_t Next; // following cell of the same box
};

// A box of cells. Bounds and extents are the ranges the cuts left, in 8-bit
// scale, not the spread of the cells present.
struct TCellBox {
  std::uint8_t Lower[3];
  std::uint8_t Extent[3];
  std::int32_t CellCount;
  std::int32_t PixelCount;
  std::int16_t FirstCell;
};

// The fixed working memory; one source row follows it in the same block.
struct TMedianCutWork {
  TColorCell Cells[CellCount];
  TCellBox Boxes[MaxBoxes];
  std::uint16_t Sorted[CellCount];
};

static_assert(std::is_trivial_v<TMedianCutWork>, "the work lives in a zero-filled block");

class TMedianCut {
public:
  explicit TMedianCut(TMedianCutWork& Work) : W(Work) {}

  void SplitBoxes(int Wanted) {
    while (BoxCount < Wanted) {
      int Box = -1;
      int Axis = chRed;
      int Widest = -1;
      for (int k = 0; k < BoxCount; ++k) {
        if (W.Boxes[k].CellCount <= 1) continue;
        for (int c = chRed; c <= chBlue; ++c)
          if (W.Boxes[k].Extent[c] > Widest) {
            Widest = W.Boxes[k].Extent[c];
            Box = k;
            Axis = c;
          }
      }
      if (Box < 0) return;
      Split(W.Boxes[Box], Axis);
    }
  }

  int BoxCount = 0;

private:
  void Split(TCellBox& Old, int Axis) {
    // Order the box's cells along the axis and chain them in that order.
    int n = 0;
    for (std::int16_t Cell = Old.FirstCell; Cell != NoCell; Cell = W.Cells[Cell].Next)
      W.Sorted[n++] = static_cast<std::uint16_t>(Cell);
    reduce::SortCells(W.Sorted, n, [&](std::uint16_t Cell) { return W.Cells[Cell].Value[Axis]; });
    for (int i = 0; i < n; ++i)
      W.Cells[W.Sorted[i]].Next = i + 1 < n ? static_cast<std::int16_t>(W.Sorted[i + 1]) : NoCell;
    Old.FirstCell = static_cast<std::int16_t>(W.Sorted[0]);

    // The first part takes cells while it stays within half the pixels, but
    // never the last cell.
    const std::int32_t Half = Old.PixelCount / 2;
    int FirstCells = 1;
    std::int32_t FirstPixels = W.Cells[W.Sorted[0]].PixelCount;
    while (FirstCells < n - 1 && FirstPixels + W.Cells[W.Sorted[FirstCells]].PixelCount <= Half)
      FirstPixels += W.Cells[W.Sorted[FirstCells++]].PixelCount;
    const int Lo = 16 * W.Cells[W.Sorted[FirstCells - 1]].Value[Axis];
    const int Hi = 16 * W.Cells[W.Sorted[FirstCells]].Value[Axis];
    W.Cells[W.Sorted[FirstCells - 1]].Next = NoCell;

    TCellBox& New = W.Boxes[BoxCount];
    std::copy(std::begin(Old.Lower), std::end(Old.Lower), std::begin(New.Lower));
    std::copy(std::begin(Old.Extent), std::end(Old.Extent), std::begin(New.Extent));
    New.FirstCell = static_cast<std::int16_t>(W.Sorted[FirstCells]);
    New.CellCount = Old.CellCount - FirstCells;
    New.PixelCount = Old.PixelCount - FirstPixels;
    New.Extent[Axis] = static_cast<std::uint8_t>(Old.Lower[Axis] + Old.Extent[Axis] - Hi);
    New.Lower[Axis] = static_cast<std::uint8_t>(Hi);

    Old.CellCount = FirstCells;
    Old.PixelCount = FirstPixels;
    Old.Extent[Axis] = static_cast<std::uint8_t>(Lo - Old.Lower[Axis]);
    ++BoxCount;
  }

  TMedianCutWork& W;
};

} // namespace

void MedianCutReduce(const BITMAPINFOHEADER& Header, const std::uint8_t* Source,
                     std::uint8_t* Destination, RGBQUAD* Table, int& Count) {
  const int Wanted = std::min(Count, MaxBoxes);
  const reduce::TPictureSize Size = reduce::SizeOf(Header);
  const std::int64_t Pixels = std::int64_t{Size.Width} * Size.Height;
  // Box pixel counts are 32-bit.
  if (Pixels > std::numeric_limits<std::int32_t>::max()) throw EOutOfMemory(msg::OutOfMemory);
  if (Pixels == 0) {
    // Nothing to make a colour of.
    for (int i = 0; i < Wanted; ++i)
      Table[i] = {};
    Count = 0;
    return;
  }

  TZeroedBlock Block(static_cast<std::int64_t>(sizeof(TMedianCutWork) + Size.SourceRow));
  TZeroedBlock CellNumbers(2 * Pixels);
  auto& W = *reinterpret_cast<TMedianCutWork*>(Block.Bytes());
  std::uint8_t* Row = Block.Bytes() + sizeof(TMedianCutWork);
  auto* Numbers = reinterpret_cast<std::uint16_t*>(CellNumbers.Bytes());

  for (int i = 0; i < CellCount; ++i) {
    TColorCell& Cell = W.Cells[i];
    Cell.Value[chRed] = static_cast<std::uint8_t>(i / 256);
    Cell.Value[chGreen] = static_cast<std::uint8_t>(i / 16 % 16);
    Cell.Value[chBlue] = static_cast<std::uint8_t>(i % 16);
    Cell.Next = NoCell;
  }

  // Histogram, top row first.
  std::uint16_t* Number = Numbers;
  for (int Y = Size.Height - 1; Y >= 0; --Y) {
    std::memcpy(Row, Source + static_cast<std::size_t>(Y) * Size.SourceRow, Size.SourceRow);
    const std::uint8_t* In = Row;
    for (int X = 0; X < Size.Width; ++X, In += 3) {
      const int Cell = (In[2] / 16) * 256 + (In[1] / 16) * 16 + In[0] / 16;
      ++W.Cells[Cell].PixelCount;
      *Number++ = static_cast<std::uint16_t>(Cell);
    }
  }

  for (TCellBox& Box : W.Boxes) {
    std::fill(std::begin(Box.Lower), std::end(Box.Lower), std::uint8_t{0});
    std::fill(std::begin(Box.Extent), std::end(Box.Extent), std::uint8_t{255});
    Box.FirstCell = NoCell;
  }
  TCellBox& All = W.Boxes[0];
  std::int16_t* Link = &All.FirstCell;
  for (int i = 0; i < CellCount; ++i) {
    if (W.Cells[i].PixelCount == 0) continue;
    *Link = static_cast<std::int16_t>(i);
    Link = &W.Cells[i].Next;
    ++All.CellCount;
  }
  All.PixelCount = static_cast<std::int32_t>(Pixels);

  TMedianCut Cut(W);
  Cut.BoxCount = 1;
  Cut.SplitBoxes(Wanted);

  // Palette: the unweighted mean of each box's cells; near-black becomes black.
  for (int i = Cut.BoxCount; i < Wanted; ++i)
    Table[i] = {};
  for (int k = 0; k < Cut.BoxCount; ++k) {
    int Sum[3] = {};
    const TCellBox& Box = W.Boxes[k];
    for (std::int16_t Cell = Box.FirstCell; Cell != NoCell; Cell = W.Cells[Cell].Next) {
      W.Cells[Cell].PaletteIndex = static_cast<std::uint8_t>(k);
      for (int c = chRed; c <= chBlue; ++c)
        Sum[c] += W.Cells[Cell].Value[c];
    }
    int Mean[3];
    for (int c = chRed; c <= chBlue; ++c)
      Mean[c] = (16 * Sum[c] + 15) / Box.CellCount;
    if (Mean[chRed] <= 16 && Mean[chGreen] <= 16 && Mean[chBlue] <= 16)
      Table[k] = {};
    else
      Table[k] = {static_cast<std::uint8_t>(Mean[chBlue]), static_cast<std::uint8_t>(Mean[chGreen]),
                  static_cast<std::uint8_t>(Mean[chRed]), 0};
  }

  // Every pixel takes its cell's entry; the numbers run top-down, the rows bottom-up.
  std::memset(Destination, 0, Size.DestRow * static_cast<std::size_t>(Size.Height));
  Number = Numbers;
  for (int Y = Size.Height - 1; Y >= 0; --Y) {
    std::uint8_t* Out = Destination + static_cast<std::size_t>(Y) * Size.DestRow;
    for (int X = 0; X < Size.Width; ++X)
      Out[X] = W.Cells[*Number++].PaletteIndex;
  }
  Count = Cut.BoxCount;
}

} // namespace rx
