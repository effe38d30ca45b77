// The LZW encoder: compresses the colour indices of a 1-, 4- or 8-bit bitmap
// into a GIF raster.
#include "gif/lzw_encoder_internal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace rx {

namespace {

constexpr int HighestCode = 4094;
constexpr std::size_t BlockSize = 255;

// Codes enter the byte stream least significant bit first, through a 64-bit
// bit buffer, and leave it one sub-block of 255 bytes at a time.
class CodePacker {
public:
  explicit CodePacker(TStream& Destination) : FDestination(Destination) {}

  int Width = 0;

  void PackCode(unsigned Code) {
    FBits |= std::uint64_t{Code} << FHeld;
    FHeld += Width;
    // At most 12 bits come in at a time, so the buffer never holds more than 43.
    if (FHeld >= 32) Spill(4);
  }

  void FlushPacked() {
    Spill((FHeld + 7) / 8);
    if (FCount > 0) WriteBlock();
    const std::uint8_t Terminator = 0;
    FDestination.WriteBuffer(&Terminator, 1);
  }

private:
  // Moves Count whole bytes (those not whole are zero-padded) into the block.
  void Spill(int Count) {
    for (int I = 0; I < Count; ++I) {
      FBlock[1 + FCount++] = static_cast<std::uint8_t>(FBits);
      FBits >>= 8;
      if (FCount == BlockSize) WriteBlock();
    }
    FHeld = std::max(FHeld - 8 * Count, 0);
  }

  // The length byte and the data go out in one write.
  void WriteBlock() {
    FBlock[0] = static_cast<std::uint8_t>(FCount);
    FDestination.WriteBuffer(FBlock, static_cast<std::int64_t>(FCount + 1));
    FCount = 0;
  }

  TStream& FDestination;
  std::uint64_t FBits = 0;
  int FHeld = 0;
  std::size_t FCount = 0;
  std::uint8_t FBlock[1 + BlockSize] = {};
};

// The strings of the current table: open addressing over 8192 slots, each
// holding a string's key (prefix code << 8 | last pixel, 20 bits) above its
// own code (12 bits). At most 4094 strings, so the table stays under half full.
class StringTable {
public:
  StringTable() { Clear(); }

  void Clear() { std::fill(std::begin(FSlots), std::end(FSlots), Empty); }

  // The code of the string Key, or -1 with Slot where it would go.
  int Find(std::uint32_t Key, unsigned& Slot) const {
    Slot = (Key * 0x9E3779B1u) >> (32 - SlotBits);
    for (;;) {
      const std::uint32_t Entry = FSlots[Slot];
      if (Entry == Empty) return -1;
      if (Entry >> 12 == Key) return static_cast<int>(Entry & 0xFFF);
      Slot = (Slot + 1) & (SlotCount - 1);
    }
  }

  void Add(unsigned Slot, std::uint32_t Key, int Code) {
    FSlots[Slot] = Key << 12 | static_cast<std::uint32_t>(Code);
  }

private:
  static constexpr int SlotBits = 13;
  static constexpr unsigned SlotCount = 1u << SlotBits;
  // No string has prefix 4095, so no entry looks like this.
  static constexpr std::uint32_t Empty = 0xFFFFFFFF;
  std::uint32_t FSlots[SlotCount];
};

// The indices of a row of the given depth, one byte each: the row itself at 8
// bits, else unpacked into Unpacked.
const std::uint8_t* RowIndices(const std::uint8_t* Row, int Width, int Bits,
                               std::uint8_t* Unpacked) {
  switch (Bits) {
  case 8:
    return Row;
  case 4:
    for (int X = 0; X < Width; ++X)
      Unpacked[X] = static_cast<std::uint8_t>((X & 1) ? (Row[X / 2] & 0x0F) : (Row[X / 2] >> 4));
    return Unpacked;
  default:
    for (int X = 0; X < Width; ++X)
      Unpacked[X] = static_cast<std::uint8_t>((Row[X / 8] >> (7 - (X % 8))) & 1);
    return Unpacked;
  }
}

} // namespace

void EncodeRaster(TStream& Destination, const BITMAPINFOHEADER& Header, const std::uint8_t* Bits,
                  const TEncodeProgress& Progress) {
  const int BitCount = Header.biBitCount;
  const int Width = Header.biWidth;
  const int Height = Header.biHeight;
  const std::int64_t Stride = BytesPerScanline(Width, BitCount);

  const std::uint8_t MinCodeSize = static_cast<std::uint8_t>(BitCount == 1 ? 2 : BitCount);
  const int Clear = 1 << MinCodeSize;
  const int End = Clear + 1;

  const auto Table = std::make_unique<StringTable>();
  CodePacker Packer(Destination);
  std::vector<std::uint8_t> Unpacked(BitCount == 8 ? 0 : static_cast<std::size_t>(Width));

  Destination.WriteBuffer(&MinCodeSize, 1);
  int Next = End;
  Packer.Width = MinCodeSize + 1;
  int Capacity = 1 << (MinCodeSize + 1);
  // The code of the string so far; Started is false while there is none.
  unsigned Prefix = 0;
  bool Started = false;

  auto Report = [&](TProgressStage Stage, std::uint8_t Percent, const std::string& Message) {
    if (Progress) Progress(Stage, Percent, Message);
  };

  try {
    Packer.PackCode(static_cast<unsigned>(Clear));
    Report(TProgressStage::psStarting, 0, {});
    for (int Y = 0; Y < Height; ++Y) {
      const std::uint8_t* Row =
          RowIndices(Bits + (Height - 1 - Y) * Stride, Width, BitCount, Unpacked.data());
      int X = 0;
      if (!Started && Width > 0) {
        Prefix = Row[X++];
        Started = true;
      }
      for (; X < Width; ++X) {
        const unsigned Pixel = Row[X];
        const std::uint32_t Key = Prefix << 8 | Pixel;
        unsigned Slot;
        const int Known = Table->Find(Key, Slot);
        if (Known >= 0) {
          Prefix = static_cast<unsigned>(Known);
          continue;
        }
        Packer.PackCode(Prefix);
        Table->Add(Slot, Key, ++Next);
        Prefix = Pixel;
        if (Next >= Capacity) {
          Capacity *= 2;
          ++Packer.Width;
        } else if (Next >= HighestCode) {
          // The table is full: the pending one-pixel string, then a fresh
          // table, and the following pixel starts a new string.
          Packer.PackCode(Prefix);
          Packer.PackCode(static_cast<unsigned>(Clear));
          Next = End;
          Packer.Width = MinCodeSize + 1;
          Capacity = 1 << (MinCodeSize + 1);
          Table->Clear();
          if (X + 1 < Width)
            Prefix = Row[++X];
          else
            Started = false;
        }
      }
      Report(TProgressStage::psRunning,
             static_cast<std::uint8_t>(static_cast<double>(Y + 1) * 100.0 / Height), {});
    }
    // A table reset on the very last pixel has already written its string.
    if (Started) Packer.PackCode(Prefix);
    Packer.PackCode(static_cast<unsigned>(End));
    Packer.FlushPacked();
  } catch (const std::exception& Error) {
    Report(TProgressStage::psEnding, 0, Error.what());
    throw;
  }
  Report(TProgressStage::psEnding, 100, {});
}

} // namespace rx
