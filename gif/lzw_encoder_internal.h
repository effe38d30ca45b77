// The LZW encoder as the picture classes use it: from bitmap rows.
#pragma once

#include "gifcore/lzw_encoder_internal.h"
#include "platform/graphics/Graphics.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rx {

// Progress of one encoding: stage, percentage 0..100 and a message.
using TEncodeProgress =
    std::function<void(TProgressStage Stage, std::uint8_t Percent, const std::string& Message)>;

// Row Y (the top row first) of a bottom-up 1-, 4- or 8-bit picture as one
// index a byte; rows at 1 and 4 bits are unpacked into Unpacked, which must
// outlive the source.
TRowSource BitmapRows(const BITMAPINFOHEADER& Header, const std::uint8_t* Bits,
                      std::vector<std::uint8_t>& Unpacked);

// Compresses the colour indices of a bottom-up 1-, 4- or 8-bit picture into a GIF
// raster: the minimum code size byte, the codes in data sub-blocks, and the
// terminator, written to Destination. Rows go top to bottom. An exception from
// the stream or from Progress ends the work with a final (psEnding, 0, message)
// report and continues to the caller.
void EncodeRaster(TStream& Destination, const BITMAPINFOHEADER& Header, const std::uint8_t* Bits,
                  const TEncodeProgress& Progress);

} // namespace rx
