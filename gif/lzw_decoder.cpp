// The LZW decoder: turns a frame's code stream into colour indices, one per
// pixel in decoding order, and lays them into the bottom-up rows of a 1-, 4- or
// 8-bit bitmap, in interlaced row order when the frame asks for it.
#include "gif/lzw_decoder_internal.h"

#include "gif/gif_internal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>

namespace rx {

using namespace gif;

namespace {

constexpr int MaxCodes = 4096;
constexpr int MaxCodeWidth = 12;
// A chain longer than this can only be a cycle in corrupt data.
constexpr int MaxChain = 4096;

// Reads codes of the current width, least significant bit first, across the
// data sub-blocks of the code stream. One sub-block is taken in only when the
// bits held run short, so that a cut-off sub-block matters only if its codes
// are needed.
class TCodeReader {
public:
  TCodeReader(const std::uint8_t* Data, std::int64_t Size, std::int64_t Position)
      : FData(Data), FSize(Size), FPosition(Position) {}

  // The next code, or EndCode once the stream has no bits left for a whole code.
  // Small, so that it is inlined into the decoding loop; taking in more bits is not.
  int Fetch(int Width, int EndCode) {
    if (FBitsHeld < Width && !Refill(Width)) return EndCode;
    const int Code = static_cast<int>(FBits & ((1u << Width) - 1));
    FBits >>= Width;
    FBitsHeld -= Width;
    return Code;
  }

  // Where the stream stands: just after the last sub-block taken in.
  std::int64_t Position() const { return FPosition; }

private:
  // Takes in bits until Width of them are held; false when the stream runs out.
  bool Refill(int Width) {
    while (FBitsHeld < Width) {
      if (FBlockLeft >= 8) {
        // As many whole bytes as the 64 bits hold beside those already there
        // (the word is read as little-endian, the order the codes are packed in).
        static_assert(std::endian::native == std::endian::little);
        std::uint64_t Word;
        std::memcpy(&Word, FBlock, 8);
        const int Taken = (64 - FBitsHeld) / 8;
        FBits |= (Taken == 8 ? Word : Word & ((std::uint64_t{1} << (8 * Taken)) - 1)) << FBitsHeld;
        FBitsHeld += 8 * Taken;
        FBlock += Taken;
        FBlockLeft -= Taken;
      } else if (FBlockLeft > 0) {
        FBits |= static_cast<std::uint64_t>(*FBlock++) << FBitsHeld;
        FBitsHeld += 8;
        --FBlockLeft;
      } else if (!NextBlock()) {
        return false;
      }
    }
    return true;
  }

  bool NextBlock() {
    if (FPosition >= FSize) return false;
    const int Length = FData[FPosition++];
    if (Length > FSize - FPosition) {
      FPosition = FSize;
      throw EReadError(msg::StreamRead);
    }
    FBlock = FData + FPosition;
    FBlockLeft = Length;
    FPosition += Length;
    return true;
  }

  const std::uint8_t* FData;
  std::int64_t FSize;
  std::int64_t FPosition;
  const std::uint8_t* FBlock = nullptr;
  int FBlockLeft = 0;
  std::uint64_t FBits = 0;
  int FBitsHeld = 0;
};

// The picture row that follows Y in interlaced order: rows 0, 8, 16, ...; then
// 4, 12, ...; then 2, 6, ...; then 1, 3, ...; passes beyond the last row are
// skipped. A result at or beyond Height means the frame is full.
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
    return 1;
  }
  return Y;
}

