// The LZW encoder of GIF rasters (the codec's own, not installed).
#pragma once

#include "gifcore/lzw_decoder_internal.h"

#include <cstdint>
#include <functional>

namespace rx {

// Row Y of a picture's colour indices, one byte each, top row first.
using TRowSource = std::function<const std::uint8_t*(int Y)>;

// Compresses Height rows of Width indices, each below 2^CodeSize, into a GIF
// raster: the minimum code size byte (CodeSize, at least 2), the codes in data
// sub-blocks, and the terminator, written to Destination. An exception from
// the stream or from Progress ends the work with a final (csEnding, 0,
// message) report and continues to the caller.
void EncodeLZW(TStream& Destination, int Width, int Height, int CodeSize, const TRowSource& RowAt,
               const TCodecProgress* Progress);

} // namespace rx
