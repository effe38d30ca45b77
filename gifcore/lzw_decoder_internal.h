// The LZW decoder of GIF rasters (the codec's own, not installed).
#pragma once

#include "gifcore/GIFCore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace rx {

// The rows a raster is decoded into: Height bottom-up rows of Width pixels at
// BitCount (1, 4 or 8) bits, each padded to 4 bytes; or, when TopDown (8 bits
// only), Height rows of exactly Width bytes, the top row first. Rows come in
// interlaced order when Interlaced. Codes up to 2^ColorDepth - 1 are pixel
// values.
struct TRasterLayout {
  int Width = 0;
  int Height = 0;
  int BitCount = 8;
  bool Interlaced = false;
  int ColorDepth = 8;
  bool TopDown = false;
};

// Where decoding or encoding stands, for a listener: starting (0), running
// (the percentage done, at each row), ending (100, or 0 with the error's text
// when the work failed).
enum class TCodecStage { csStarting, csRunning, csEnding };
using TCodecProgress =
    std::function<void(TCodecStage Stage, int PercentDone, const std::string& Message)>;

struct TDecodeResult {
  // Damage was met in lenient mode; decoding stopped there.
  bool Damaged = false;
  // The pixels laid into the rows, in decoding order (all Width x Height of
  // them unless the raster ended early).
  std::int64_t Placed = 0;
};

// Decodes a frame's raster (the minimum code size byte, then the data
// sub-blocks) into Rows, which must hold
// at least Height rows of the layout ("Bitmap image is not valid" otherwise,
// before anything is read). Each pixel placed writes its whole byte when it is
// the first of that byte; row padding and pixels not reached keep what they
// held, so Rows are zero-filled unless the caller clears those itself. Where
// Rows has RasterWorkingRoom(Layout) bytes beyond the rows, the decoder works
// in them (with no memory of its own for the pixels), and then sets padding
// and pixels not reached to 0 itself, leaving the bytes beyond the rows
// undefined. Where decoding stopped (just after the last sub-block it took
// in), also when it failed, goes to StoppedAt when it is given. Strict mode
// raises where lenient mode reports damage. Progress goes to Progress when it
// is given.
TDecodeResult DecodeRaster(std::span<const std::uint8_t> Raster, const TRasterLayout& Layout,
                           std::span<std::uint8_t> Rows, const TCodecProgress* Progress,
                           bool Lenient, std::int64_t* StoppedAt = nullptr);
// The same for a code stream from its position, which is left where decoding
// stopped.
TDecodeResult DecodeRaster(TMemoryStream& CodeStream, const TRasterLayout& Layout,
                           std::span<std::uint8_t> Rows, const TCodecProgress* Progress,
                           bool Lenient);

// A raster decoded as its bytes arrive: each Continue decodes what the
// sub-blocks that have arrived whole hold, going on from where the last call
// stopped, so that each code is decoded once. The indices, one per pixel in
// decoding order, are those DecodeRaster gives for the whole raster, as far
// as they go. Decoding stops for good at the raster's end, at damage or at an
// error, which decoding the whole raster then reports.
class TRasterInProgress {
public:
  TRasterInProgress(int Width, int Height, int ColorDepth, bool Lenient);
  ~TRasterInProgress();
  TRasterInProgress(const TRasterInProgress&) = delete;
  TRasterInProgress& operator=(const TRasterInProgress&) = delete;

  // Raster: the minimum code size byte and the sub-blocks after it that have
  // arrived, the last perhaps in part; the bytes of the last call and more,
  // wherever they lie now. The pixels decoded so far.
  std::int64_t Continue(std::span<const std::uint8_t> Raster);
  const std::uint8_t* Indices() const;

private:
  struct TState;
  std::unique_ptr<TState> F;
};

// The bytes beyond a layout's rows that let DecodeRaster decode in the rows
// themselves; 0 when it never does for that layout (small bottom-up frames, or
// not 8-bit ones).
std::size_t RasterWorkingRoom(const TRasterLayout& Layout);

} // namespace rx
