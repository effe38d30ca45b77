// The rows of a decoded frame (the core's own): where each row decoded goes.
#pragma once

#include "gifcore/lzw_decoder_internal.h"

#include <cstdint>

namespace rx::gif {

// The picture row that follows Y in interlaced order: rows 0, 8, 16, ...; then
// 4, 12, ...; then 2, 6, ...; then 1, 3, ...; passes beyond the last row are
// skipped. A result at or beyond Height means the frame is full. Pass starts
// at 0 with row 0.
int NextInterlacedRow(int Y, int Height, int& Pass);

// Bytes from one row of a layout to the next.
std::int64_t RowBytes(const TRasterLayout& Layout);

// Lays indices, held one per pixel in decoding order, into the rows of the
// picture: the first Count of them, row after row, in interlaced row order
// when asked. Rows not reached keep what they hold.
void PlaceRows(const std::uint8_t* Indices, std::int64_t Count, const TRasterLayout& Layout,
               std::uint8_t* Rows);

// Turns the first Count indices, held one per pixel in decoding order at the
// start of Rows, into the rows of an 8-bit picture in place: pixels not
// reached and row padding become 0, and the rows go where the picture's row
// order puts them.
void LayOutInPlace(std::uint8_t* Rows, std::int64_t Count, const TRasterLayout& Layout);

} // namespace rx::gif
