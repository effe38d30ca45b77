// Helpers shared by the core's sources and the picture classes above it; not
// part of any installed interface.
#pragma once

#include "gifcore/GIFCore.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

// Marks the functions that decoding a file runs. The compiler places them side
// by side, so that a program that decodes touches few pages of code: with
// them spread over the library, a small file's decode mapped more code than
// data.
#define RXGIF_DECODE_PATH [[gnu::hot]]

namespace rx::gif {

// String table identifiers of the codec's messages.
inline constexpr int SGIFVersion = 61092;
inline constexpr int SGIFEncodeError = 61093;
inline constexpr int SGIFDecodeError = 61094;
inline constexpr int SGIFCodeSize = 61095;
inline constexpr int SWrongColorCount = 61096;
inline constexpr int SUnknownExtension = 61097;
inline constexpr int SNoGIFData = 61098;
inline constexpr int SChangeGIFSize = 61099;
inline constexpr int SGIFImageDescription = 61100;

// The code of the message under a string table identifier.
TGIFErrorCode CodeOfMessage(int Ident);

// Raises the codec error whose text the string table holds under Ident.
[[noreturn]] inline void RaiseGifErrorId(int Ident) {
  RaiseGifError(CodeOfMessage(Ident), LoadStr(Ident));
}

// The platform's errors as the codec raises them, with their codes.
[[noreturn]] void RaiseStreamRead();     // EReadError, ecTruncated
[[noreturn]] void RaiseStructureError(); // EInvalidGraphicOperation, ecTruncated
[[noreturn]] void RaiseFrameTooLarge();  // EOutOfResources, ecTooLarge

// The header bytes of the last extension of List of that kind, read without
// making a record of it, so that asking stays free of changes to the list;
// false when there is none.
bool LastHeaderOfKind(const TExtensionList* List, std::uint8_t Kind,
                      std::array<std::uint8_t, 13>& Header);

// Bytes in the caller's memory, read where they lie; read only.
class TDataView : public TStream {
public:
  TDataView(const std::uint8_t* Data, std::int64_t Count) : FData(Data), FSize(Count) {}

  RXGIF_DECODE_PATH std::int64_t Read(void* Buffer, std::int64_t Count) override {
    if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    const std::int64_t N = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FData + FPosition, static_cast<std::size_t>(N));
    FPosition += N;
    return N;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  RXGIF_DECODE_PATH std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
    return FPosition;
  }
  void SetSize(std::int64_t) override { throw EWriteError(msg::StreamWrite); }

private:
  const std::uint8_t* FData;
  std::int64_t FSize;
  std::int64_t FPosition = 0;
};

// How many bytes follow the label of an extension of that kind before its
// sub-blocks, as the reader takes them (a graphic control extension has no
// others).
std::size_t ExtensionFixedSize(std::uint8_t Kind);

// The whole-file reader of gifcore/parser.cpp one block at a time, so that a
// reader fed in pieces runs the same code on each block once its bytes are
// there. Each Step reads from Data's position and takes Data's end for the
// end of the stream: a step given fewer bytes than its block holds reads it
// as a cut-off one.
class TGIFBlockReader {
public:
  enum TStage : std::uint8_t {
    rsScreen,     // next: the header and the screen with its global table
    rsFirstBlock, // next: the byte that introduces the first block
    rsBlock,      // Next() introduces a block, which goes on if the data does
    rsRun,        // inside a run of extensions; Next() introduces the block
    rsAfterFrame, // after a frame's raster: zero bytes, then the next block
    rsDone        // the trailer, the end of the data, or a stray byte
  };

  // Frames refer to their rasters at Bytes (the first byte of the data Step
  // reads), which Storage holds; without Bytes each frame keeps a copy.
  TGIFBlockReader(TGIFFile& File, const std::uint8_t* Bytes,
                  std::shared_ptr<const std::vector<std::uint8_t>> Storage);

  // Raises the whole-file reader's errors; File keeps what was read before.
  void Step(TStream& Data);
  // The facts of the frame whose descriptor begins Data (Next() introducing
  // it), as the step will read them, with no raster: Data holds the
  // descriptor, the local table and the code size byte.
  TGIFFrameData FrameFacts(TStream& Data) const;
  TStage Stage() const { return FStage; }
  std::uint8_t Next() const { return FNext; }

private:
  void ReadTrailerRun();

  TGIFFile& FFile;
  const std::uint8_t* FBytes;
  std::shared_ptr<const std::vector<std::uint8_t>> FStorage;
  // The global table as the frames share it; nullptr for none.
  std::shared_ptr<const TRGBTable> FGlobal;
  TStage FStage = rsScreen;
  std::uint8_t FNext = 0;
  std::unique_ptr<TExtensionList> FRun;
};

// The bytes that introduce the blocks of a stream.
inline constexpr std::uint8_t ExtensionIntroducer = 0x21;
inline constexpr std::uint8_t ImageIntroducer = 0x2C;
inline constexpr std::uint8_t Trailer = 0x3B;

// Little-endian 16-bit value at P.
constexpr int Word16(const std::uint8_t* P) {
  return P[0] | P[1] << 8;
}

// Bytes of a bottom-up bitmap row of Width pixels at Bits bits, padded to 4.
constexpr std::int64_t PaddedRowBytes(std::int64_t Width, int Bits) {
  return (Width * Bits + 31) / 32 * 4;
}

} // namespace rx::gif
