// The LZW decoding loop: turns a frame's code stream, read through the code
// window, into colour indices, one per pixel in decoding order, which the row
// layout then lays into the frame's rows.
#include "gifcore/lzw_decoder_internal.h"

#include "gifcore/core_internal.h"
#include "gifcore/lzw_code_window.h"
#include "gifcore/raster_layout_internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace rx {

using namespace gif;

namespace {

constexpr int MaxCodes = 4096;
constexpr int MaxCodeWidth = 12;
// A chain longer than this can only be a cycle in corrupt data.
constexpr int MaxChain = 4096;

// Codes are packed least significant bit first, the order of a little-endian word.
static_assert(std::endian::native == std::endian::little);

inline std::uint64_t Load64(const std::uint8_t* From) {
  std::uint64_t Word;
  std::memcpy(&Word, From, 8);
  return Word;
}

inline void Store64(std::uint8_t* To, std::uint64_t Word) {
  std::memcpy(To, &Word, 8);
}

// Copies Count indices that lie before To, eight at a time: up to seven bytes
// beyond Count are written (and read), which the caller has room for. Reading
// ahead of To is harmless, because only the first Count bytes matter and they
// all lie before To.
inline void CopyString(std::uint8_t* To, const std::uint8_t* From, int Count) {
  // Through a word, because source and destination may lie within 8 bytes.
  for (int I = 0; I < Count; I += 8)
    Store64(To + I, Load64(From + I));
}

// A string table entry in one word: where its string was decoded (counted
// from the decoder's base, which the indices and the pixel values' strings
// both lie behind), its length and its
// prefix code. Its last index, the suffix, is the one at the string's end. A
// new code's string is the previous string and the first index of the next,
// which follow each other in the decoded indices, so every entry can be
// copied from there while the codes since the last clear code are ones the
// table defines.
constexpr std::uint64_t EntryOf(std::uint64_t Offset, std::uint64_t Length, std::uint64_t Prefix) {
  return Offset | Length << 32 | Prefix << 48;
}
constexpr std::uint32_t OffsetOf(std::uint64_t Entry) {
  return static_cast<std::uint32_t>(Entry);
}
constexpr std::uint32_t LengthOf(std::uint64_t Entry) {
  return static_cast<std::uint32_t>(Entry >> 32) & 0xFFFF;
}
constexpr int PrefixOf(std::uint64_t Entry) {
  return static_cast<int>(Entry >> 48);
}
// The length of the clear code, the end code and the codes between the pixel
// values and the clear code: no string is that long, and the fast loop leaves
// such codes to the general step when it meets a length above 8.
constexpr std::uint32_t NoString = 0xFFFF;
// Each pixel value's string lies next to the indices, so that pixel values
// are copied like table strings.
constexpr std::int64_t LiteralSize = 256;
// Those strings: each pixel value once.
constexpr auto PixelValues = [] {
  std::array<std::uint8_t, LiteralSize> Values{};
  for (std::size_t V = 0; V < Values.size(); ++V)
    Values[V] = static_cast<std::uint8_t>(V);
  return Values;
}();

// Room behind the picture's indices for the longest string and for copies
// done eight and sixteen bytes at a time.
constexpr std::int64_t IndexSlack = MaxChain + 2 + 32;

// One raster's decoding. Codes go through a general step that follows every
// rule for unusual input, except in runs of ordinary codes (pixel values and
// codes the table defines, with the codes since the last clear code all
// ordinary), which a fast loop decodes with its state in registers until the
// next unusual code, the end of a row that progress is reported for, the
// full table or the last few bytes of data.
class TRasterDecoder {
public:
  // The indices go to Base + IndexAt, the pixel values' strings to Base +
  // LiteralAt, with the room that TIndexRoom describes.
  TRasterDecoder(TCodeData& Data, std::uint8_t* Base, std::int64_t IndexAt, std::int64_t LiteralAt,
                 std::int64_t Total, std::uint64_t* Entries, int CodeSize, int ColorDepth,
                 bool Lenient, bool Damaged)
      : FData(Data), FIn(Data.Window()), FFastInEnd(Data.LastWordStart()), FBase(Base),
        FIndices(Base + IndexAt), FIndexAt(IndexAt), FTotal(Total), FEntries(Entries),
        FClearCode(1 << CodeSize), FEndCode(FClearCode + 1), FFirstFree(FClearCode + 2),
        FInitialWidth(CodeSize + 1), FPixelMask((1 << std::clamp(ColorDepth, 0, 8)) - 1),
        // Codes up to here are pixel values. A code size below the table's
        // depth still numbers the string table from the clear code on.
        FRootLimit(std::min(FPixelMask, FClearCode - 1)), FLenient(Lenient), FDamaged(Damaged) {
    // Two plain loops, which the compiler does many entries at a time: this
    // is a good part of the work for a small frame.
    for (int Code = 0; Code <= FRootLimit; ++Code)
      FEntries[Code] = EntryOf(static_cast<std::uint64_t>(LiteralAt + Code), 1, 0);
    for (int Code = FRootLimit + 1; Code < FFirstFree; ++Code)
      FEntries[Code] = EntryOf(0, NoString, 0);
    std::memcpy(FBase + LiteralAt, PixelValues.data(), PixelValues.size());
    Restart();
  }

