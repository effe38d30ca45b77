// The LZW encoder of GIF rasters (folder-private).
#pragma once

#include "platform/graphics/Graphics.h"

#include <cstdint>
#include <functional>
#include <string>

namespace rx {

// Progress of one encoding: stage, percentage 0..100 and a message.
using TEncodeProgress =
    std::function<void(TProgressStage Stage, std::uint8_t Percent, const std::string& Message)>;

// Compresses the colour indices of a bottom-up 1-, 4- or 8-bit picture into a GIF
// raster: the minimum code size byte, the codes in data sub-blocks, and the
// terminator, written to Destination. Rows go top to bottom. An exception from
// the stream or from Progress ends the work with a final (psEnding, 0, message)
// report and continues to the caller.
void EncodeRaster(TStream& Destination, const BITMAPINFOHEADER& Header, const std::uint8_t* Bits,
                  const TEncodeProgress& Progress);

} // namespace rx
