// The LZW encoder: compresses rows of colour indices into a GIF raster.
#include "gifcore/lzw_encoder_internal.h"

#include "gifcore/core_internal.h"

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

} // namespace

void EncodeLZW(TStream& Destination, int Width, int Height, int CodeSize, const TRowSource& RowAt,
               const TCodecProgress* Progress) {
  const auto MinCodeSize = static_cast<std::uint8_t>(std::clamp(CodeSize, 2, 8));
  const int Clear = 1 << MinCodeSize;
  const int End = Clear + 1;

  const auto Table = std::make_unique<StringTable>();
  CodePacker Packer(Destination);

  Destination.WriteBuffer(&MinCodeSize, 1);
  int Next = End;
  Packer.Width = MinCodeSize + 1;
  int Capacity = 1 << (MinCodeSize + 1);
  // The code of the string so far; Started is false while there is none.
  unsigned Prefix = 0;
  bool Started = false;

  auto Report = [&](TCodecStage Stage, int Percent, const std::string& Message) {
    if (Progress) (*Progress)(Stage, Percent, Message);
  };

  try {
    Packer.PackCode(static_cast<unsigned>(Clear));
    Report(TCodecStage::csStarting, 0, {});
    for (int Y = 0; Y < Height; ++Y) {
      const std::uint8_t* Row = RowAt(Y);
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
      Report(TCodecStage::csRunning, static_cast<int>(static_cast<double>(Y + 1) * 100.0 / Height),
             {});
    }
    // A table reset on the very last pixel has already written its string.
    if (Started) Packer.PackCode(Prefix);
    Packer.PackCode(static_cast<unsigned>(End));
    Packer.FlushPacked();
  } catch (const std::exception& Error) {
    Report(TCodecStage::csEnding, 0, Error.what());
    throw;
  }
  Report(TCodecStage::csEnding, 100, {});
}

} // namespace rx
