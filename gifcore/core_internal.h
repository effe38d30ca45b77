// Helpers shared by the core's sources and the picture classes above it; not
// part of any installed interface.
#pragma once

#include "gifcore/GIFCore.h"

#include <array>
#include <string>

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

// Little-endian 16-bit value at P.
constexpr int Word16(const std::uint8_t* P) {
  return P[0] | P[1] << 8;
}

// Bytes of a bottom-up bitmap row of Width pixels at Bits bits, padded to 4.
constexpr std::int64_t PaddedRowBytes(std::int64_t Width, int Bits) {
  return (Width * Bits + 31) / 32 * 4;
}

} // namespace rx::gif
