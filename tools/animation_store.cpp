// Reduced frames into a GIF file, each frame in the cheapest of the forms the
// format allows for it.
#include "tools/AnimationStore.h"

#include "tools/LzwChoices.h"

#include "gifcore/GIFWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace rx::tools {
namespace {

// A pixel no frame has drawn, or that a disposal cleared: the page shows through.
constexpr std::uint32_t SeeThrough = 0xFF000000;

struct TRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

// The depth of a table of Count entries: 2^Depth entries hold them.
int DepthFor(std::size_t Count) {
  int Depth = 1;
  while ((std::size_t{1} << Depth) < Count)
    ++Depth;
  return Depth;
}

std::uint32_t ColorOf(const TRGBTriple& T) {
  return static_cast<std::uint32_t>(T.Red) | static_cast<std::uint32_t>(T.Green) << 8 |
         static_cast<std::uint32_t>(T.Blue) << 16;
}

// One way to store a frame, encoded: its table (none: the global one), its
// see-through entry and its raster.
struct TEncoded {
  bool Local = false;
  std::vector<TRGBTriple> Table;
  int Key = -1;
  std::vector<std::uint8_t> Raster;
  std::vector<std::uint8_t> Chosen; // the index each pixel of the rectangle took
  // What the raster was made from, for encoding it again another way.
  int CodeSize = 2;
  std::vector<std::uint8_t> Primary;
  std::vector<int> Alternative;
  bool Filled = false; // the string table filled: when it is renewed matters
  // How the raster was encoded (see EncodeChoices).
  TTableFull Policy = TTableFull::Clear;
  int KeepFor = 0, Lookahead = 0;
  std::size_t Size() const {
    return Raster.size() + (Local ? std::size_t{3} << DepthFor(Table.size()) : 0);
  }
};

// Encodes Encoded's pixels again another way, keeping the result (and the
// way) when it is smaller.
void TryEncoding(const TRect& Rect, TEncoded& Encoded, TTableFull Policy, int KeepFor,
                 int Lookahead) {
  std::vector<std::uint8_t> Chosen;
  std::vector<std::uint8_t> Raster =
      EncodeChoices(Rect.Width, Rect.Height, Encoded.CodeSize, Encoded.Primary, Encoded.Alternative,
                    Policy, &Chosen, KeepFor, nullptr, Lookahead);
  if (Raster.size() < Encoded.Raster.size()) {
    Encoded.Raster = std::move(Raster), Encoded.Chosen = std::move(Chosen);
    Encoded.Policy = Policy, Encoded.KeepFor = KeepFor, Encoded.Lookahead = Lookahead;
  }
}

// Encodes Piece (indices into Table, -1 see-through) over Rect; pixels marked
// Optional may be see-through instead, where that encodes smaller. A frame on
// the global table uses its reserved entry for see-through pixels; a frame of
// its own colours gets a table of only the colours it uses.
std::unique_ptr<TEncoded> Encode(const TRect& Rect, std::vector<int> Piece,
                                 const std::vector<std::uint8_t>& Optional,
                                 const std::vector<TRGBTriple>& Table, bool Global, int GlobalKey,
                                 bool Lossless, int Lossy) {
  auto Result = std::make_unique<TEncoded>();
  const bool Keyed = std::find(Piece.begin(), Piece.end(), -1) != Piece.end() ||
                     std::find(Optional.begin(), Optional.end(), 1) != Optional.end();
  // The lowest entry the frame does not use is its see-through one (the
  // reserved entry, if any, is free by construction): low indices keep the
  // codes short.
  if (Global && Keyed) {
    const std::size_t Limit =
        GlobalKey >= 0 ? static_cast<std::size_t>(GlobalKey) + 1 : Table.size();
    std::array<bool, 256> Used{};
    for (const int I : Piece)
      if (I >= 0) Used[static_cast<std::size_t>(I)] = true;
    const auto Free =
        std::find(Used.begin(), Used.begin() + static_cast<std::ptrdiff_t>(Limit), false);
    GlobalKey = Free != Used.begin() + static_cast<std::ptrdiff_t>(Limit)
                    ? static_cast<int>(Free - Used.begin())
                    : -1;
  }
  if (Global && (!Keyed || GlobalKey >= 0)) {
    Result->Key = Keyed ? GlobalKey : -1;
    Result->Table = Table;
  } else {
    // Entries in order of first use, and one more for see-through pixels. With
    // all 256 in use, the least used colour gives way to its nearest neighbour.
    Result->Local = true;
    std::array<int, 256> Remap;
    Remap.fill(-1);
    std::array<std::size_t, 256> Uses{};
    for (int& I : Piece)
      if (I >= 0) {
        if (Remap[static_cast<std::size_t>(I)] < 0) {
          Remap[static_cast<std::size_t>(I)] = static_cast<int>(Result->Table.size());
          Result->Table.push_back(Table[static_cast<std::size_t>(I)]);
        }
        I = Remap[static_cast<std::size_t>(I)];
        ++Uses[static_cast<std::size_t>(I)];
      }
    if (Keyed && Result->Table.size() == 256 && Lossless) return nullptr;
    if (Keyed && Result->Table.size() == 256) {
      const auto Rare = static_cast<int>(std::min_element(Uses.begin(), Uses.end()) - Uses.begin());
      const auto Distance = [&](int J) {
        const TRGBTriple &P = Result->Table[static_cast<std::size_t>(J)],
                         &Q = Result->Table[static_cast<std::size_t>(Rare)];
        return (P.Red - Q.Red) * (P.Red - Q.Red) + (P.Green - Q.Green) * (P.Green - Q.Green) +
               (P.Blue - Q.Blue) * (P.Blue - Q.Blue);
      };
      int Nearest = Rare == 0 ? 1 : 0;
      for (int J = 0; J < 256; ++J)
        if (J != Rare && Distance(J) < Distance(Nearest)) Nearest = J;
      std::replace(Piece.begin(), Piece.end(), Rare, Nearest);
      Result->Key = Rare;
    } else if (Keyed) {
      Result->Key = static_cast<int>(Result->Table.size());
      Result->Table.push_back({});
    }
    if (Result->Table.empty()) Result->Table.push_back({});
  }
  std::vector<std::uint8_t> Primary(Piece.size());
  std::vector<int> Alternative;
  for (std::size_t I = 0; I < Piece.size(); ++I)
    Primary[I] = static_cast<std::uint8_t>(Piece[I] < 0 ? Result->Key : Piece[I]);
  // Codes as wide as the highest index the frame uses needs, whatever the
  // table's size.
  const int Highest = std::max(
      Result->Key, Primary.empty() ? 0 : *std::max_element(Primary.begin(), Primary.end()));
  const int CodeSize = DepthFor(static_cast<std::size_t>(Highest) + 1);
  if (!Optional.empty() || Lossy > 0) {
    // With Lossy, each entry's nearest other entry within Lossy (red, green
    // and blue differences added) may stand for it.
    std::array<int, 256> Near;
    Near.fill(-1);
    const std::vector<TRGBTriple>& Colors = Result->Table;
    for (std::size_t P = 0; Lossy > 0 && P < Colors.size(); ++P) {
      int Best = Lossy + 1;
      for (std::size_t Q = 0; Q < Colors.size(); ++Q) {
        const int D = std::abs(Colors[P].Red - Colors[Q].Red) +
                      std::abs(Colors[P].Green - Colors[Q].Green) +
                      std::abs(Colors[P].Blue - Colors[Q].Blue);
        if (Q != P && static_cast<int>(Q) != Result->Key && D < Best)
          Best = D, Near[P] = static_cast<int>(Q);
      }
    }
    Alternative.assign(Piece.size(), -1);
    for (std::size_t I = 0; I < Piece.size(); ++I)
      if (!Optional.empty() && Optional[I])
        Alternative[I] = Result->Key;
      else if (Piece[I] >= 0)
        Alternative[I] = Near[Primary[I]];
  }
  // A fresh table as soon as one fills: the other ways are tried on the
  // frame's cheapest form only.
  Result->Raster = EncodeChoices(Rect.Width, Rect.Height, CodeSize, Primary, Alternative,
                                 TTableFull::Clear, &Result->Chosen, 0, &Result->Filled);
  Result->CodeSize = CodeSize;
  Result->Primary = std::move(Primary);
  Result->Alternative = std::move(Alternative);
  return Result;
}

// Piece with every pixel of a run of Repeating (or see-through) pixels
// see-through, where the run is at least Least long and holds more than one
// value.
std::vector<int> MixedRunsSeeThrough(const std::vector<int>& Piece,
                                     const std::vector<std::uint8_t>& Repeating,
                                     std::size_t Least) {
  std::vector<int> Result = Piece;
  const auto InRun = [&](std::size_t I) { return Repeating[I] || Piece[I] < 0; };
  for (std::size_t I = 0; I < Piece.size();) {
    if (!InRun(I)) {
      ++I;
      continue;
    }
    std::size_t End = I;
    bool Mixed = false;
    for (; End < Piece.size() && InRun(End); ++End)
      Mixed = Mixed || Piece[End] != Piece[I];
    if (Mixed && End - I >= Least) std::fill(Result.begin() + I, Result.begin() + End, -1);
    I = End;
  }
  return Result;
}

// The order of the shared table's entries that lets frames use few of its
// lowest entries, and so shorter codes: the colours each frame on it draws
// anew are gathered into nested sets of 3, 7, ... 127 entries (one of each
// size left free for the see-through entry), frames of the fewest new colours
// first; the rest follow by the number of frames that use them. Order[I] is
// the new place of entry I.
std::array<std::uint8_t, 256> UseOrder(const std::vector<std::array<bool, 256>>& Uses,
                                       std::size_t Entries) {
  std::vector<int> Level(Entries, 8); // the first depth whose set holds the entry
  std::vector<std::vector<std::size_t>> UsersOf(Entries);
  for (std::size_t F = 0; F < Uses.size(); ++F)
    for (std::size_t E = 0; E < Entries; ++E)
      if (Uses[F][E]) UsersOf[E].push_back(F);
  // New[F]: the entries frame F uses that the set does not hold yet.
  std::vector<std::size_t> New(Uses.size());
  for (std::size_t F = 0; F < Uses.size(); ++F)
    New[F] = static_cast<std::size_t>(std::count(Uses[F].begin(), Uses[F].begin() + Entries, true));
  std::vector<bool> Placed(Uses.size(), false);
  std::size_t Taken = 0;
  for (int Depth = 2; Depth <= 7; ++Depth) {
    const std::size_t Room = (std::size_t{1} << Depth) - 1;
    for (;;) {
      // The frame that needs the fewest entries not yet in the set.
      std::size_t Which = Uses.size();
      for (std::size_t F = 0; F < Uses.size(); ++F)
        if (!Placed[F] && (Which == Uses.size() || New[F] < New[Which])) Which = F;
      if (Which == Uses.size() || Taken + New[Which] > Room) break;
      Taken += New[Which];
      Placed[Which] = true;
      for (std::size_t E = 0; E < Entries; ++E)
        if (Uses[Which][E] && Level[E] == 8) {
          Level[E] = Depth;
          for (const std::size_t F : UsersOf[E])
            --New[F];
        }
    }
  }
  std::vector<std::size_t> Sorted(Entries);
  for (std::size_t E = 0; E < Entries; ++E)
    Sorted[E] = E;
  std::stable_sort(Sorted.begin(), Sorted.end(), [&](std::size_t P, std::size_t Q) {
    return Level[P] != Level[Q] ? Level[P] < Level[Q] : UsersOf[P].size() > UsersOf[Q].size();
  });
  std::array<std::uint8_t, 256> Order{};
  for (std::size_t N = 0; N < Entries; ++N)
    Order[Sorted[N]] = static_cast<std::uint8_t>(N);
  return Order;
}

// A table as the writer takes it: the entries beyond Table's stay zero.
TRGBTable TableOf(const std::vector<TRGBTriple>& Table) {
  TRGBTable Result;
  Result.TripleCount = static_cast<std::int32_t>(std::min<std::size_t>(Table.size(), 256));
  std::copy_n(Table.begin(), Result.TripleCount, Result.Triples);
  return Result;
}

} // namespace

