// The stream decoder: bytes are held until the block they belong to is
// complete, then the whole-file reader's step reads that block, so that both
// read the same. At the end of the data the held bytes are read as a stream
// cut off there.
#include "gifcore/GIFStream.h"

#include "gifcore/core_internal.h"
#include "gifcore/lzw_decoder_internal.h"
#include "gifcore/raster_layout_internal.h"

#include <algorithm>
#include <cctype>

namespace rx {

using namespace gif;

namespace {

constexpr std::size_t ScreenBytes = 13; // signature, version, screen descriptor

// Bounds on what a block in progress may hold, far beyond any real GIF, so
// that a stream whose raster or extensions never end fails instead of growing
// without end. A raster needs at most 12 bits a pixel, and a clear code before
// every pixel doubles that; the allowance covers the descriptor, the table and
// padding. The extensions before a frame are held together until it comes.
constexpr std::size_t RasterBytesPerPixel = 4;
constexpr std::size_t RasterAllowance = std::size_t{1} << 20;
constexpr std::size_t MaxRunBytes = std::size_t{16} << 20;

std::size_t TableBytes(std::uint8_t Packed) {
  return (Packed & 0x80) ? std::size_t{3} << ((Packed & 7) + 1) : 0;
}

bool SameText(const std::uint8_t* Bytes, const char* Text) {
  for (std::size_t I = 0; Text[I]; ++I)
    if (std::tolower(Bytes[I]) != std::tolower(static_cast<unsigned char>(Text[I]))) return false;
  return true;
}

} // namespace

struct TGIFStreamDecoder::TRowsInProgress {
  TRowsInProgress(TGIFFrameData Frame, bool Lenient)
      : Facts(std::move(Frame)), Raster(Facts.Width, Facts.Height, Facts.ColorDepth, Lenient) {}

  TGIFFrameData Facts;
  TRasterInProgress Raster;
  // How far the sub-blocks had been measured when they were last decoded.
  std::size_t Scanned = 0;
  // Rows reported, and where the next one goes in the frame.
  int Reported = 0;
  int Row = 0;
  int Pass = 0;
};

TGIFStreamDecoder::TGIFStreamDecoder(TGIFStreamEvents Events, const TGIFOptions& Options)
    : FEvents(std::move(Events)), FFile(std::make_unique<TGIFFile>(Options)),
      FReader(std::make_unique<TGIFBlockReader>(*FFile, nullptr, nullptr)) {}

TGIFStreamDecoder::~TGIFStreamDecoder() = default;

void TGIFStreamDecoder::Feed(const void* Data, std::size_t Count) {
  if (FState != dsReading || FFinished || Count == 0) return;
  const auto* Bytes = static_cast<const std::uint8_t*>(Data);
  // Bytes already read are dropped once they are the larger part, so that
  // holding costs no more than twice the block in progress.
  if (FOffset > 0 && FOffset >= FBuffer.size() - FOffset) {
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FOffset));
    FOffset = 0;
  }
  FBuffer.insert(FBuffer.end(), Bytes, Bytes + Count);
  Advance(false);
}

void TGIFStreamDecoder::Finish() {
  if (FFinished) return;
  FFinished = true;
  Advance(true);
  FBuffer = {};
  FOffset = 0;
}

// Whether the bytes the next step reads are known, and how many; false while
// the block in progress is still open.
bool TGIFStreamDecoder::NeededBytes(std::size_t& Needed) {
  const std::size_t Available = FBuffer.size() - FOffset;
  const std::uint8_t* P = FBuffer.data() + FOffset;
  const std::uint8_t Next = FReader->Next();
  switch (FReader->Stage()) {
  case TGIFBlockReader::rsScreen:
    // A stream that is no GIF fails as soon as that shows.
    if (Available >= 3 && !SameText(P, "GIF")) {
      Needed = 3;
      return true;
    }
    if (Available >= 6 && !SameText(P + 3, "87a") && !SameText(P + 3, "89a")) {
      Needed = 6;
      return true;
    }
    if (Available < ScreenBytes) return false;
    Needed = ScreenBytes + TableBytes(P[10]);
    return true;
  case TGIFBlockReader::rsFirstBlock:
  case TGIFBlockReader::rsAfterFrame:
    Needed = 1;
    return true;
  case TGIFBlockReader::rsBlock:
    // Whether the stream goes on after the introducer decides what it means.
    Needed = (Next == 0x00 || Next == Trailer) ? 0 : 1;
    return true;
  case TGIFBlockReader::rsRun:
    if (Next == ExtensionIntroducer) {
      // The label, the fixed bytes of a known kind, the sub-blocks, and the
      // byte after them.
      if (Available < 1) return false;
      std::size_t Start = 1;
      bool SubBlocks = true;
      for (std::uint8_t Kind = 0; Kind < 4; ++Kind)
        if (ExtensionLabels[Kind] == P[0]) {
          Start += ExtensionFixedSize(Kind);
          SubBlocks = Kind != ekGraphicControl;
        }
      std::size_t End = Start;
      if (SubBlocks && !ScanSubBlocks(Start, End)) return false;
      Needed = End + 1;
      return true;
    }
    if (Next == ImageIntroducer) {
      // The descriptor, the local table, the code size byte, the sub-blocks.
      if (Available < 9) return false;
      std::size_t End = 0;
      if (!ScanSubBlocks(9 + TableBytes(P[8]) + 1, End)) return false;
      Needed = End;
      return true;
    }
    Needed = 0;
    return true;
  case TGIFBlockReader::rsDone:
    return false;
  }
  return false;
}

