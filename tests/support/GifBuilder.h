// Byte-level GIF fixtures written in the test: header, screen descriptor,
// colour tables, extensions, image descriptors and rasters, and a packer for
// LZW codes of explicit widths.
#pragma once

#include "platform/core/Core.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rx::test {

using Bytes = std::vector<std::uint8_t>;

// One colour of a fixture's table.
struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
};

// Packs codes of the given widths least significant bit first, as a GIF
// raster stores them.
inline Bytes PackCodes(const std::vector<std::pair<int, int>>& CodesAndWidths) {
  Bytes Out;
  std::uint32_t Bits = 0;
  int Held = 0;
  for (const auto& [Code, Width] : CodesAndWidths) {
    Bits |= static_cast<std::uint32_t>(Code) << Held;
    Held += Width;
    while (Held >= 8) {
      Out.push_back(static_cast<std::uint8_t>(Bits));
      Bits >>= 8;
      Held -= 8;
    }
  }
  if (Held > 0) Out.push_back(static_cast<std::uint8_t>(Bits));
  return Out;
}

// The simplest valid raster for a list of pixel indices: a clear code before
// every pixel keeps the codes at their initial width and the table empty.
inline Bytes UncompressedCodes(int MinCodeSize, const std::vector<int>& Indices) {
  const int Clear = 1 << MinCodeSize, Width = MinCodeSize + 1;
  std::vector<std::pair<int, int>> Codes;
  for (int Index : Indices) {
    Codes.push_back({Clear, Width});
    Codes.push_back({Index, Width});
  }
  Codes.push_back({Clear + 1, Width});
  return PackCodes(Codes);
}

// Indices compressed as a GIF encoder would: a clear code first unless
// LeadingClear is false (the first code then starts the table as a clear code
// would), a clear code whenever the table is full, and the end code. Code
// widths grow as the decoder's table does, one entry behind the encoder's.
inline Bytes LzwCodes(int MinCodeSize, const std::vector<int>& Indices, bool LeadingClear = true) {
  const int Clear = 1 << MinCodeSize, End = Clear + 1;
  std::vector<std::pair<int, int>> Codes;
  std::map<std::pair<int, int>, int> Table;
  int Width = MinCodeSize + 1, NextFree = Clear + 2, DecoderNext = NextFree;
  bool FirstOfTable = true;
  const auto Put = [&](int Code) {
    Codes.push_back({Code, Width});
    if (Code == Clear) {
      Width = MinCodeSize + 1;
      NextFree = DecoderNext = Clear + 2;
      Table.clear();
      FirstOfTable = true;
    } else if (FirstOfTable) {
      FirstOfTable = false;
    } else if (DecoderNext < 4096 && ++DecoderNext >= 1 << Width && Width < 12) {
      ++Width;
    }
  };
  if (LeadingClear) Put(Clear);
  int String = -1;
  for (const int Index : Indices) {
    if (String < 0) {
      String = Index;
      continue;
    }
    if (const auto Known = Table.find({String, Index}); Known != Table.end()) {
      String = Known->second;
      continue;
    }
    Put(String);
    if (NextFree < 4096) Table[{String, Index}] = NextFree++;
    if (NextFree == 4096) Put(Clear);
    String = Index;
  }
  if (String >= 0) Put(String);
  Put(End);
  return PackCodes(Codes);
}

// Splits Data into sub-blocks of at most BlockSize bytes, with the terminator
// unless told otherwise.
inline Bytes SubBlocks(const Bytes& Data, int BlockSize = 255, bool Terminate = true) {
  Bytes Out;
  for (std::size_t At = 0; At < Data.size(); At += static_cast<std::size_t>(BlockSize)) {
    const std::size_t N =
        std::min<std::size_t>(static_cast<std::size_t>(BlockSize), Data.size() - At);
    Out.push_back(static_cast<std::uint8_t>(N));
    Out.insert(Out.end(), Data.begin() + static_cast<long>(At),
               Data.begin() + static_cast<long>(At + N));
  }
  if (Terminate) Out.push_back(0);
  return Out;
}

class GifBuilder {
public:
  // The signature is the vector's first contents rather than an insert into
  // an empty vector, which GCC 12 at -O3 takes for an overflow.
  explicit GifBuilder(const std::string& Signature = "GIF89a")
      : FBytes(Signature.begin(), Signature.end()) {}

  // The logical screen descriptor with an optional global table (its size
  // rounded up to a power of two with black entries).
  GifBuilder& Screen(int Width, int Height, const std::vector<Rgb>& Table = {}, int Background = 0,
                     int Aspect = 0) {
    Word(Width).Word(Height);
    Byte(Table.empty() ? 0x70 : 0xF0 | DepthBits(Table));
    Byte(Background).Byte(Aspect);
    return ColorTable(Table);
  }

