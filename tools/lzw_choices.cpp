// LZW with a choice of index per pixel and a table kept when full.
#include "tools/LzwChoices.h"

#include <algorithm>
#include <array>
#include <memory>

namespace rx::tools {
namespace {

// As the codec's encoder: the last code given to a string, one below the
// 12-bit limit, which every decoder reads alike.
constexpr int HighestCode = 4094;
// Pixels over which the output rate is measured once the table is full.
constexpr int Window = 2048;

class TPacker {
public:
  explicit TPacker(std::vector<std::uint8_t>& Out) : FOut(Out) {}
  int Width = 0;
  std::int64_t Bits = 0; // written so far

  void Put(unsigned Code) {
    FBits |= std::uint64_t{Code} << FHeld;
    FHeld += Width;
    Bits += Width;
    while (FHeld >= 8) {
      Byte(static_cast<std::uint8_t>(FBits));
      FBits >>= 8;
      FHeld -= 8;
    }
  }
  void Finish() {
    if (FHeld > 0) Byte(static_cast<std::uint8_t>(FBits));
    if (FCount > 0) Flush();
    FOut.push_back(0);
  }

private:
  void Byte(std::uint8_t B) {
    FBlock[FCount++] = B;
    if (FCount == 255) Flush();
  }
  void Flush() {
    FOut.push_back(static_cast<std::uint8_t>(FCount));
    FOut.insert(FOut.end(), FBlock.begin(), FBlock.begin() + static_cast<std::ptrdiff_t>(FCount));
    FCount = 0;
  }
  std::vector<std::uint8_t>& FOut;
  std::uint64_t FBits = 0;
  int FHeld = 0;
  std::size_t FCount = 0;
  std::array<std::uint8_t, 255> FBlock{};
};

// Strings by (prefix code, pixel), open addressing; never more than half full.
class TStrings {
public:
  TStrings() { Clear(); }
  void Clear() { FSlots.fill(Empty); }
  int Find(std::uint32_t Key) const {
    for (unsigned Slot = Hash(Key);; Slot = (Slot + 1) & (Count - 1)) {
      if (FSlots[Slot] == Empty) return -1;
      if (FSlots[Slot] >> 12 == Key) return static_cast<int>(FSlots[Slot] & 0xFFF);
    }
  }
  void Add(std::uint32_t Key, int Code) {
    unsigned Slot = Hash(Key);
    while (FSlots[Slot] != Empty)
      Slot = (Slot + 1) & (Count - 1);
    FSlots[Slot] = Key << 12 | static_cast<std::uint32_t>(Code);
  }

private:
  static constexpr unsigned Count = 8192;
  static constexpr std::uint32_t Empty = 0xFFFFFFFF;
  static unsigned Hash(std::uint32_t Key) { return (Key * 0x9E3779B1u) >> 19; }
  std::array<std::uint32_t, Count> FSlots;
};

} // namespace

std::vector<std::uint8_t> EncodeChoices(int Width, int Height, int CodeSize,
                                        const std::vector<std::uint8_t>& Primary,
                                        const std::vector<int>& Alternative, TTableFull Policy,
                                        std::vector<std::uint8_t>* Chosen, int KeepFor,
                                        bool* Filled, int Lookahead) {
  const int MinCodeSize = std::clamp(CodeSize, 2, 8);
  const unsigned Clear = 1u << MinCodeSize, End = Clear + 1;
  const std::size_t Pixels = static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height);
  std::vector<std::uint8_t> Out{static_cast<std::uint8_t>(MinCodeSize)};
  if (Chosen) Chosen->assign(Pixels, 0);
  if (Filled) *Filled = false;
  TPacker Packer(Out);
  const auto Strings = std::make_unique<TStrings>();
  int Next = static_cast<int>(End);
  int Capacity = 1 << (MinCodeSize + 1);
  Packer.Width = MinCodeSize + 1;
  const auto Reset = [&] {
    Packer.Put(Clear);
    Strings->Clear();
    Next = static_cast<int>(End);
    Capacity = 1 << (MinCodeSize + 1);
    Packer.Width = MinCodeSize + 1;
  };
  Packer.Put(Clear);

  // Output rate (bits per pixel) of the last whole window, and of the window
  // before the table filled.
  std::int64_t WindowStartBits = 0;
  std::size_t WindowStart = 0;
  double Before = 0;
  bool Full = false;
  std::size_t FullSince = 0;