// Measures the sub-blocks from offset From of the block in progress up to
// their terminator; End is the offset after it. Resumes where the last call
// stopped.
bool TGIFStreamDecoder::ScanSubBlocks(std::size_t From, std::size_t& End) {
  const std::size_t Available = FBuffer.size() - FOffset;
  const std::uint8_t* P = FBuffer.data() + FOffset;
  std::size_t At = FScan == 0 ? From : FScan;
  while (At < Available) {
    const std::uint8_t Length = P[At];
    if (Length == 0) {
      End = At + 1;
      FScan = At;
      return true;
    }
    At += 1 + std::size_t{Length};
  }
  FScan = At;
  return false;
}

void TGIFStreamDecoder::ReportDescriptor(std::size_t Available) {
  if (FDescribed || FReader->Stage() != TGIFBlockReader::rsRun ||
      FReader->Next() != ImageIntroducer || Available < 9)
    return;
  FDescribed = true;
  const std::uint8_t* P = FBuffer.data() + FOffset;
  TGIFFrameDescriptor D;
  D.Left = Word16(P);
  D.Top = Word16(P + 2);
  D.Width = Word16(P + 4);
  D.Height = Word16(P + 6);
  if (D.Width == 0) D.Width = FFile->Screen.Width;
  if (D.Height == 0) D.Height = FFile->Screen.Height;
  D.Flags = P[8];
  D.Interlaced = (P[8] & 0x40) != 0;
  D.HasLocalTable = (P[8] & 0x80) != 0;
  if (FEvents.OnDescriptor) FEvents.OnDescriptor(FFrameCount, D);
}

// The rows of the image block in progress that its sub-blocks so far give,
// decoded from where the last call stopped.
void TGIFStreamDecoder::ReportRows(std::size_t Available) {
  if (!FEvents.OnRow || FReader->Stage() != TGIFBlockReader::rsRun ||
      FReader->Next() != ImageIntroducer || Available < 9)
    return;
  const std::uint8_t* P = FBuffer.data() + FOffset;
  const std::size_t RasterAt = 9 + TableBytes(P[8]);
  if (Available <= RasterAt) return;
  if (!FRows) {
    TDataView Head(P, static_cast<std::int64_t>(RasterAt + 1));
    TGIFFrameData Facts;
    try {
      Facts = FReader->FrameFacts(Head);
    } catch (const std::exception&) {
      Facts = {}; // the step reports what is wrong once the block is there
    }
    // Frames the whole decoding refuses have no rows before they are read.
    if (Facts.ColorDepth < 1 || Facts.ColorDepth > 8 || Facts.Width <= 0 || Facts.Height <= 0 ||
        !FFile->Options.FrameFits(Facts.Width, Facts.Height)) {
      Facts.Height = 0;
    }
    FRows = std::make_unique<TRowsInProgress>(std::move(Facts), FFile->Options.IsLenient());
  }
  TRowsInProgress& R = *FRows;
  // Codes are decoded a whole sub-block at a time: nothing new until one is complete.
  if (R.Facts.Height == 0 || FScan == R.Scanned) return;
  R.Scanned = FScan;
  const std::int64_t Produced = R.Raster.Continue({P + RasterAt, Available - RasterAt});
  const auto Width = static_cast<std::int64_t>(R.Facts.Width);
  const std::uint8_t* Indices = R.Raster.Indices();
  while (R.Reported < Produced / Width) {
    FEvents.OnRow(FFrameCount, R.Facts, R.Row, Indices + R.Reported * Width);
    ++R.Reported;
    R.Row = R.Facts.Interlaced ? NextInterlacedRow(R.Row, R.Facts.Height, R.Pass) : R.Row + 1;
  }
}