// Lays indices, held one per pixel in decoding order, into the bottom-up rows
// of the picture: the first Count of them, row after row, in interlaced row
// order when asked. Rows not reached keep what they hold.
void PlaceRows(const std::uint8_t* Indices, std::int64_t Count, int Width, int Height, int BitCount,
               bool Interlaced, std::uint8_t* Rows) {
  if (Width <= 0 || Height <= 0) return;
  const std::int64_t Stride = BytesPerScanline(Width, BitCount);
  int Pass = 0;
  for (int Y = 0; Count > 0 && Y < Height;
       Y = Interlaced ? NextInterlacedRow(Y, Height, Pass) : Y + 1) {
    const int Run = static_cast<int>(std::min<std::int64_t>(Count, Width));
    std::uint8_t* Row = Rows + (Height - 1 - Y) * Stride;
    switch (BitCount) {
    case 8:
      std::memcpy(Row, Indices, static_cast<std::size_t>(Run));
      break;
    case 4:
      for (int X = 0; X < Run; ++X) {
        const auto Index = static_cast<std::uint8_t>(Indices[X] & 0x0F);
        Row[X >> 1] = (X & 1) ? static_cast<std::uint8_t>(Row[X >> 1] | Index)
                              : static_cast<std::uint8_t>(Index << 4);
      }
      break;
    case 1:
      for (int X = 0; X < Run; ++X) {
        const int Bit = Indices[X] & 1;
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

// Copies Count indices that lie before To, eight at a time: up to seven bytes
// beyond Count are written (and read), which the caller has room for. Reading
// ahead of To is harmless, because only the first Count bytes matter and they
// all lie before To.
inline void CopyString(std::uint8_t* To, const std::uint8_t* From, int Count) {
  // Through a word, because source and destination may lie within 8 bytes.
  for (int I = 0; I < Count; I += 8) {
    std::uint64_t Word;
    std::memcpy(&Word, From + I, 8);
    std::memcpy(To + I, &Word, 8);
  }
}

// Allocated zero-filled for each frame; the tables are not cleared by a clear
// code, only the counters are.
struct TDecoderTables {
  std::uint16_t Prefix[MaxCodes];
  std::uint8_t Suffix[MaxCodes];
  // Where each code's string was decoded, and its length: a new code's string
  // is the previous string and the first index of the next, which follow each
  // other in the decoded indices. Kept for the table built since the last
  // clear code.
  std::int32_t Offset[MaxCodes];
  std::uint16_t Length[MaxCodes];
  // One string, filled from the end towards the start so that it reads in
  // pixel order: up to MaxChain + 1 entries from the table walk, plus the
  // first index.
  std::uint8_t Stack[MaxChain + 2];
};

// A code's string read off the table, for the codes whose strings cannot be
// copied from where they were decoded (after a code past the table or damage),
// stored at To. Its length, or 0 for a chain that never ends (a cycle in
// corrupt data), which strict mode raises. Kept out of the decoding loop.
[[gnu::noinline]] int WalkString(TDecoderTables& Tables, int Code, int NextFree, int Previous,
                                 std::uint8_t FirstIndex, int RootLimit, int PixelMask,
                                 bool Lenient, std::uint8_t* To) {
  std::uint8_t* const StackEnd = Tables.Stack + sizeof Tables.Stack;
  std::uint8_t* Top = StackEnd;
  int Current = Code;
  if (Code >= NextFree) {
    // Not yet in the table: the previous string and its own first index.
    *--Top = FirstIndex;
    Current = Previous;
  }
  while (Current > RootLimit) {
    if (StackEnd - Top > MaxChain) {
      if (!Lenient) RaiseGifErrorId(SGIFDecodeError);
      return 0;
    }
    *--Top = Tables.Suffix[Current];
    Current = Tables.Prefix[Current];
  }
  *--Top = static_cast<std::uint8_t>(Current & PixelMask);
  const auto Count = static_cast<int>(StackEnd - Top);
  std::memcpy(To, Top, static_cast<std::size_t>(Count));
  return Count;
}

// Room behind the picture's indices for the longest string and for copies
// done eight bytes at a time.
constexpr std::int64_t IndexSlack = MaxChain + 2 + 8;

} // namespace

TDecodeResult DecodeRaster(TMemoryStream& CodeStream, const TRasterLayout& Layout,
                           std::span<std::uint8_t> Rows, TGIFImage* ProgressTarget, bool Lenient) {
  const int Width = std::max(Layout.Width, 0);
  const int Height = std::max(Layout.Height, 0);
  const int BitCount = Layout.BitCount;
  const bool Interlaced = Layout.Interlaced;
  const int ColorDepth = Layout.ColorDepth;
  if (static_cast<std::uint64_t>(BytesPerScanline(Width, BitCount)) *
          static_cast<std::uint64_t>(Height) >
      Rows.size())
    throw EInvalidGraphic(msg::InvalidBitmap);
  bool Damaged = false;
  auto Tables = std::make_unique<TDecoderTables>();
  // The indices in decoding order, laid into the rows at the end (also when
  // decoding fails on the way, so that the rows hold what was decoded).
  const std::int64_t Total = std::int64_t{Width} * Height;
  const auto Indices =
      std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(Total + IndexSlack));
  std::int64_t Produced = 0;
  const auto Place = [&] {
    PlaceRows(Indices.get(), Produced, Width, Height, BitCount, Interlaced, Rows.data());
  };
  ReportProgress(ProgressTarget, TProgressStage::psStarting, 0, std::string());
  const std::int64_t Size = CodeStream.Size();
  const std::int64_t Start = std::clamp<std::int64_t>(CodeStream.Position(), 0, Size);
  CodeStream.SetPosition(Start);
  // The minimum code size byte first, then the sub-blocks after it.
  TCodeReader Reader(CodeStream.Memory(), Size, std::min(Start + 1, Size));
  try {
    std::uint8_t CodeSize;
    CodeStream.ReadBuffer(&CodeSize, 1);
    int S = CodeSize;
    if (S < 2 || S > 9) {
      if (!Lenient) RaiseGifErrorId(SGIFCodeSize);
      Damaged = true;
      S = std::clamp(S, 2, 9);
    }
    // Progress is reported each time a row fills, not per code.
    const bool Listening = ProgressTarget && ProgressTarget->OnProgress;
    std::int64_t ReportAt =
        Listening && Size > 0 && Width > 0 ? Width : std::numeric_limits<std::int64_t>::max();
    const int ClearCode = 1 << S;
    const int EndCode = ClearCode + 1;
    const int FirstFree = ClearCode + 2;
    const int InitialWidth = S + 1;
    const int PixelMask = (1 << std::clamp(ColorDepth, 0, 8)) - 1;
    // Codes up to here are pixel values. A code size below the table's depth
    // still numbers the string table from the clear code on.
    const int RootLimit = std::min(PixelMask, ClearCode - 1);

    int CodeWidth = InitialWidth;
    int Limit = 1 << CodeWidth;
    int NextFree = FirstFree;
    int Previous = 0;
    std::int64_t PreviousAt = 0;
    int PreviousLength = 0;
    std::uint8_t FirstIndex = 0;
    bool TableFull = false;
    // While every code since the last clear code (or the start) has been one
    // the table defines, a code's string is copied from where it was decoded
    // before; otherwise it is read off the table.
    bool Consistent = false;
    // The first code of the raster, like the first after a clear code, has no
    // string before it to extend, so it adds no entry: a raster need not start
    // with a clear code.
    bool First = true;

    int Code = Reader.Fetch(CodeWidth, EndCode);
    while (Code != EndCode && Produced < Total) {
      std::uint8_t* const To = Indices.get() + Produced;
      int Count;
      if (Code == ClearCode) [[unlikely]] {
        CodeWidth = InitialWidth;
        Limit = 1 << CodeWidth;
        NextFree = FirstFree;
        // Further clear codes change nothing, and an end code right after a
        // clear code ends the raster like anywhere else.
        do
          Code = Reader.Fetch(CodeWidth, EndCode);
        while (Code == ClearCode);
        if (Code == EndCode) break;
        First = true;
      } else if (First && Damaged) {
        // A bad code size leaves only the pixel after a clear code.
        break;
      }
      if (First) {
        First = false;
        Previous = Code;
        FirstIndex = static_cast<std::uint8_t>(Code & PixelMask);
        *To = FirstIndex;
        Count = 1;
        TableFull = false;
        Consistent = !Damaged && Code <= RootLimit;
      } else {
        if (Code > NextFree || (Code > RootLimit && Code < FirstFree)) Consistent = false;
        if (Consistent) [[likely]] {
          if (Code <= RootLimit) {
            FirstIndex = static_cast<std::uint8_t>(Code);
            *To = FirstIndex;
            Count = 1;
          } else if (Code < NextFree) {
            Count = Tables->Length[Code];
            CopyString(To, Indices.get() + Tables->Offset[Code], Count);
            FirstIndex = *To;
          } else {
            // Not yet in the table: the previous string and its own first index.
            Count = PreviousLength + 1;
            CopyString(To, Indices.get() + PreviousAt, PreviousLength);
            To[PreviousLength] = FirstIndex;
          }
        } else {
          Count = WalkString(*Tables, Code, NextFree, Previous, FirstIndex, RootLimit, PixelMask,
                             Lenient, To);
          if (Count == 0) Damaged = true;
          if (Damaged) break;
          FirstIndex = *To;
        }
        if (!TableFull) {
          Tables->Prefix[NextFree] = static_cast<std::uint16_t>(Previous);
          Tables->Suffix[NextFree] = FirstIndex;
          Tables->Offset[NextFree] = static_cast<std::int32_t>(PreviousAt);
          Tables->Length[NextFree] = static_cast<std::uint16_t>(PreviousLength + 1);
          if (++NextFree >= Limit) {
            if (CodeWidth < MaxCodeWidth) {
              ++CodeWidth;
              Limit <<= 1;
            } else {
              TableFull = true;
            }
          }
        }
        Previous = Code;
      }
      PreviousAt = Produced;
      PreviousLength = Count;
      // A string that runs past the last pixel is cut there.
      Produced = std::min(Produced + Count, Total);
      Code = Reader.Fetch(CodeWidth, EndCode);
      if (Produced >= ReportAt) [[unlikely]] {
        ReportProgress(ProgressTarget, TProgressStage::psRunning,
                       static_cast<int>(Reader.Position() * 100 / Size), std::string());
        ReportAt = (Produced / Width + 1) * Width;
      }
    }
    CodeStream.SetPosition(Reader.Position());
    Place();
  } catch (const std::exception& Error) {
    CodeStream.SetPosition(Reader.Position());
    Place();
    const auto* Known = dynamic_cast<const Exception*>(&Error);
    ReportProgress(ProgressTarget, TProgressStage::psEnding, 0,
                   Known ? Known->Message() : std::string(Error.what()));
    throw;
  }
  ReportProgress(ProgressTarget, TProgressStage::psEnding, 100, std::string());
  return {Damaged, Produced};
}

} // namespace rx
