// An LZW encoder for GIF rasters that spends time for bytes: pixels that may
// take either of two indices take the one that continues the current string,
// and a full string table can be kept for as long as it still pays.
#pragma once

#include <cstdint>
#include <vector>

namespace rx::tools {

enum class TTableFull : std::uint8_t {
  Clear, // a fresh table once the full one has served KeepFor more pixels (0: at once,
         // as the codec's encoder does)
  Keep,  // keep encoding with the full table until its strings stop matching
};

// The raster (minimum code size byte, sub-blocks, terminator) of Width x
// Height pixels. Pixel I is Primary[I], or Alternative[I] where that is not
// -1 and continues a string better; Chosen, when given, receives the value
// each pixel took, and Filled whether the string table ever filled (when it
// did not, the policy made no difference). Without alternatives, Lookahead
// above 0 lets a string end up to that many pixels short of the longest in
// the table, where the strings that follow then reach further. Every value
// must be below 2^CodeSize (CodeSize 2..8).
std::vector<std::uint8_t> EncodeChoices(int Width, int Height, int CodeSize,
                                        const std::vector<std::uint8_t>& Primary,
                                        const std::vector<int>& Alternative, TTableFull Policy,
                                        std::vector<std::uint8_t>* Chosen = nullptr,
                                        int KeepFor = 0, bool* Filled = nullptr, int Lookahead = 0);

} // namespace rx::tools