  // What Run stopped at: the limit it was given, the raster's end (or
  // damage), or the end of the data that has arrived so far.
  enum TRunState { rsPaused, rsEnded, rsWaiting };

  // Decodes codes until Limit pixels are out (the code after them fetched
  // already), the raster ends, or a stream still arriving has no whole code
  // left; it goes on from there when called again.
  TRunState Run(std::int64_t Limit);

  bool Damaged() const { return FDamaged; }
  std::int64_t Produced() const { return FProduced; }
  // Where the stream stands after the codes fetched so far.
  std::int64_t Position() { return FData.PositionAfter(BitsRead(), FRanOut); }

  // More of a stream still arriving: the same bytes and those after them,
  // wherever they lie now. Decoding goes on where it stopped.
  void Extend(const std::uint8_t* Stream, std::int64_t Size) { FData.Extend(Stream, Size); }

private:
  // What Fetch gives while the data still arriving holds no whole code.
  static constexpr int NoCodeYet = -1;

  // The next code, or the end code once the data has no bits left for a whole
  // code (a cut-off sub-block raises then), or NoCodeYet while more may come.
  int Fetch() {
    Feed();
    Refill();
    if (BitsRead() + FWidth > FData.Count() * 8) [[unlikely]] {
      if (FData.Growing()) return NoCodeYet;
      FRanOut = true;
      if (FData.CutOff()) RaiseStreamRead();
      return FEndCode;
    }
    const int Code = static_cast<int>(FBits & FMask);
    FBits >>= FWidth;
    FHeld -= FWidth;
    return Code;
  }

  // Decodes Code and the codes after it for as long as the fast loop may;
  // true when the code that it stopped at still wants the general step (it is
  // then in Code), false when the next code is still to be fetched.
  bool RunFast(int& Code, std::int64_t Limit) {
    Feed();
    // The fast loop reads the held bits again from the window, so they must
    // still be there: just after the window moves on, they are not.
    if (!FConsistent || FFirst || !FFastInEnd || FIn > FFastInEnd || FProduced >= Limit ||
        FIn - FData.Window() < (FHeld + 7) / 8)
      return true;
    return FTableFull ? FastLoop<true>(Code, Limit) : FastLoop<false>(Code, Limit);
  }

  // Decodes one code by every rule; false when decoding stops there.
  bool Step(int Code);

  std::int64_t BitsRead() const { return FData.Offset(FIn) * 8 - FHeld; }

  // Moves the window on once fewer than a word of its bytes are left and
  // there are more: word reads past its end would see zeros, not the data.
  void Feed() {
    if ((!FFastInEnd || FIn > FFastInEnd) && FData.MoreToGather()) [[unlikely]] {
      FIn = FData.Slide(FIn);
      FFastInEnd = FData.LastWordStart();
    }
  }

  // Tops up the bits held to at least 56, reading a word at a time: the bits
  // above those held are the data's next bits already, or zeros past them,
  // so or-ing them in again changes nothing. Bytes past the window's data are
  // not taken in: data still arriving goes there.
  void Refill() {
    FBits |= Load64(FIn) << FHeld;
    const int Take =
        static_cast<int>(std::min<std::ptrdiff_t>((63 - FHeld) >> 3, FData.WindowEnd() - FIn));
    FIn += Take;
    FHeld += 8 * Take;
  }

