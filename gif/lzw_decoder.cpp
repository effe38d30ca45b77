// The LZW decoder: turns a frame's code stream into colour indices laid
// straight into the bottom-up rows of a 1-, 4- or 8-bit bitmap, in interlaced
// row order when the frame asks for it.
#include "gif/gif_internal.h"

#include <algorithm>
#include <cstring>
#include <exception>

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
  int Fetch(int Width, int EndCode) {
    while (FBitsHeld < Width) {
      if (FBlockLeft >= 4 && FBitsHeld <= 32) {
        const std::uint64_t Word = FBlock[0] | FBlock[1] << 8 | FBlock[2] << 16 |
                                   static_cast<std::uint64_t>(FBlock[3]) << 24;
        FBits |= Word << FBitsHeld;
        FBitsHeld += 32;
        FBlock += 4;
        FBlockLeft -= 4;
      } else if (FBlockLeft > 0) {
        FBits |= static_cast<std::uint64_t>(*FBlock++) << FBitsHeld;
        FBitsHeld += 8;
        --FBlockLeft;
      } else if (!NextBlock()) {
        return EndCode;
      }
    }
    const int Code = static_cast<int>(FBits & ((1u << Width) - 1));
    FBits >>= Width;
    FBitsHeld -= Width;
    return Code;
  }

  // Where the stream stands: just after the last sub-block taken in.
  std::int64_t Position() const { return FPosition; }

private:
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

// Stores runs of indices into the rows, advancing column and row.
class TPixelCursor {
public:
  TPixelCursor(int Width, int Height, int BitCount, bool Interlaced, std::uint8_t* Rows)
      : FWidth(Width), FHeight(Height), FBitCount(BitCount), FInterlaced(Interlaced),
        FStride(BytesPerScanline(Width, BitCount)), FRows(Rows) {
    // A frame without pixels has nothing to store: it counts as full.
    if (Width <= 0 || Height <= 0) FY = std::max(Height, 0);
    SetRow();
  }

  bool Full() const { return FY >= FHeight; }

  void Emit(const std::uint8_t* Indices, int Count) {
    while (Count > 0 && FY < FHeight) {
      const int Run = std::min(Count, FWidth - FX);
      Store(Indices, Run);
      FX += Run;
      Indices += Run;
      Count -= Run;
      if (FX == FWidth) {
        FX = 0;
        FY = FInterlaced ? NextInterlacedRow(FY, FHeight, FPass) : FY + 1;
        SetRow();
      }
    }
  }

private:
  void SetRow() {
    if (FY < FHeight) FRow = FRows + (FHeight - 1 - FY) * FStride;
  }

  void Store(const std::uint8_t* Indices, int Run) {
    switch (FBitCount) {
    case 8:
      std::memcpy(FRow + FX, Indices, static_cast<std::size_t>(Run));
      break;
    case 4:
      for (int I = 0, X = FX; I < Run; ++I, ++X) {
        std::uint8_t& Byte = FRow[X >> 1];
        const auto Index = static_cast<std::uint8_t>(Indices[I] & 0x0F);
        Byte = (X & 1) ? static_cast<std::uint8_t>(Byte | Index)
                       : static_cast<std::uint8_t>(Index << 4);
      }
      break;
    case 1:
      for (int I = 0, X = FX; I < Run; ++I, ++X) {
        std::uint8_t& Byte = FRow[X >> 3];
        const int Bit = Indices[I] & 1;
        Byte = (X & 7) ? static_cast<std::uint8_t>(Byte | Bit << (7 - (X & 7)))
                       : static_cast<std::uint8_t>(Bit << 7);
      }
      break;
    default:
      break; // other depths have no rows to store into
    }
  }

  int FWidth, FHeight, FBitCount;
  bool FInterlaced;
  std::int64_t FStride;
  std::uint8_t* FRows;
  std::uint8_t* FRow = nullptr;
  int FX = 0, FY = 0, FPass = 0;
};

