// The code data of a raster as the LZW decoder reads it (the core's own).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace rx::gif {

// The data bytes of a raster's sub-blocks, gathered into a small window a
// stretch at a time, so that codes are read eight bytes at a time with no
// block end to look for and without a copy of the whole raster's data (a
// fresh mapping for every large frame). It also answers where a reader that
// took in one sub-block at a time, only when the bits held ran short, would
// stand in the stream: the stream position and progress report that, and a
// cut-off sub-block raises only once its codes are needed.
class TCodeData {
public:
  // Room behind the data for word reads that start up to 7 bytes past its end.
  static constexpr std::int64_t Padding = 16;
  static constexpr std::int64_t WindowSize = 4096;
  // Bytes that the buffer handed to the constructor must hold.
  static constexpr std::int64_t BufferSize = WindowSize + Padding;

  // The sub-blocks from Start + 1 (after the minimum code size byte) to the
  // end of the stream, or to a sub-block that the stream cuts off. A stream
  // still arriving (not Complete) holds the sub-blocks that have arrived
  // whole; Extend takes in those that arrive later.
  TCodeData(const std::uint8_t* Stream, std::int64_t Size, std::int64_t Start, std::uint8_t* Buffer,
            bool Complete = true)
      : FStream(Stream), FFirst(std::min(Start + 1, Size)), FSize(Size), FBuffer(Buffer),
        FGatherAt(FFirst), FBlockEnd(FFirst), FScanAt(FFirst), FComplete(Complete) {
    CountBlocks();
    Slide(FBuffer);
  }

  // The same stream, now Size bytes long, wherever it lies now.
  void Extend(const std::uint8_t* Stream, std::int64_t Size) {
    FStream = Stream;
    FSize = Size;
    CountBlocks();
  }

  // All data bytes, across windows.
  std::int64_t Count() const { return FCount; }
  // Whether a sub-block runs past the end of the stream after the data.
  bool CutOff() const { return FCutOff; }
  // Whether the data may still grow.
  bool Growing() const { return !FComplete; }

  // The window: its bytes, and the last place a word read may start at
  // without running past them (null when it holds fewer than 8).
  const std::uint8_t* Window() const { return FBuffer; }
  const std::uint8_t* LastWordStart() const {
    return FWindowCount >= 8 ? FBuffer + FWindowCount - 8 : nullptr;
  }
  // Data bytes before In, a place in the window.
  std::int64_t Offset(const std::uint8_t* In) const { return FWindowStart + (In - FBuffer); }
  // Just past the window's data bytes, where its padding begins.
  const std::uint8_t* WindowEnd() const { return FBuffer + FWindowCount; }
  bool MoreToGather() const { return FWindowStart + FWindowCount < FCount; }

  // Refills the window from In (the next byte to take in, at most a word
  // from the window's end) with the bytes from there on; where In now is.
  // The last window's bytes are followed by Padding zero bytes.
  const std::uint8_t* Slide(const std::uint8_t* In) {
    const std::int64_t Keep = std::max<std::int64_t>(FBuffer + FWindowCount - In, 0);
    FWindowStart += In - FBuffer;
    std::memmove(FBuffer, In, static_cast<std::size_t>(Keep));
    std::int64_t Filled = Keep;
    while (Filled < WindowSize && FWindowStart + Filled < FCount) {
      if (FBlockLeft == 0) {
        // Empty sub-blocks add nothing; complete ones follow, as the count says.
        FBlockLeft = FStream[FGatherAt++];
        continue;
      }
      const std::int64_t N = std::min<std::int64_t>(FBlockLeft, WindowSize - Filled);
      std::memcpy(FBuffer + Filled, FStream + FGatherAt, static_cast<std::size_t>(N));
      Filled += N;
      FGatherAt += N;
      FBlockLeft -= static_cast<int>(N);
    }
    FWindowCount = Filled;
    std::memset(FBuffer + Filled, 0, Padding);
    return FBuffer;
  }

  // Where the stream stands once Bits bits of the data have been read, or
  // once the reader has run out: just after the last sub-block taken in.
  // Found by walking the block lengths on from the previous answer, as the
  // bits read only grow.
  std::int64_t PositionAfter(std::int64_t Bits, bool RanOut) {
    if (RanOut) return FSize;
    if (Bits <= 0) return FFirst;
    const std::int64_t LastByte = (Bits - 1) / 8;
    if (LastByte < FBlockDataStart) {
      FBlockDataStart = FBlockDataEnd = 0;
      FBlockEnd = FFirst;
    }
    while (FBlockDataEnd <= LastByte) {
      if (FBlockEnd >= FSize) return FSize;
      FBlockDataStart = FBlockDataEnd;
      const int Length = FStream[FBlockEnd];
      FBlockDataEnd += Length;
      FBlockEnd += 1 + Length;
    }
    return FBlockEnd;
  }

private:
  // Counts the sub-blocks from FScanAt on, up to the end of the stream; one
  // cut off there is damage once the stream is complete, and otherwise still
  // arriving.
  void CountBlocks() {
    while (FScanAt < FSize) {
      const int Length = FStream[FScanAt];
      if (Length > FSize - FScanAt - 1) {
        FCutOff = FComplete;
        return;
      }
      FCount += Length;
      FScanAt += 1 + Length;
    }
  }

  const std::uint8_t* FStream;
  std::int64_t FFirst;
  std::int64_t FSize;
  std::uint8_t* FBuffer;
  std::int64_t FCount = 0;
  bool FCutOff = false;
  // The window holds the data bytes from FWindowStart on, FWindowCount of
  // them; gathering goes on at FGatherAt in the stream, FBlockLeft bytes
  // before the end of the sub-block there.
  std::int64_t FWindowStart = 0;
  std::int64_t FWindowCount = 0;
  std::int64_t FGatherAt;
  int FBlockLeft = 0;
  // The block that the last answer found: where its bytes start and end in
  // the gathered data, and where it ends in the stream.
  std::int64_t FBlockDataStart = 0;
  std::int64_t FBlockDataEnd = 0;
  std::int64_t FBlockEnd;
  // Where counting the sub-blocks goes on.
  std::int64_t FScanAt;
  bool FComplete;
};

} // namespace rx::gif
