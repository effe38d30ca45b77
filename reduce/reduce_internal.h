// Helpers shared by the reduction methods; not part of the module's interface.
#pragma once

#include "reduce/RxGraph.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace rx::reduce {

// A working block from AllocZeroedBlock, freed on every path.
class TZeroedBlock {
public:
  explicit TZeroedBlock(std::int64_t Size) : FBlock(AllocZeroedBlock(Size)) {}
  ~TZeroedBlock() { FreeBlockAndClear(FBlock); }
  TZeroedBlock(const TZeroedBlock&) = delete;
  TZeroedBlock& operator=(const TZeroedBlock&) = delete;
  std::uint8_t* Bytes() const { return static_cast<std::uint8_t*>(FBlock); }

private:
  void* FBlock;
};

// Width and height as the methods walk them; a negative value walks nothing.
struct TPictureSize {
  int Width;
  int Height;
  std::size_t SourceRow; // bytes in a stored 24-bit row
  std::size_t DestRow;   // bytes in a stored 8-bit row
};

inline TPictureSize SizeOf(const BITMAPINFOHEADER& Header) {
  const int Width = Header.biWidth > 0 ? Header.biWidth : 0;
  const int Height = Header.biHeight > 0 ? Header.biHeight : 0;
  return {Width, Height, static_cast<std::size_t>(BytesPerScanline(Width, 24)),
          static_cast<std::size_t>(BytesPerScanline(Width, 8))};
}

// Calls Visit(x, stored row, red, green, blue) for every pixel in storage order
// (bottom row first, left to right) and stores the index it returns, after the
// pixel has been read.
template <class F>
void MapPixels(const BITMAPINFOHEADER& Header, const std::uint8_t* Source,
               std::uint8_t* Destination, F&& Visit) {
  const TPictureSize Size = SizeOf(Header);
  for (int Y = 0; Y < Size.Height; ++Y) {
    const std::uint8_t* In = Source + static_cast<std::size_t>(Y) * Size.SourceRow;
    std::uint8_t* Out = Destination + static_cast<std::size_t>(Y) * Size.DestRow;
    for (int X = 0; X < Size.Width; ++X, In += 3)
      Out[X] = static_cast<std::uint8_t>(Visit(X, Y, In[2], In[1], In[0]));
  }
}

// Orders Cells (numbers of cells whose 4-bit channel values Value gives) in
// ascending value; the order among equal values decides which side of a median
// cut such cells fall on.
template <class V> void SortCells(std::uint16_t* Cells, int Count, V&& Value) {
  if (Count < 8) {
    for (int i = 1; i < Count; ++i) {
      const std::uint16_t Cell = Cells[i];
      const int Key = Value(Cell);
      int j = i;
      for (; j > 0 && Value(Cells[j - 1]) >= Key; --j)
        Cells[j] = Cells[j - 1];
      Cells[j] = Cell;
    }
    return;
  }
  const int Pivot = Value(Cells[Count / 2]);
  int i = -1;
  int j = Count;
  for (;;) {
    while (Value(Cells[++i]) < Pivot) {
    }
    while (Value(Cells[--j]) > Pivot) {
    }
    if (j <= i) break;
    std::swap(Cells[i], Cells[j]);
  }
  SortCells(Cells, i, Value);
  SortCells(Cells + i, Count - i, Value);
}

} // namespace rx::reduce
