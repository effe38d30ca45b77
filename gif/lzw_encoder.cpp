// The LZW encoder: a frame's colour indices into a GIF code stream in sub-blocks.
#include "gif/lzw_encoder_internal.h"

#include <cstring>
#include <memory>
#include <vector>

namespace rx {

namespace {

// Compresses bitmap rows by greedy matching: the pending string grows pixel by pixel while the
// table knows it, and its code is written when a pixel breaks the match. EncodeRaster drives this,
// taking each row as bytes from RowIndices and finding strings through a hash table whose slots
// refer to nodes in a pool. Codes pass to CodePacker, which gathers them as bits and writes a
// sub-block whenever 255 bytes are full. Code width and code counter must advance together,
// because a decoder works out the width from the codes it has read. FlushPacked has to come last,
// as it writes the terminator.
constexpr int TableSize = 17777; // 29 x 613
constexpr int PoolSize = 4096;
// Reaching this code restarts the table. It lies below 4096, so the width never passes 12 bits.
constexpr int HighestCode = 4094;
constexpr int MaxPendingBits = 2040; // one full sub-block of 255 bytes

struct CodeNode {
  std::uint16_t Prefix;
  std::uint16_t Code;
  std::uint8_t Pixel;
};

// Codes enter the byte stream least significant bit first, one sub-block of 255
// bytes at a time.
class CodePacker {
public:
  explicit CodePacker(TStream& Destination) : FDestination(Destination) {}

  int Width = 0;

  // The code must fit in Width, as it is not masked here. Shifted by up to 7 bits, 12 bits span at
  // most three bytes: at position 9, code 5 becomes 10 in byte 1.
  void PackCode(unsigned Code) {
    const int Byte = FPosition / 8;
    const std::uint32_t Shifted = static_cast<std::uint32_t>(Code) << (FPosition % 8);
    FBuffer[Byte] |= static_cast<std::uint8_t>(Shifted);
    FBuffer[Byte + 1] = static_cast<std::uint8_t>(Shifted >> 8);
    FBuffer[Byte + 2] = static_cast<std::uint8_t>(Shifted >> 16);
    FPosition += Width;
    if (FPosition < MaxPendingBits) return;
    const std::uint8_t Full = 255;
    FDestination.WriteBuffer(&Full, 1);
    FDestination.WriteBuffer(FBuffer, 255);
    // Up to 11 bits of the last code can lie beyond byte 254; they open the next sub-block.
    FBuffer[0] = FBuffer[255];
    FBuffer[1] = FBuffer[256];
    std::memset(FBuffer + 2, 0, 255);
    FPosition -= MaxPendingBits;
  }

  void FlushPacked() {
    const int Count = (FPosition + 7) / 8;
    // A sub-block of length 0 would read as the terminator, so none is written when no bits are
    // pending.
    if (Count > 0) {
      const auto Length = static_cast<std::uint8_t>(Count);
      FDestination.WriteBuffer(&Length, 1);
      FDestination.WriteBuffer(FBuffer, Count);
    }
    const std::uint8_t Terminator = 0;
    FDestination.WriteBuffer(&Terminator, 1);
  }

private:
  TStream& FDestination;
  int FPosition = 0;
  std::uint8_t FBuffer[260] = {};
};

constexpr std::int32_t StartStringHash(int Pixel) {
  return 301 * Pixel + 903;
}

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

  // GIF allows no minimum code size below 2, so 1-bit pictures use 2, with clear code 4 and end
  // code 5.
  const std::uint8_t MinCodeSize = static_cast<std::uint8_t>(BitCount == 1 ? 2 : BitCount);
  const int Clear = 1 << MinCodeSize;
  const int End = Clear + 1;

  std::vector<CodeNode> Pool(PoolSize, CodeNode{0, 0, 0});
  std::vector<std::int16_t> Table(TableSize, -1); // code of the node a slot refers to
  CodePacker Packer(Destination);
  std::vector<std::uint8_t> Unpacked(BitCount == 8 ? 0 : static_cast<std::size_t>(Width));