  if (Alternative.empty() && Lookahead > 0) {
    if (Chosen) Chosen->assign(Primary.begin(), Primary.end());
    // The longest string of the table from At: its length, and in Codes the
    // code of each of its beginnings.
    std::vector<unsigned> Codes;
    const auto Longest = [&](std::size_t At, std::vector<unsigned>* Path) {
      unsigned Code = Primary[At];
      std::size_t N = 1;
      if (Path) Path->assign(1, Code);
      for (; At + N < Pixels; ++N) {
        const int Known = Strings->Find(Code << 8 | Primary[At + N]);
        if (Known < 0) break;
        Code = static_cast<unsigned>(Known);
        if (Path) Path->push_back(Code);
      }
      return N;
    };
    const auto Lead = static_cast<std::size_t>(Lookahead);
    for (std::size_t At = 0; At < Pixels;) {
      // The beginning of the longest string after which the next string
      // reaches furthest; the longest itself on a tie.
      const std::size_t Length = Longest(At, &Codes);
      std::size_t Take = Length;
      if (At + Length < Pixels) {
        std::size_t Furthest = Length + Longest(At + Length, nullptr);
        for (std::size_t K = Length - 1; K >= 1 && K + Lead >= Length; --K) {
          const std::size_t Reached = K + Longest(At + K, nullptr);
          if (Reached > Furthest) Furthest = Reached, Take = K;
        }
      }
      Packer.Put(Codes[Take - 1]);
      At += Take;
      if (At >= Pixels) break;
      if (Next < HighestCode) {
        Strings->Add(Codes[Take - 1] << 8 | Primary[At], ++Next);
        if (Next >= Capacity && Capacity < 4096) {
          Capacity *= 2;
          ++Packer.Width;
        }
        if (Next >= HighestCode) {
          if (Filled) *Filled = true;
          Full = true;
          FullSince = At;
        }
      }
      if (Policy == TTableFull::Clear) {
        if (Full && At - FullSince >= static_cast<std::size_t>(KeepFor)) {
          Reset();
          Full = false;
        }
      } else if (At - WindowStart >= Window) {
        const double Rate = static_cast<double>(Packer.Bits - WindowStartBits) /
                            static_cast<double>(At - WindowStart);
        if (Full && Rate > Before * 1.05) {
          Reset();
          Full = false;
        }
        if (!Full) Before = Rate;
        WindowStart = At;
        WindowStartBits = Packer.Bits;
      }
    }
    Packer.Put(End);
    Packer.Finish();
    return Out;
  }

  // How many pixels from At on the current table would add to the string
  // Code, taking each pixel's first value that continues it.
  const auto Reach = [&](unsigned Code, std::size_t At) {
    std::size_t N = 0;
    for (; At + N < Pixels && N < 256; ++N) {
      const int A = Primary[At + N];
      const int B = Alternative.empty() ? -1 : Alternative[At + N];
      int Known = Strings->Find(Code << 8 | static_cast<unsigned>(A));
      if (Known < 0 && B >= 0) Known = Strings->Find(Code << 8 | static_cast<unsigned>(B));
      if (Known < 0) break;
      Code = static_cast<unsigned>(Known);
    }
    return N;
  };

  unsigned Prefix = 0;
  bool Started = false;
  for (std::size_t I = 0; I < Pixels; ++I) {
    const int A = Primary[I];
    const int B = Alternative.empty() ? -1 : Alternative[I];
    // A new string: the value whose string the following pixels continue
    // further; the alternative on a tie, since its runs are what make it pay.
    const auto Start = [&] {
      return B >= 0 && Reach(static_cast<unsigned>(B), I + 1) >=
                           Reach(static_cast<unsigned>(A), I + 1)
                 ? B
                 : A;
    };
    if (!Started) {
      Prefix = static_cast<unsigned>(Start());
      if (Chosen) (*Chosen)[I] = static_cast<std::uint8_t>(Prefix);
      Started = true;
      continue;
    }
    const int KnownA = Strings->Find(Prefix << 8 | static_cast<unsigned>(A));
    const int KnownB = B >= 0 ? Strings->Find(Prefix << 8 | static_cast<unsigned>(B)) : -1;
    if (KnownA >= 0 || KnownB >= 0) {
      const bool TakeA =
          KnownB < 0 || (KnownA >= 0 && Reach(static_cast<unsigned>(KnownA), I + 1) >
                                            Reach(static_cast<unsigned>(KnownB), I + 1));
      Prefix = static_cast<unsigned>(TakeA ? KnownA : KnownB);
      if (Chosen) (*Chosen)[I] = static_cast<std::uint8_t>(TakeA ? A : B);
      continue;
    }
    const int Pixel = Start();
    if (Chosen) (*Chosen)[I] = static_cast<std::uint8_t>(Pixel);
    Packer.Put(Prefix);
    if (Next < HighestCode) {
      Strings->Add(Prefix << 8 | static_cast<unsigned>(Pixel), ++Next);
      if (Next >= Capacity && Capacity < 4096) {
        Capacity *= 2;
        ++Packer.Width;
      }
      Prefix = static_cast<unsigned>(Pixel);
      if (Next >= HighestCode) {
        if (Filled) *Filled = true;
        if (Policy == TTableFull::Clear && KeepFor <= 0) {
          Packer.Put(Prefix);
          Reset();
          Started = false;
        } else {
          Full = true;
          FullSince = I;
        }
      }
    } else {
      Prefix = static_cast<unsigned>(Pixel);
    }
    if (Policy == TTableFull::Clear) {
      if (Full && I - FullSince >= static_cast<std::size_t>(KeepFor)) {
        Packer.Put(Prefix);
        Reset();
        Started = false;
        Full = false;
      }
    } else if (I - WindowStart >= Window) {
      // Every window: once full, a table whose strings match worse than
      // before it filled gives way to a fresh one.
      const double Rate =
          static_cast<double>(Packer.Bits - WindowStartBits) / static_cast<double>(I - WindowStart);
      if (Full && Rate > Before * 1.05) {
        Packer.Put(Prefix);
        Reset();
        Started = false;
        Full = false;
      }
      if (!Full) Before = Rate;
      WindowStart = I;
      WindowStartBits = Packer.Bits;
    }
  }
  if (Started) Packer.Put(Prefix);
  Packer.Put(End);
  Packer.Finish();
  return Out;
}

} // namespace rx::tools