// Allocated zero-filled for each frame; the tables are not cleared by a clear
// code, only the counters are.
struct TDecoderTables {
  std::uint16_t Prefix[MaxCodes];
  std::uint8_t Suffix[MaxCodes];
  // One string, filled from the end towards the start so that it reads in
  // pixel order: up to MaxChain + 1 entries from the table walk, plus the
  // first index.
  std::uint8_t Stack[MaxChain + 2];
};

} // namespace

void DecodeRaster(TMemoryStream& CodeStream, int Width, int Height, int BitCount, bool Interlaced,
                  TGIFImage* ProgressTarget, bool& Damaged, std::uint8_t* Rows, int ColorDepth,
                  bool Lenient) {
  Damaged = false;
  auto Tables = std::make_unique<TDecoderTables>();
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
    const bool Listening = ProgressTarget && ProgressTarget->OnProgress;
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
    std::uint8_t FirstIndex = 0;
    bool TableFull = false;
    TPixelCursor Cursor(Width, Height, BitCount, Interlaced, Rows);
    std::uint8_t* const StackEnd = Tables->Stack + sizeof Tables->Stack;

    int Code = Reader.Fetch(CodeWidth, EndCode);
    while (Code != EndCode && !Cursor.Full()) {
      if (Code == ClearCode) {
        CodeWidth = InitialWidth;
        Limit = 1 << CodeWidth;
        NextFree = FirstFree;
        // Further clear codes change nothing, and an end code right after a
        // clear code ends the raster like anywhere else.
        do
          Code = Reader.Fetch(CodeWidth, EndCode);
        while (Code == ClearCode);
        if (Code == EndCode) break;
        Previous = Code;
        FirstIndex = static_cast<std::uint8_t>(Code & PixelMask);
        Cursor.Emit(&FirstIndex, 1);
        TableFull = false;
      } else {
        const int Incoming = Code;
        int Current = Code;
        std::uint8_t* Top = StackEnd;
        if (Code >= NextFree) {
          // Not yet in the table: the previous string followed by its own first index.
          *--Top = FirstIndex;
          Current = Previous;
        }
        while (Current > RootLimit) {
          if (StackEnd - Top > MaxChain) {
            if (!Lenient) RaiseGifErrorId(SGIFDecodeError);
            Damaged = true;
            break;
          }
          *--Top = Tables->Suffix[Current];
          Current = Tables->Prefix[Current];
        }
        if (Damaged) break;
        FirstIndex = static_cast<std::uint8_t>(Current & PixelMask);
        *--Top = FirstIndex;
        Cursor.Emit(Top, static_cast<int>(StackEnd - Top));
        if (!TableFull) {
          Tables->Prefix[NextFree] = static_cast<std::uint16_t>(Previous);
          Tables->Suffix[NextFree] = FirstIndex;
          if (++NextFree >= Limit) {
            if (CodeWidth < MaxCodeWidth) {
              ++CodeWidth;
              Limit <<= 1;
            } else {
              TableFull = true;
            }
          }
        }
        Previous = Incoming;
      }
      Code = Reader.Fetch(CodeWidth, EndCode);
      if (Listening && Size > 0)
        ReportProgress(ProgressTarget, TProgressStage::psRunning,
                       static_cast<int>(Reader.Position() * 100 / Size), std::string());
    }
    CodeStream.SetPosition(Reader.Position());
  } catch (const std::exception& Error) {
    CodeStream.SetPosition(Reader.Position());
    const auto* Known = dynamic_cast<const Exception*>(&Error);
    ReportProgress(ProgressTarget, TProgressStage::psEnding, 0,
                   Known ? Known->Message() : std::string(Error.what()));
    throw;
  }
  ReportProgress(ProgressTarget, TProgressStage::psEnding, 100, std::string());
}

} // namespace rx