  // The table as after a clear code.
  void Restart() {
    FFirst = true;
    FHighWater = std::max(FHighWater, FNextFree);
    FWidth = FInitialWidth;
    FMask = (1u << FWidth) - 1;
    FNextFree = FFirstFree;
    FTableFull = false;
  }

  void Grow() {
    if (++FNextFree >= static_cast<int>(FMask) + 1) {
      if (FWidth < MaxCodeWidth) {
        ++FWidth;
        FMask = FMask << 1 | 1;
      } else {
        FTableFull = true;
      }
    }
  }

  template <bool Full> bool FastLoop(int& Code, std::int64_t Limit);
  [[gnu::noinline]] int WalkString(int Code, std::uint8_t* To);

  TCodeData& FData;
  // The bit reader: the next byte to take in, and the bits held.
  const std::uint8_t* FIn;
  const std::uint8_t* FFastInEnd;
  std::uint64_t FBits = 0;
  int FHeld = 0;
  bool FRanOut = false;
  // The indices in decoding order; table entries count from FBase.
  std::uint8_t* FBase;
  std::uint8_t* FIndices;
  const std::int64_t FIndexAt;
  std::int64_t FTotal;
  std::int64_t FProduced = 0;
  std::uint64_t* FEntries;

  const int FClearCode, FEndCode, FFirstFree, FInitialWidth, FPixelMask, FRootLimit;
  const bool FLenient;
  bool FDamaged;