std::vector<std::uint8_t> StoreAnimation(const TStoreOptions& Options,
                                         const std::vector<TStoreFrame>& Frames) {
  const int W = Options.Width, H = Options.Height;
  const std::size_t Pixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  const int Effort = std::clamp(Options.Effort, 1, 3);
  const auto Shown = [&](const TStoreFrame& Frame) {
    std::vector<std::uint32_t> Colors(Pixels);
    for (std::size_t I = 0; I < Pixels; ++I)
      Colors[I] = Frame.Clear[I] ? SeeThrough : ColorOf((*Frame.Table)[Frame.Indices[I]]);
    return Colors;
  };

  // The global table: the shared colours, and an entry for see-through pixels
  // when any frame may want one and there is room.
  const std::vector<TRGBTriple>* Shared = Options.Shared;
  const bool AnyShared = Shared && !Shared->empty() &&
                         std::any_of(Frames.begin(), Frames.end(),
                                     [&](const TStoreFrame& F) { return F.Table == Shared; });
  const bool MayKey = Frames.size() > 1 || std::any_of(Frames.begin(), Frames.end(), [](auto& F) {
                        return std::find(F.Clear.begin(), F.Clear.end(), 1) != F.Clear.end();
                      });
  const int GlobalKey =
      AnyShared && MayKey && Shared->size() < 256 ? static_cast<int>(Shared->size()) : -1;
  const int GlobalDepth = AnyShared ? DepthFor(Shared->size() + (GlobalKey >= 0 ? 1 : 0)) : 0;

  // The shared table in the order that keeps frames' codes short: each frame
  // counted by the colours it shows anew.
  std::array<std::uint8_t, 256> Order{};
  std::vector<TRGBTriple> Ordered;
  if (AnyShared) {
    std::vector<std::array<bool, 256>> Uses;
    const TStoreFrame* Before = nullptr;
    for (const TStoreFrame& Frame : Frames) {
      if (Frame.Table == Shared) {
        std::array<bool, 256>& Used = Uses.emplace_back();
        Used.fill(false);
        const bool Follows = Before && Before->Table == Shared;
        for (std::size_t I = 0; I < Pixels; ++I)
          if (!Frame.Clear[I] &&
              (!Follows || Before->Clear[I] || Before->Indices[I] != Frame.Indices[I]))
            Used[Frame.Indices[I]] = true;
      }
      Before = &Frame;
    }
    Order = UseOrder(Uses, Shared->size());
    Ordered.resize(Shared->size());
    for (std::size_t E = 0; E < Shared->size(); ++E)
      Ordered[Order[E]] = (*Shared)[E];
  }

  TMemoryStream Out;
  TGIFScreen Header;
  Header.Version = fv89a;
  Header.Width = W;
  Header.Height = H;
  if (AnyShared) {
    Header.GlobalTable = TableOf(Ordered);
    Header.ColorDepth = Header.ColorResolution = static_cast<std::uint8_t>(GlobalDepth);
  }
  WriteGIFHeader(Out, Header);
  if (Frames.size() > 1 && Options.LoopPresent)
    WriteLoopExtension(Out, static_cast<std::uint16_t>(Options.Loop));

  std::vector<std::uint32_t> Screen(Pixels, SeeThrough); // what shows before the frame
  std::vector<std::uint32_t> Next = Frames.empty() ? Screen : Shown(Frames[0]);
  for (std::size_t K = 0; K < Frames.size(); ++K) {
    if (Options.Progress) Options.Progress(static_cast<int>(K));
    const TStoreFrame& Frame = Frames[K];
    const std::vector<std::uint32_t> Target = std::move(Next);
    if (K + 1 < Frames.size()) Next = Shown(Frames[K + 1]);

    // A pixel this frame shows and the next leaves see-through can only be
    // cleared by restoring this frame's rectangle to the background.
    std::uint8_t Disposal = 1;
    bool Deltas = K > 0;
    std::vector<std::uint8_t> Clears;
    if (Options.Disposal) {
      Disposal = *Options.Disposal;
      Deltas = Deltas && Disposal <= 1;
    } else if (K + 1 < Frames.size()) {
      Clears.assign(Pixels, 0);
      for (std::size_t I = 0; I < Pixels; ++I)
        if (Target[I] != SeeThrough && Next[I] == SeeThrough) Clears[I] = 1, Disposal = 2;
    }

    TRect Rect{0, 0, W, H};
    if (Deltas) {
      int Left = W, Top = H, Right = -1, Bottom = -1;
      for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
          const std::size_t I = static_cast<std::size_t>(Y) * static_cast<std::size_t>(W) +
                                static_cast<std::size_t>(X);
          if (Target[I] != Screen[I] || (Disposal == 2 && Clears[I])) {
            Left = std::min(Left, X), Right = std::max(Right, X);
            Top = std::min(Top, Y), Bottom = std::max(Bottom, Y);
          }
        }
      if (Right < 0) Left = Top = Right = Bottom = 0; // nothing changes: one pixel stands for it
      Rect = {Left, Top, Right - Left + 1, Bottom - Top + 1};
    }

    const bool Global = Frame.Table == Shared && AnyShared;
    const std::vector<TRGBTriple>& Table = Global ? Ordered : *Frame.Table;
    // The candidates: every pixel drawn; pixels that repeat the screen
    // see-through; and each such pixel see-through or drawn, whichever
    // continues the encoder's current string.
    std::vector<int> Plain, Keyed;
    std::vector<std::uint8_t> Repeating;
    bool Repeats = false;
    for (int Y = Rect.Top; Y < Rect.Top + Rect.Height; ++Y)
      for (int X = Rect.Left; X < Rect.Left + Rect.Width; ++X) {
        const std::size_t I =
            static_cast<std::size_t>(Y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(X);
        const int Index = Frame.Clear[I] ? -1 : Global ? Order[Frame.Indices[I]] : Frame.Indices[I];
        const bool Same = Deltas && Index >= 0 && Target[I] == Screen[I];
        Repeats = Repeats || Same;
        Plain.push_back(Index);
        Keyed.push_back(Same ? -1 : Index);
        Repeating.push_back(Same ? 1 : 0);
      }
    const auto Smaller = [](std::unique_ptr<TEncoded>& Best, std::unique_ptr<TEncoded> Other) {
      if (Other && (!Best || Other->Size() < Best->Size())) Best = std::move(Other);
    };
    // A frame on the global table may do better with a small table of its own:
    // fewer colours, shorter codes.
    std::array<bool, 256> Uses{};
    for (const int I : Plain)
      if (I >= 0) Uses[static_cast<std::size_t>(I)] = true;
    const auto Colors = static_cast<std::size_t>(std::count(Uses.begin(), Uses.end(), true));
    const bool TryOwn = Global && DepthFor(Colors + 1) < DepthFor(Table.size());
    std::unique_ptr<TEncoded> Best;
    for (const bool OnGlobal : {Global, false}) {
      if (!OnGlobal && Global && !TryOwn) break;
      const auto Try = [&](const std::vector<int>& Piece,
                           const std::vector<std::uint8_t>& Optional) {
        std::unique_ptr<TEncoded> Encoded = Encode(Rect, Piece, Optional, Table, OnGlobal,
                                                   GlobalKey, Options.Lossless, Options.Lossy);
        const std::size_t Size = Encoded ? Encoded->Size() : SIZE_MAX;
        Smaller(Best, std::move(Encoded));
        return Size;
      };
      const std::size_t PlainSize = Try(Plain, {});
      if (Repeats) {
        const std::size_t KeyedSize = Try(Keyed, {});
        if (Effort >= 3) Try(Plain, Repeating);
        // Runs of repeated pixels of several colours cost more drawn than as
        // one run of see-through; a run of one colour is cheaper drawn, where
        // it continues the colour around it. The longer runs a threshold asks
        // for, the fewer strings the see-through entry breaks. These forms lie
        // between the plain one and the see-through one, and where the latter
        // is by far the smaller (noisy material) they seldom pay for their time.
        std::vector<std::vector<int>> Runs;
        if (Effort >= 3 || (Effort == 2 && KeyedSize * 4 >= PlainSize * 3))
          for (const std::size_t Least : Effort >= 3 ? std::vector<std::size_t>{2, 8, 32, 128}
                                                     : std::vector<std::size_t>{2, 32})
            if (std::vector<int> Piece = MixedRunsSeeThrough(Plain, Repeating, Least);
                Piece != Plain && Piece != Keyed &&
                std::find(Runs.begin(), Runs.end(), Piece) == Runs.end()) {
              Try(Piece, {});
              Runs.push_back(std::move(Piece));
            }
      }
      if (!Global) break;
    }
    if (!Best)
      throw std::runtime_error("frame " + std::to_string(K + 1) +
                               " shows 256 colours and see-through pixels, more than a GIF "
                               "frame holds");
    // The winner also tries strings that end short of the longest where the
    // next string then reaches further (at -O2 where the raster is not noisy
    // already, which it seldom helps) and, where the string table fills
    // (otherwise every way gives the same raster), keeping the full table for
    // as long as it pays, or at -O3 a little longer, before renewing it.
    const double BitsPerPixel = static_cast<double>(Best->Raster.size()) * 8 /
                                static_cast<double>(std::max<std::size_t>(Plain.size(), 1));
    if (Effort >= 2 && Best->Alternative.empty() && (Effort >= 3 || BitsPerPixel < 2)) {
      TryEncoding(Rect, *Best, Best->Policy, Best->KeepFor, 8);
      if (Effort >= 3) TryEncoding(Rect, *Best, Best->Policy, Best->KeepFor, 32);
    }
    if (Best->Filled && Effort >= 2) TryEncoding(Rect, *Best, TTableFull::Keep, 0, Best->Lookahead);
    if (Best->Filled && Effort >= 3)
      for (const int KeepFor : {64, 256, 1024, 4096})
        TryEncoding(Rect, *Best, TTableFull::Clear, KeepFor, Best->Lookahead);

    // The control extension only when it says something: a frame without one
    // shows at once and stays.
    const int DelayMs = Frame.DelayMs >= 0 ? Frame.DelayMs : Options.DelayMs;
    if (DelayMs >= 10 || Best->Key >= 0 || Disposal > 1 || (Options.Disposal && Disposal == 1))
      WriteControlExtension(Out, DelayMs, Disposal, Best->Key);
    const TRGBTable Local = TableOf(Best->Table);
    WriteImageBlock(Out, {Rect.Left, Rect.Top, Rect.Width, Rect.Height, false,
                          Best->Local ? &Local : nullptr, Best->Raster});

    // The screen the next frame meets: this one drawn, then disposed of.
    const std::vector<std::uint32_t> Before = Screen;
    for (int Y = Rect.Top; Y < Rect.Top + Rect.Height; ++Y)
      for (int X = Rect.Left; X < Rect.Left + Rect.Width; ++X) {
        const std::size_t I =
            static_cast<std::size_t>(Y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(X);
        const int Took = Best->Chosen[static_cast<std::size_t>(Y - Rect.Top) *
                                          static_cast<std::size_t>(Rect.Width) +
                                      static_cast<std::size_t>(X - Rect.Left)];
        if (Took != Best->Key) Screen[I] = ColorOf(Best->Table[static_cast<std::size_t>(Took)]);
        if (Disposal == 2) Screen[I] = SeeThrough;
        if (Disposal == 3) Screen[I] = Before[I];
      }
  }
  WriteTrailer(Out);
  return {Out.Memory(), Out.Memory() + Out.Size()};
}

} // namespace rx::tools