// One step of the reader over the held bytes; false when it raised.
bool TGIFStreamDecoder::RunStep(std::size_t Available) {
  TDataView Data(FBuffer.data() + FOffset, static_cast<std::int64_t>(Available));
  try {
    FReader->Step(Data);
  } catch (const std::exception& Error) {
    FState = dsFailed;
    FError = std::current_exception();
    FErrorCode = GIFErrorCode(Error);
    FErrorText = Error.what();
  }
  FOffset += static_cast<std::size_t>(Data.Position());
  FScan = 0;
  return FState != dsFailed;
}

void TGIFStreamDecoder::Advance(bool AtEnd) {
  while (FState == dsReading) {
    const std::size_t Available = FBuffer.size() - FOffset;
    const auto Stage = FReader->Stage();
    if (Stage == TGIFBlockReader::rsDone) {
      FState = dsEnded;
      FBuffer = {};
      FOffset = 0;
      if (FEvents.OnEnd) FEvents.OnEnd();
      return;
    }
    ReportDescriptor(Available);
    if (!AtEnd) {
      std::size_t Needed = 0;
      if (!NeededBytes(Needed) || Needed > Available) {
        if (!HoldsTooMuch(Available)) {
          ReportRows(Available);
          return;
        }
        Refuse();
      }
    }
    const bool InRun = Stage == TGIFBlockReader::rsRun && FReader->Next() == ExtensionIntroducer;
    const std::size_t Before = FOffset;
    const bool Ok = FState != dsFailed && RunStep(Available);
    FRunBytes = InRun ? FRunBytes + (FOffset - Before) : 0;
    if (FReader->Stage() != TGIFBlockReader::rsRun || FReader->Next() != ImageIntroducer)
      FRows.reset();
    // The frame read leaves the reader's file at once: the caller has it.
    if (!FFile->Frames.empty()) {
      TGIFFrameData Frame = std::move(FFile->Frames.back());
      FFile->Frames.clear();
      FDescribed = false;
      const int Index = FFrameCount++;
      if (FEvents.OnFrame) FEvents.OnFrame(Index, std::move(Frame));
    }
    if (Stage == TGIFBlockReader::rsScreen && FReader->Stage() != TGIFBlockReader::rsScreen &&
        FFile->Screen.Version != fvNone && Ok && FEvents.OnScreen)
      FEvents.OnScreen(FFile->Screen);
    if (!Ok) {
      FBuffer = {};
      FOffset = 0;
      if (FEvents.OnError) {
        try {
          std::rethrow_exception(FError);
        } catch (const std::exception& Error) {
          FEvents.OnError(Error, FErrorCode);
        }
      }
      return;
    }
  }
}

// Whether the block in progress, still open with Available bytes held, has
// grown beyond what any real GIF holds there.
bool TGIFStreamDecoder::HoldsTooMuch(std::size_t Available) const {
  if (FReader->Stage() != TGIFBlockReader::rsRun) return false;
  if (FReader->Next() == ExtensionIntroducer) return FRunBytes + Available > MaxRunBytes;
  if (FReader->Next() != ImageIntroducer || Available < 9) return false;
  const std::uint8_t* P = FBuffer.data() + FOffset;
  const std::int64_t Width = Word16(P + 4) ? Word16(P + 4) : FFile->Screen.Width;
  const std::int64_t Height = Word16(P + 6) ? Word16(P + 6) : FFile->Screen.Height;
  // A frame beyond the size limit cannot be decoded anyway.
  const std::int64_t Pixels = std::clamp<std::int64_t>(
      std::min(Width * Height, FFile->Options.MaxFramePixels), 0, MaxFramePixels);
  return Available > RasterBytesPerPixel * static_cast<std::size_t>(Pixels) + RasterAllowance;
}

// Stops the stream with the codec's error for data beyond its limits.
void TGIFStreamDecoder::Refuse() {
  try {
    RaiseFrameTooLarge();
  } catch (const std::exception& Error) {
    FState = dsFailed;
    FError = std::current_exception();
    FErrorCode = GIFErrorCode(Error);
    FErrorText = Error.what();
  }
}

} // namespace rx
