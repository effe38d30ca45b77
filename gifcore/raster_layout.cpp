// The rows of a decoded frame: the interlaced row order, and the indices in
// decoding order laid into bottom-up padded bitmap rows or top-down rows.
#include "gifcore/raster_layout_internal.h"

#include "gifcore/core_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace rx::gif {

// Y and Pass must carry over from the previous call, as each step size depends on the pass. With
// Height 5 the rows come as 0, 4, 2, 1, 3, and the next call returns 5, which ends the frame.
int NextInterlacedRow(int Y, int Height, int& Pass) {
  static constexpr int Step[4] = {8, 8, 4, 2};
  if (Pass <= 3) Y += Step[Pass];
  if (Y < Height) return Y;
  if (Pass == 0) {
    Pass = 1;
    if (Height > 4) return 4;
  }
  if (Pass == 1) {
    Pass = 2;
    if (Height > 2) return 2;
  }
  if (Pass == 2) {
    Pass = 3;
    // No height test is needed here: for Height 1 the result 1 already means the frame is full.
    return 1;
  }
  return Y;
}

// Top-down rows hold one byte per pixel without padding, whatever BitCount says.
RXGIF_DECODE_PATH std::int64_t RowBytes(const TRasterLayout& Layout) {
  return Layout.TopDown ? Layout.Width : PaddedRowBytes(Layout.Width, Layout.BitCount);
}

void PlaceRows(const std::uint8_t* Indices, std::int64_t Count, const TRasterLayout& Layout,
               std::uint8_t* Rows) {
  const int Width = Layout.Width, Height = Layout.Height, BitCount = Layout.BitCount;
  const bool Interlaced = Layout.Interlaced;
  if (Width <= 0 || Height <= 0) return;
  const std::int64_t Stride = RowBytes(Layout);
  int Pass = 0;
  for (int Y = 0; Count > 0 && Y < Height;
       Y = Interlaced ? NextInterlacedRow(Y, Height, Pass) : Y + 1) {
    // The last row may be partial: with Width 10 and Count 25 the runs are 10, 10 and 5.
    const int Run = static_cast<int>(std::min<std::int64_t>(Count, Width));
    std::uint8_t* Row = Rows + (Layout.TopDown ? Y : Height - 1 - Y) * Stride;
    switch (BitCount) {
    case 8:
      std::memcpy(Row, Indices, static_cast<std::size_t>(Run));
      break;
    case 4:
      for (int X = 0; X < Run; ++X) {
        const auto Index = static_cast<std::uint8_t>(Indices[X] & 0x0F);
        // The even pixel assigns the whole byte, so old contents vanish before the odd pixel is
        // merged in: indices 3 and 10 give 0x30, then 0x3A.
        Row[X >> 1] = (X & 1) ? static_cast<std::uint8_t>(Row[X >> 1] | Index)
                              : static_cast<std::uint8_t>(Index << 4);
      }
      break;
    case 1:
      for (int X = 0; X < Run; ++X) {
        const int Bit = Indices[X] & 1;
        // The leftmost pixel takes the top bit, so X = 10 lands in byte 1 at bit 5.
        Row[X >> 3] = (X & 7) ? static_cast<std::uint8_t>(Row[X >> 3] | Bit << (7 - (X & 7)))
                              : static_cast<std::uint8_t>(Bit << 7);
      }
      break;
    default:
      return; // other depths have no rows to store into
    }
    Indices += Run;
    Count -= Run;
  }
}

// Rows must have room for Height times the stride, not just for the indices, because the rows are
// spread out within it.
RXGIF_DECODE_PATH void LayOutInPlace(std::uint8_t* Rows, std::int64_t Count,
                                     const TRasterLayout& Layout) {
  const int Width = Layout.Width, Height = Layout.Height;
  const bool Interlaced = Layout.Interlaced;
  if (Width <= 0 || Height <= 0) return;
  const std::int64_t Total = std::int64_t{Width} * Height;
  const std::int64_t Stride = RowBytes(Layout);
  const auto Used = static_cast<std::size_t>(Width);
  const auto Pad = static_cast<std::size_t>(Stride - Width);
  Count = std::clamp<std::int64_t>(Count, 0, Total);
  // Cleared while the indices are still packed, since Count is an offset only in that form.
  std::memset(Rows + Count, 0, static_cast<std::size_t>(Total - Count));
  // Spread to the padded stride, last row first, as each row moves up.
  if (Pad)
    for (std::int64_t K = Height - 1; K >= 0; --K) {
      // With Width 5 and Stride 8, row 1 moves from bytes 5-9 to 8-12. That overlaps itself, hence
      // memmove, and would overwrite the start of row 2 at byte 10 had that not moved already.
      if (K > 0) std::memmove(Rows + K * Stride, Rows + K * Width, Used);
      std::memset(Rows + K * Stride + Width, 0, Pad);
    }
  // Slot K (the K-th row decoded) belongs in the slot of its picture row Y:
  // Y itself top-down, Height - 1 - Y bottom-up.
  const auto SlotOf = [&](int Y) { return Layout.TopDown ? Y : Height - 1 - Y; };
  const auto RowAt = [&](std::int64_t Slot) { return Rows + Slot * Stride; };
  if (!Interlaced) {
    if (Layout.TopDown) return;
    std::uint8_t Chunk[256];
    // Rows are swapped from both ends inwards, a chunk at a time; the middle row of an odd height
    // stays put.
    for (std::int64_t Top = 0, Bottom = Height - 1; Top < Bottom; ++Top, --Bottom)
      for (std::int64_t X = 0; X < Stride; X += static_cast<std::int64_t>(sizeof Chunk)) {
        const auto N = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(sizeof Chunk), Stride - X));
        std::memcpy(Chunk, RowAt(Top) + X, N);
        std::memcpy(RowAt(Top) + X, RowAt(Bottom) + X, N);
        std::memcpy(RowAt(Bottom) + X, Chunk, N);
      }
    return;
  }
  // The slot whose row each slot receives, followed around each cycle with
  // one row held aside.
  std::vector<int> From(static_cast<std::size_t>(Height));
  int Pass = 0;
  // Height steps visit each row once, so From is a permutation. For Height 5 top-down it is 0, 3,
  // 2, 4, 1.
  for (int K = 0, Y = 0; K < Height; ++K, Y = NextInterlacedRow(Y, Height, Pass))
    From[static_cast<std::size_t>(SlotOf(Y))] = K;
  std::vector<bool> Done(static_cast<std::size_t>(Height));
  std::vector<std::uint8_t> Held(static_cast<std::size_t>(Stride));
  for (int First = 0; First < Height; ++First) {
    // Done keeps a cycle from being rotated again from another of its slots.
    if (Done[static_cast<std::size_t>(First)] || From[static_cast<std::size_t>(First)] == First)
      continue;
    std::memcpy(Held.data(), RowAt(First), Held.size());
    int Slot = First;
    for (;;) {
      Done[static_cast<std::size_t>(Slot)] = true;
      const int Source = From[static_cast<std::size_t>(Slot)];
      if (Source == First) break;
      // Slot's old row is already held or copied on, so it can be overwritten. In the example row
      // 1 is held, slot 1 takes 3, slot 3 takes 4, and slot 4 gets the held row.
      std::memcpy(RowAt(Slot), RowAt(Source), Held.size());
      Slot = Source;
    }
    std::memcpy(RowAt(Slot), Held.data(), Held.size());
  }
}

} // namespace rx::gif