  int FWidth = 0;
  std::uint32_t FMask = 0;
  int FNextFree = 0;
  // The entries written in this raster are FFirstFree up to the larger of
  // this and FNextFree; the others read as index 0 with prefix 0.
  int FHighWater = 0;
  bool FTableFull = false;
  int FPrevious = 0;
  std::int64_t FPreviousAt = 0;
  int FPreviousLength = 0;
  std::uint8_t FFirstIndex = 0;
  // While every code since the last clear code (or the start) has been one
  // the table defines, a code's string is copied from where it was decoded
  // before; otherwise it is read off the table.
  bool FConsistent = false;
  // The first code of the raster, like the first after a clear code, has no
  // string before it to extend, so it adds no entry: a raster need not start
  // with a clear code.
  bool FFirst = true;
  // The code Run fetched and has yet to decode.
  int FCode = 0;
  bool FHasCode = false;
};

// A code's string read off the table, for the codes whose strings cannot be
// copied from where they were decoded (after a code past the table or damage),
// stored at To. Its length, or 0 for a chain that never ends (a cycle in
// corrupt data), which strict mode raises.
RXGIF_DECODE_PATH int TRasterDecoder::WalkString(int Code, std::uint8_t* To) {
  std::uint8_t Stack[MaxChain + 2];
  std::uint8_t* const StackEnd = Stack + sizeof Stack;
  std::uint8_t* Top = StackEnd;
  const int Written = std::max(FHighWater, FNextFree);
  int Current = Code;
  if (Code >= FNextFree) {
    // Not yet in the table: the previous string and its own first index.
    *--Top = FFirstIndex;
    Current = FPrevious;
  }
  while (Current > FRootLimit) {
    if (StackEnd - Top > MaxChain) {
      if (!FLenient) RaiseGifErrorId(SGIFDecodeError);
      return 0;
    }
    if (Current >= FFirstFree && Current < Written) {
      const std::uint64_t Entry = FEntries[Current];
      *--Top = FBase[OffsetOf(Entry) + LengthOf(Entry) - 1];
      Current = PrefixOf(Entry);
    } else {
      *--Top = 0;
      Current = 0;
    }
  }
  *--Top = static_cast<std::uint8_t>(Current & FPixelMask);
  const auto Count = static_cast<int>(StackEnd - Top);
  std::memcpy(To, Top, static_cast<std::size_t>(Count));
  return Count;
}

bool TRasterDecoder::Step(int Code) {
  std::uint8_t* const To = FIndices + FProduced;
  int Count;
  if (Code == FClearCode) [[unlikely]] {
    Restart();
    // Further clear codes change nothing, and an end code right after a
    // clear code ends the raster like anywhere else.
    do
      Code = Fetch();
    while (Code == FClearCode);
    // The code after the clear code is decoded as the first once it is there.
    if (Code == NoCodeYet) return true;
    if (Code == FEndCode) return false;
  } else if (FFirst && FDamaged) {
    // A bad code size leaves only the pixel after a clear code.
    return false;
  }
  if (FFirst) {
    FFirst = false;
    FPrevious = Code;
    FFirstIndex = static_cast<std::uint8_t>(Code & FPixelMask);
    *To = FFirstIndex;
    Count = 1;
    FTableFull = false;
    FConsistent = !FDamaged && Code <= FRootLimit;
  } else {
    if (Code > FNextFree || (Code > FRootLimit && Code < FFirstFree)) FConsistent = false;
    if (FConsistent) {
      if (Code <= FRootLimit) {
        FFirstIndex = static_cast<std::uint8_t>(Code);
        *To = FFirstIndex;
        Count = 1;
      } else if (Code < FNextFree) {
        const std::uint64_t Entry = FEntries[Code];
        Count = static_cast<int>(LengthOf(Entry));
        CopyString(To, FBase + OffsetOf(Entry), Count);
        FFirstIndex = *To;
      } else {
        // Not yet in the table: the previous string and its own first index.
        Count = FPreviousLength + 1;
        CopyString(To, FIndices + FPreviousAt, FPreviousLength);
        To[FPreviousLength] = FFirstIndex;
      }
    } else {
      Count = WalkString(Code, To);
      if (Count == 0) FDamaged = true;
      if (FDamaged) return false;
      FFirstIndex = *To;
    }
    if (!FTableFull) {
      FEntries[FNextFree] = EntryOf(static_cast<std::uint64_t>(FPreviousAt + FIndexAt),
                                    static_cast<std::uint64_t>(FPreviousLength + 1),
                                    static_cast<std::uint64_t>(FPrevious));
      Grow();
    }
    FPrevious = Code;
  }
  FPreviousAt = FProduced;
  FPreviousLength = Count;
  // A string that runs past the last pixel is cut there.
  FProduced = std::min(FProduced + Count, FTotal);
  return true;
}

RXGIF_DECODE_PATH TRasterDecoder::TRunState TRasterDecoder::Run(std::int64_t Limit) {
  for (;;) {
    if (!FHasCode) {
      FCode = Fetch();
      if (FCode == NoCodeYet) return rsWaiting;
      FHasCode = true;
    }
    if (FProduced >= Limit) return rsPaused;
    if (FCode == FEndCode || FProduced >= FTotal) return rsEnded;
    FHasCode = false;
    int Code = FCode;
    if (RunFast(Code, Limit)) {
      if (Code == FEndCode || !Step(Code)) return rsEnded;
    }
  }
}

// The loop for ordinary codes, with the table growing or (Full) full. Each
// code's string is copied whole from where it was decoded before, eight bytes
// at a time, the new entry is the previous string's place and length, and a
// code one past the table (the previous string and its own first index) is
// the new entry copied before it is written: its last index, the previous
// string's first, is stored ahead at the place it is read from.
template <bool Full> bool TRasterDecoder::FastLoop(int& Code, std::int64_t Limit) {
  // The loop reads each code at its bit position in the window, from a word
  // loaded there: fewer values to keep in registers than the bits held.
  const std::uint8_t* const Window = FData.Window();
  std::uint64_t At =
      static_cast<std::uint64_t>(FIn - Window) * 8 - static_cast<std::uint64_t>(FHeld);
  // Past this bit, a word read would run over the window's last word.
  const std::uint64_t LastAt = static_cast<std::uint64_t>(FFastInEnd - Window) * 8 + 7;
  int Width = FWidth;
  std::uint32_t Mask = FMask;
  int NextFree = FNextFree;
  std::uint8_t* const Base = FBase;
  std::uint64_t* const Entries = FEntries;
  std::uint8_t* Out = FIndices + FProduced;
  std::uint8_t* const OutLimit = FIndices + Limit;
  std::uint64_t Pending = EntryOf(static_cast<std::uint64_t>(FPreviousAt + FIndexAt),
                                  static_cast<std::uint64_t>(FPreviousLength + 1),
                                  static_cast<std::uint64_t>(FPrevious));
  std::uint8_t PreviousFirst = FFirstIndex;
  int Current = Code;
  bool Unusual = false;
  for (;;) {
    if constexpr (!Full) {
      if (Current > NextFree) [[unlikely]] {
        Unusual = true;
        break;
      }
    }
    // A code one past the table is the entry about to be written. The entry
    // goes in only once the code proves ordinary: after damage, codes beyond
    // the table read what earlier tables left there.
    std::uint64_t Entry = Entries[Current];
    if constexpr (!Full) {
      if (Current == NextFree) Entry = Pending;
    }
    const std::uint32_t Length = LengthOf(Entry);
    const std::uint8_t* const From = Base + OffsetOf(Entry);
    *Out = PreviousFirst;
    const std::uint64_t Head = Load64(From);
    Store64(Out, Head);
    if (Length > 8) [[unlikely]] {
      if (Length == NoString) {
        Unusual = true;
        break;
      }
      // Every index that matters lies before Out or is Out[0], written above;
      // the rest of a chunk may overlap what it is written to, so each goes
      // through a copy of its own.
      for (std::uint32_t I = 8; I < Length; I += 16) {
        std::uint8_t Chunk[16];
        std::memcpy(Chunk, From + I, 16);
        std::memcpy(Out + I, Chunk, 16);
      }
    }
    if constexpr (!Full) Entries[NextFree] = Pending;
    Pending = EntryOf(static_cast<std::uint64_t>(Out - Base), Length + 1,
                      static_cast<std::uint64_t>(Current));
    PreviousFirst = static_cast<std::uint8_t>(Head);
    Out += Length;
    if constexpr (!Full) {
      if (++NextFree > static_cast<int>(Mask)) [[unlikely]] {
        if (Width == MaxCodeWidth) {
          FTableFull = true;
          break;
        }
        ++Width;
        Mask = Mask << 1 | 1;
      }
    }
    if (Out >= OutLimit || At > LastAt) [[unlikely]]
      break;
    Current = static_cast<int>((Load64(Window + (At >> 3)) >> (At & 7)) & Mask);
    At += static_cast<std::uint64_t>(Width);
  }
  // Back to the bits held: those of At's byte from At's bit on. At may lie a
  // little past the last word, where the window's bytes can end, so only the
  // one byte is taken in; the bits above it are the data's next or zeros.
  const std::uint8_t* const Byte = Window + (At >> 3);
  const int Skip = static_cast<int>(At & 7);
  FBits = Load64(Byte) >> Skip;
  FHeld = 8 - Skip;
  FIn = Byte + 1;
  FWidth = Width;
  FMask = Mask;
  FNextFree = NextFree;
  FPreviousAt = static_cast<std::int64_t>(OffsetOf(Pending)) - FIndexAt;
  FPreviousLength = static_cast<int>(LengthOf(Pending)) - 1;
  FPrevious = PrefixOf(Pending);
  FFirstIndex = PreviousFirst;
  FProduced = std::min<std::int64_t>(Out - FIndices, FTotal);
  Code = Current;
  return Unusual;
}

// Decoding in the rows themselves: for 8-bit frames of at least this many
// pixels, whose indices would otherwise take a separate piece of memory that
// the allocator maps afresh for each frame.
constexpr std::int64_t InPlacePixels = 65536;

// What in-place decoding needs behind the frame's indices: the room for
// strings that run past the last pixel, then the pixel values' strings and a
// word read beyond them.
constexpr std::int64_t InPlaceRoom = IndexSlack + LiteralSize + 16;

bool DecodesInPlace(const TRasterLayout& Layout, std::int64_t Total, std::size_t RowBytes) {
  // Top-down rows are the decoding order itself: in place saves a copy at any size.
  return Layout.BitCount == 8 && (Layout.TopDown || Total >= InPlacePixels) &&
         RowBytes >= static_cast<std::uint64_t>(Total + InPlaceRoom);
}

} // namespace