  Destination.WriteBuffer(&MinCodeSize, 1);
  int Next = End;
  Packer.Width = MinCodeSize + 1;
  int Capacity = 1 << (MinCodeSize + 1);
  std::uint16_t Length = 0;
  int Prefix = 0;
  std::int32_t Hash = 0;

  auto Report = [&](TProgressStage Stage, std::uint8_t Percent, const std::string& Message) {
    if (Progress) Progress(Stage, Percent, Message);
  };

  try {
    Packer.PackCode(static_cast<unsigned>(Clear));
    Report(TProgressStage::psStarting, 0, {});
    for (int Y = 0; Y < Height; ++Y) {
      const std::uint8_t* Row =
          RowIndices(Bits + (Height - 1 - Y) * Stride, Width, BitCount, Unpacked.data());
      for (int X = 0; X < Width; ++X) {
        const int Pixel = Row[X];
        ++Length;
        if (Length == 1) {
          Prefix = Pixel;
          Hash = StartStringHash(Pixel);
          continue;
        }
        // The hash depends only on the string's pixels and their places, so the same string starts
        // probing at the same slot. Pixels 0, 1 give 903, then (1 + 2 + 4) * 903 = 6321.
        Hash = ((Pixel + Length + 4) * Hash) % TableSize;
        int Slot = Hash;
        bool Found = false;
        // Ends because the table has far more slots than there are codes, so a free one remains.
        while (Table[static_cast<std::size_t>(Slot)] >= 0) {
          const CodeNode& Node =
              Pool[static_cast<std::size_t>(Table[static_cast<std::size_t>(Slot)])];
          if (Node.Prefix == Prefix && Node.Pixel == Pixel) {
            Prefix = Node.Code;
            Found = true;
            break;
          }
          Slot = Slot + 1 == TableSize ? 0 : Slot + 1;
        }
        if (Found) continue;

        Packer.PackCode(static_cast<unsigned>(Prefix));
        ++Next;
        Pool[static_cast<std::size_t>(Next)] = {static_cast<std::uint16_t>(Prefix),
                                                static_cast<std::uint16_t>(Next),
                                                static_cast<std::uint8_t>(Pixel)};
        Table[static_cast<std::size_t>(Slot)] = static_cast<std::int16_t>(Next);
        Prefix = Pixel;
        Hash = StartStringHash(Pixel);
        Length = 1;
        // At 8 bits, codes are 9 bits wide until Next reaches 512, then 10. A decoder's next free
        // code is 512 at that same point.
        if (Next >= Capacity) {
          Capacity *= 2;
          ++Packer.Width;
        } else if (Next >= HighestCode) {
          // The table is full: the pending one-pixel string, then a fresh table.
          Packer.PackCode(static_cast<unsigned>(Prefix));
          // Still at the old width; the reset below applies to the codes after it.
          Packer.PackCode(static_cast<unsigned>(Clear));
          Length = 0;
          Next = End;
          Packer.Width = MinCodeSize + 1;
          Capacity = 1 << (MinCodeSize + 1);
          // Old nodes may stay in Pool, since no slot refers to them now.
          std::fill(Table.begin(), Table.end(), -1);
        }
      }
      Report(TProgressStage::psRunning,
             static_cast<std::uint8_t>(static_cast<double>(Y + 1) * 100.0 / Height), {});
    }
    // A table reset on the very last pixel has already written its string.
    if (Length > 0) Packer.PackCode(static_cast<unsigned>(Prefix));
    Packer.PackCode(static_cast<unsigned>(End));
    Packer.FlushPacked();
  } catch (const std::exception& Error) {
    // Bytes already written stay in Destination.
    Report(TProgressStage::psEnding, 0, Error.what());
    throw;
  }
  Report(TProgressStage::psEnding, 100, {});
}

} // namespace rx
