// Bitmap files held in memory: the 14-byte file header ("BM"), an info header,
// the colour table and the pixel rows. TBitmap loads and saves through these,
// and so does the clipboard.
#pragma once

#include "platform/core/Core.h"
#include "platform/graphics/Gdi.h"

#include <cstdint>
#include <vector>

namespace rx {

// An uncompressed image in the one layout the rest of the platform handles.
struct BitmapFileImage {
  // biSize 40, biCompression BI_RGB, biHeight > 0 (bottom-up), biPlanes 1,
  // biSizeImage = the size of Rows, biClrUsed = Colors.size() for 1/4/8 bits
  // and 0 otherwise.
  BITMAPINFOHEADER Header;
  // The colour table of a 1/4/8-bit image: 2^bits entries unless the file
  // listed fewer; empty for 16 (5-5-5), 24 and 32 bits.
  std::vector<RGBQUAD> Colors;
  // Bottom-up rows, each padded to 4 bytes (BytesPerScanline).
  std::vector<std::uint8_t> Rows;
};

// Reads one bitmap file image starting at the stream's position. On success the
// stream is left just after the pixel data that the file header points to.
// Accepts 12-byte core headers and 40/52/56/108/124-byte info headers, 1/4/8/16/
// 24/32 bits, uncompressed, run-length encoded (8 and 4 bits) and bit-field
// images. Bit fields other than 5-5-5 (16 bits) or 8-8-8 (32 bits) come back as
// 32-bit rows of blue, green, red, 0; run-length and top-down images come back
// uncompressed and bottom-up.
// Anything malformed, unsupported or cut short raises EInvalidGraphic; an image
// larger than the platform creates raises EOutOfResources before any allocation.
BitmapFileImage ReadBitmapFile(TStream& Stream);

// Writes a complete file image: file header, 40-byte info header, colour table
// and rows. The header's layout fields are derived from the image itself; an
// image whose parts disagree (rows of the wrong size, an indexed image without
// colours, an unknown bit count) raises EInvalidGraphic and writes nothing.
void WriteBitmapFile(TStream& Stream, const BitmapFileImage& Image);

} // namespace rx