RXGIF_DECODE_PATH std::size_t RasterWorkingRoom(const TRasterLayout& Layout) {
  const std::int64_t Total = std::int64_t{std::max(Layout.Width, 0)} * std::max(Layout.Height, 0);
  const std::int64_t Bytes = RowBytes(Layout) * std::max(Layout.Height, 0);
  if (Layout.BitCount != 8 || (!Layout.TopDown && Total < InPlacePixels)) return 0;
  return static_cast<std::size_t>(std::max<std::int64_t>(Total + InPlaceRoom - Bytes, 0));
}

RXGIF_DECODE_PATH TDecodeResult DecodeRaster(std::span<const std::uint8_t> Raster,
                                             const TRasterLayout& Layout,
                                             std::span<std::uint8_t> Rows,
                                             const TCodecProgress* Progress, bool Lenient,
                                             std::int64_t* StoppedAt) {
  const int Width = std::max(Layout.Width, 0);
  const int Height = std::max(Layout.Height, 0);
  if ((Layout.TopDown && Layout.BitCount != 8) ||
      static_cast<std::uint64_t>(RowBytes(Layout)) * static_cast<std::uint64_t>(Height) >
          Rows.size())
    throw TGIFError<EInvalidGraphic>(TGIFErrorCode::ecBadBuffer, msg::InvalidBitmap);
  bool Damaged = false;
  const auto Size = static_cast<std::int64_t>(Raster.size());
  // The indices in decoding order go into the rows themselves where they
  // have the room, and are laid out there at the end; otherwise into working
  // memory, to be laid into the rows at the end. Either happens also when
  // decoding fails on the way, so that the rows hold what was decoded.
  // The table entries (codes 0 to 4095, and one that a full table writes to
  // without effect) and the code data's window lie on the stack, whose pages
  // stay from frame to frame: fresh memory costs a page fault per page. When
  // not decoding in place, the pixel values' strings and the indices take a
  // piece of memory for this raster only.
  const std::int64_t Total = std::int64_t{Width} * Height;
  const bool InPlace = DecodesInPlace(Layout, Total, Rows.size());
  constexpr std::int64_t EntriesSize = (MaxCodes + 1) * sizeof(std::uint64_t);
  alignas(std::uint64_t) std::uint8_t Fixed[EntriesSize + TCodeData::BufferSize];
  auto* const Entries = reinterpret_cast<std::uint64_t*>(Fixed);
  std::uint8_t* const Window = Fixed + EntriesSize;
  std::unique_ptr<std::uint8_t[]> Indices;
  if (!InPlace)
    Indices = std::make_unique_for_overwrite<std::uint8_t[]>(
        static_cast<std::size_t>(LiteralSize + Total + IndexSlack));
  std::uint8_t* const Base = InPlace ? Rows.data() : Indices.get();
  const std::int64_t IndexAt = InPlace ? 0 : LiteralSize;
  const std::int64_t LiteralAt = InPlace ? Total + IndexSlack : 0;
  std::int64_t Produced = 0;
  const auto Place = [&] {
    if (InPlace)
      LayOutInPlace(Rows.data(), Produced, Layout);
    else
      PlaceRows(Base + IndexAt, Produced, Layout, Rows.data());
  };
  const auto Report = [Progress](TCodecStage Stage, int Percent, const std::string& Message) {
    if (Progress) (*Progress)(Stage, Percent, Message);
  };
  Report(TCodecStage::csStarting, 0, std::string());
  // The minimum code size byte first, then the sub-blocks after it.
  TCodeData Data(Raster.data(), Size, 0, Window);
  std::optional<TRasterDecoder> Decoder;
  const auto Position = [&] {
    return Decoder ? Decoder->Position() : Data.PositionAfter(0, false);
  };
  try {
    if (Size == 0) RaiseStreamRead();
    int S = Raster[0];
    if (S < 2 || S > 9) {
      if (!Lenient) RaiseGifErrorId(SGIFCodeSize);
      Damaged = true;
      S = std::clamp(S, 2, 9);
    }
    Decoder.emplace(Data, Base, IndexAt, LiteralAt, Total, Entries, S, Layout.ColorDepth, Lenient,
                    Damaged);
    TRasterDecoder& D = *Decoder;
    // Progress is reported each time a row fills; decoding pauses there.
    const bool Listening = Progress != nullptr;
    std::int64_t ReportAt =
        Listening && Size > 0 && Width > 0 ? Width : std::numeric_limits<std::int64_t>::max();
    while (D.Run(std::min(ReportAt, Total)) == TRasterDecoder::rsPaused) {
      if (D.Produced() >= ReportAt) [[unlikely]] {
        Report(TCodecStage::csRunning, static_cast<int>(D.Position() * 100 / Size), std::string());
        ReportAt = (D.Produced() / Width + 1) * Width;
      }
      if (D.Produced() >= Total) break;
    }
    Damaged = D.Damaged();
    Produced = D.Produced();
    if (StoppedAt) *StoppedAt = D.Position();
    Place();
  } catch (const std::exception& Error) {
    if (Decoder) Produced = Decoder->Produced();
    if (StoppedAt) *StoppedAt = Position();
    Place();
    const auto* Known = dynamic_cast<const Exception*>(&Error);
    Report(TCodecStage::csEnding, 0, Known ? Known->Message() : std::string(Error.what()));
    throw;
  }
  Report(TCodecStage::csEnding, 100, std::string());
  return {Damaged, Produced};
}

