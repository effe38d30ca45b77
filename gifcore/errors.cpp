// The codec's errors and their codes, and the process-wide defaults.
#include "gifcore/core_internal.h"

namespace rx {

using namespace gif;

// Raises the codec's failures as exceptions that carry a TGIFErrorCode beside their text;
// GIFErrorCode reads that code back from a caught exception, so callers need not compare messages.
std::atomic<bool> LenientDecoding{true};

// Accepts only powers of two from 2 to 256: 16 gives 4, while 0, 1, 100 or 512 match no depth and
// raise ecColorCount.
RXGIF_DECODE_PATH int DepthForCount(int Count) {
  for (int Depth = 1; Depth <= 8; ++Depth)
    if (Count == 1 << Depth) return Depth;
  RaiseGifErrorId(SWrongColorCount);
}

TGIFErrorCode GIFErrorCode(const std::exception& Error) {
  // An exception without an EGIFCoded part makes the cast null, hence ecNone.
  const auto* Coded = dynamic_cast<const EGIFCoded*>(&Error);
  return Coded ? Coded->Code() : TGIFErrorCode::ecNone;
}

void RaiseGifError(const std::string& Message) {
  RaiseGifError(TGIFErrorCode::ecCorrupt, Message);
}

void RaiseGifError(TGIFErrorCode Code, const std::string& Message) {
  throw TGIFError<EInvalidGraphicOperation>(Code, Message);
}

namespace gif {

TGIFErrorCode CodeOfMessage(int Ident) {
  switch (Ident) {
  case SGIFVersion:
    return TGIFErrorCode::ecVersion;
  case SGIFEncodeError:
    return TGIFErrorCode::ecEncode;
  case SGIFCodeSize:
    return TGIFErrorCode::ecCodeSize;
  case SWrongColorCount:
    return TGIFErrorCode::ecColorCount;
  case SUnknownExtension:
    return TGIFErrorCode::ecUnknownExtension;
  case SNoGIFData:
    return TGIFErrorCode::ecNoData;
  case SChangeGIFSize:
    return TGIFErrorCode::ecSizeChange;
  // SGIFDecodeError and SGIFImageDescription land here, as does any identifier not listed.
  default:
    return TGIFErrorCode::ecCorrupt;
  }
}

void RaiseStreamRead() {
  throw TGIFError<EReadError>(TGIFErrorCode::ecTruncated, msg::StreamRead);
}

// Shares code and text with RaiseStreamRead; only the exception class tells them apart.
void RaiseStructureError() {
  throw TGIFError<EInvalidGraphicOperation>(TGIFErrorCode::ecTruncated, msg::StreamRead);
}

void RaiseFrameTooLarge() {
  throw TGIFError<EOutOfResources>(TGIFErrorCode::ecTooLarge, msg::OutOfResources);
}

} // namespace gif
} // namespace rx
