// Helpers shared by the codec's sources; not part of the module's interface.
#pragma once

#include "gif/RxGIF.h"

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

// Raises the codec error whose text the string table holds under Ident.
[[noreturn]] inline void RaiseGifErrorId(int Ident) {
  RaiseGifError(LoadStr(Ident));
}

// Bits per pixel of a frame bitmap for a table depth (1, 4 or 8); 0 for a
// depth outside 1..8.
constexpr int BitCountForDepth(int Depth) {
  if (Depth == 1) return 1;
  if (Depth >= 2 && Depth <= 4) return 4;
  if (Depth >= 5 && Depth <= 8) return 8;
  return 0;
}

// The header bytes of the last extension of List of that kind, read without
// making a record of it, so that asking stays free of changes to the list;
// false when there is none.
bool LastHeaderOfKind(const TExtensionList* List, std::uint8_t Kind,
                      std::array<std::uint8_t, 13>& Header);

// Little-endian 16-bit value at P.
constexpr int Word16(const std::uint8_t* P) {
  return P[0] | P[1] << 8;
}

} // namespace rx::gif