// ---------------------------------------------------------------- in progress

struct TRasterInProgress::TState {
  TState(int Width, int Height, int ColorDepth, bool Lenient)
      : Total(std::int64_t{std::max(Width, 0)} * std::max(Height, 0)), Depth(ColorDepth),
        Lenient(Lenient), Memory(std::make_unique_for_overwrite<std::uint8_t[]>(
                              static_cast<std::size_t>(LiteralSize + Total + IndexSlack))) {}

  const std::int64_t Total;
  const int Depth;
  const bool Lenient;
  std::unique_ptr<std::uint8_t[]> Memory;
  std::uint64_t Entries[MaxCodes + 1];
  std::uint8_t Window[TCodeData::BufferSize];
  std::optional<TCodeData> Data;
  std::optional<TRasterDecoder> Decoder;
  std::int64_t Produced = 0;
  bool Stopped = false;
};

TRasterInProgress::TRasterInProgress(int Width, int Height, int ColorDepth, bool Lenient)
    : F(std::make_unique<TState>(Width, Height, ColorDepth, Lenient)) {}

TRasterInProgress::~TRasterInProgress() = default;

const std::uint8_t* TRasterInProgress::Indices() const {
  return F->Memory.get() + LiteralSize;
}

std::int64_t TRasterInProgress::Continue(std::span<const std::uint8_t> Raster) {
  TState& S = *F;
  if (S.Stopped || Raster.empty()) return S.Produced;
  const auto Size = static_cast<std::int64_t>(Raster.size());
  try {
    if (!S.Decoder) {
      // A code size the whole decoding would call damage is left to it.
      const int CodeSize = Raster[0];
      if (CodeSize < 2 || CodeSize > 9) {
        S.Stopped = true;
        return S.Produced;
      }
      S.Data.emplace(Raster.data(), Size, 0, S.Window, false);
      S.Decoder.emplace(*S.Data, S.Memory.get(), LiteralSize, 0, S.Total, S.Entries, CodeSize,
                        S.Depth, S.Lenient, false);
    } else {
      S.Decoder->Extend(Raster.data(), Size);
    }
    const auto State = S.Decoder->Run(S.Total);
    S.Produced = S.Decoder->Produced();
    if (State != TRasterDecoder::rsWaiting || S.Decoder->Damaged()) S.Stopped = true;
  } catch (...) {
    // Errors are the whole raster's decoding's to report.
    S.Produced = S.Decoder ? S.Decoder->Produced() : 0;
    S.Stopped = true;
  }
  return S.Produced;
}

TDecodeResult DecodeRaster(TMemoryStream& CodeStream, const TRasterLayout& Layout,
                           std::span<std::uint8_t> Rows, const TCodecProgress* Progress,
                           bool Lenient) {
  const std::int64_t Size = CodeStream.Size();
  const std::int64_t Start = std::clamp<std::int64_t>(CodeStream.Position(), 0, Size);
  const std::span<const std::uint8_t> Raster(CodeStream.Memory() + Start,
                                             static_cast<std::size_t>(Size - Start));
  std::int64_t Stopped = 0;
  // The stream is left where decoding stopped, also when it failed.
  struct TLeaveAt {
    TMemoryStream& Stream;
    std::int64_t Start;
    const std::int64_t& Stopped;
    ~TLeaveAt() { Stream.SetPosition(Start + Stopped); }
  } LeaveAt{CodeStream, Start, Stopped};
  return DecodeRaster(Raster, Layout, Rows, Progress, Lenient, &Stopped);
}

} // namespace rx