  GifBuilder& GraphicControl(int Packed, int Delay, int TransparentIndex) {
    Byte(0x21).Byte(0xF9).Byte(4).Byte(Packed).Word(Delay).Byte(TransparentIndex).Byte(0);
    return *this;
  }
  GifBuilder& Comment(const std::vector<std::string>& Blocks) {
    Byte(0x21).Byte(0xFE);
    return Strings(Blocks);
  }
  // Identifier and authentication code: 11 characters.
  GifBuilder& Application(const std::string& Identifier, const std::vector<std::string>& Blocks) {
    Byte(0x21).Byte(0xFF).Byte(11).Text(Identifier.substr(0, 11));
    return Strings(Blocks);
  }
  GifBuilder& Loop(int Count) {
    std::string Block(1, '\x01');
    Block += static_cast<char>(Count & 0xFF);
    Block += static_cast<char>((Count >> 8) & 0xFF);
    return Application("NETSCAPE2.0", {Block});
  }
  GifBuilder& PlainText(const std::vector<std::string>& Blocks) {
    Byte(0x21).Byte(0x01).Byte(12);
    for (int I = 0; I < 12; ++I)
      Byte(0);
    return Strings(Blocks);
  }

  // An extension under any label, with only data sub-blocks.
  GifBuilder& Extension(int Label, const std::vector<std::string>& Blocks) {
    Byte(0x21).Byte(Label);
    return Strings(Blocks);
  }

  // An image descriptor, its local table when one is given, and the raster:
  // the minimum code size byte followed by Codes in sub-blocks.
  GifBuilder& Image(int Left, int Top, int Width, int Height, int MinCodeSize, const Bytes& Codes,
                    const std::vector<Rgb>& LocalTable = {}, bool Interlaced = false) {
    Byte(0x2C).Word(Left).Word(Top).Word(Width).Word(Height);
    Byte((LocalTable.empty() ? 0 : 0x80 | DepthBits(LocalTable)) | (Interlaced ? 0x40 : 0));
    ColorTable(LocalTable);
    Byte(MinCodeSize);
    return Raw(SubBlocks(Codes));
  }
  // A frame of the given indices, encoded without compression.
  GifBuilder& Frame(int Width, int Height, int MinCodeSize, const std::vector<int>& Indices,
                    const std::vector<Rgb>& LocalTable = {}) {
    return Image(0, 0, Width, Height, MinCodeSize, UncompressedCodes(MinCodeSize, Indices),
                 LocalTable);
  }
  GifBuilder& Trailer() { return Byte(0x3B); }

  GifBuilder& Byte(int Value) {
    FBytes.push_back(static_cast<std::uint8_t>(Value));
    return *this;
  }
  GifBuilder& Word(int Value) { return Byte(Value & 0xFF).Byte((Value >> 8) & 0xFF); }
  GifBuilder& Text(const std::string& Value) {
    FBytes.insert(FBytes.end(), Value.begin(), Value.end());
    return *this;
  }
  GifBuilder& Raw(const Bytes& Value) {
    FBytes.insert(FBytes.end(), Value.begin(), Value.end());
    return *this;
  }

  const Bytes& Data() const { return FBytes; }
  std::string String() const { return std::string(FBytes.begin(), FBytes.end()); }
  // The bytes in a memory stream positioned at 0.
  void WriteTo(TMemoryStream& Stream) const {
    Stream.WriteBuffer(FBytes.data(), static_cast<std::int64_t>(FBytes.size()));
    Stream.SetPosition(0);
  }

private:
  static int DepthBits(const std::vector<Rgb>& Table) {
    int Depth = 1;
    while ((1u << Depth) < Table.size())
      ++Depth;
    return Depth - 1;
  }
  GifBuilder& ColorTable(const std::vector<Rgb>& Table) {
    if (Table.empty()) return *this;
    const std::size_t Size = std::size_t{1} << (DepthBits(Table) + 1);
    for (std::size_t I = 0; I < Size; ++I) {
      const Rgb C = I < Table.size() ? Table[I] : Rgb{};
      Byte(C.R).Byte(C.G).Byte(C.B);
    }
    return *this;
  }
  GifBuilder& Strings(const std::vector<std::string>& Blocks) {
    for (const auto& Block : Blocks)
      Byte(static_cast<int>(Block.size())).Text(Block);
    return Byte(0);
  }

  Bytes FBytes;
};

} // namespace rx::test
