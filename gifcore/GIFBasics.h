// What every part of the GIF core shares: colour tables, the format version,
// the limits and options of decoding, and the codec's errors with their codes.
#pragma once

#include "platform/core/Core.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace rx {

// ---------------------------------------------------------------- colour tables

struct TRGBTriple {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
};
static_assert(sizeof(TRGBTriple) == 3, "colour tables are read and written as raw triples");

// A GIF colour table. A table read from a file has 2, 4, ... 256 entries; a
// TripleCount of 0 means there is no table (and all triples are zero).
struct TRGBTable {
  std::int32_t TripleCount = 0;
  TRGBTriple Triples[256] = {};
};

enum TGIFVersion : std::uint8_t { fvNone = 0, fv87a = 1, fv89a = 2 };

// Bits per index (1..8) of a table of Count entries; raises for anything that
// is not 2, 4, ... 256.
int DepthForCount(int Count);
// The smallest depth d (1..8) whose 2^d entries hold Count colours.
int DepthToHold(int Count);

// A picture of colour indices with its table, as the colour reduction makes
// one and the writer takes one.
struct TGIFIndexedImage {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Indices; // Width x Height, the top row first
  TRGBTable Table;                   // 1 to 256 entries; every index below its count
  int TransparentIndex = -1;         // -1 for none
};

// ---------------------------------------------------------------- limits and options

// Largest frame decoded: each side at most 65535 and at most 2^26 pixels in
// all. A small file can describe frames far larger than memory; larger ones
// are refused with "Out of system resources" before anything is allocated.
inline constexpr std::int64_t MaxFrameSide = 65535;
inline constexpr std::int64_t MaxFramePixels = std::int64_t{1} << 26;
// The bytes of decoded frames a picture keeps beyond its two most recently
// used ones.
inline constexpr std::size_t FrameCacheBytes = std::size_t{64} << 20;

// The process-wide default of TGIFOptions::Lenient: while on, damaged raster
// data marks the frame Damaged and decoding goes on or stops quietly; while
// off, it raises.
extern std::atomic<bool> LenientDecoding;

// How one picture or decoder reads; by default as the process-wide settings.
struct TGIFOptions {
  // Unset: LenientDecoding at the time of decoding.
  std::optional<bool> Lenient;
  // Frames of more pixels than this are refused (MaxFramePixels at most counts).
  std::int64_t MaxFramePixels = rx::MaxFramePixels;
  std::size_t FrameCacheBytes = rx::FrameCacheBytes;

  bool IsLenient() const { return Lenient.value_or(LenientDecoding.load()); }
  // Whether a frame of that size may be decoded.
  bool FrameFits(std::int64_t Width, std::int64_t Height) const {
    return Width >= 0 && Height >= 0 && Width <= MaxFrameSide && Height <= MaxFrameSide &&
           Width * Height <= std::min(MaxFramePixels, rx::MaxFramePixels);
  }
};

// ---------------------------------------------------------------- errors

// What went wrong, for a program to branch on; the exception's text says it
// for a person.
enum class TGIFErrorCode : std::uint8_t {
  ecNone,             // not an error of the codec
  ecVersion,          // not a GIF stream, or an unknown version
  ecEncode,           // a picture that cannot be encoded
  ecCorrupt,          // raster data that cannot be decoded (strict decoding)
  ecCodeSize,         // a minimum code size outside 2..9 (strict decoding)
  ecColorCount,       // a colour table that is not 2, 4, ... 256 entries, or none
  ecUnknownExtension, // an extension cut off by the end of the data
  ecNoData,           // nothing to write
  ecSizeChange,       // a GIF picture's size set from outside
  ecTruncated,        // the stream ends inside a block, or holds a stray byte
  ecTooLarge,         // a frame beyond the size limit
  ecBadBuffer,        // rows handed to the decoder that cannot hold the frame
};

// The code every exception the codec raises carries beside its text. Catch
// the platform's exception classes as before, or this to branch on the code.
class EGIFCoded {
public:
  explicit EGIFCoded(TGIFErrorCode Code) : FCode(Code) {}
  virtual ~EGIFCoded() = default;
  TGIFErrorCode Code() const noexcept { return FCode; }

private:
  TGIFErrorCode FCode;
};

// A platform exception of class Base that carries a code.
template <class Base> class TGIFError : public Base, public EGIFCoded {
public:
  TGIFError(TGIFErrorCode Code, const std::string& Message) : Base(Message), EGIFCoded(Code) {}
};

// The code of an exception the codec raised; ecNone for any other.
TGIFErrorCode GIFErrorCode(const std::exception& Error);

// Raises EInvalidGraphicOperation with Message (code ecCorrupt unless given).
[[noreturn]] void RaiseGifError(const std::string& Message);
[[noreturn]] void RaiseGifError(TGIFErrorCode Code, const std::string& Message);

} // namespace rx
