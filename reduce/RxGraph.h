// Colour reduction: bitmaps of any pixel format reduced to 8 bits per pixel with
// a colour table of at most 256 colours, for the GIF writer.
//
// Pictures are handled as device-independent rows: bottom-up, each row padded to
// 4 bytes; a 24-bit pixel is blue, green, red; a colour table entry is blue,
// green, red, reserved. The methods read each 24-bit pixel before writing the
// index that replaces it and write 8-bit rows from the start of the area, so
// Source and Destination may be the same memory.
#pragma once

#include "gifcore/GIFBasics.h"
#include "platform/graphics/Graphics.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace rx {

enum ReductionMethod : std::uint8_t {
  rmPopular = 0,         // the most frequent colours, the others mapped to the nearest of them
  rmMedianCut = 1,       // median cut over a 4-bit-per-channel histogram
  rmLevels784 = 2,       // 7 red x 8 green x 4 blue levels (224 colours)
  rmLevels666 = 3,       // 6 x 6 x 6 levels (216 colours)
  rmChannelDiagonal = 4, // one channel per pixel along diagonals, over three 64-step ramps
  rmGrey = 5,            // 256 grey levels
};

// The method the GIF writer uses for true-colour frames that are not kept grey.
inline std::atomic<ReductionMethod> DefaultReduction{rmPopular};

// An 8-bit version of Bitmap as a bitmap file image: 14-byte file header (rows at
// offset 1078), 40-byte info header (8 bits per pixel, the bitmap's width and
// positive height), 256 colour table entries (those the method leaves alone are
// zero) and the padded rows, bottom-up. The stream is positioned at 0 and owned by
// the caller. The result always has 8 bits per pixel, the only target the writer
// asks for, whatever TargetFormat says. A method outside rmPopular..rmGrey leaves
// the table zero and the rows unconverted.
// Raises EInvalidGraphic ("Bitmap image is not valid") for a bitmap without a
// handle or whose pixels cannot be read, and EOutOfMemory when the picture is
// larger than a bitmap file can describe or memory runs out.
std::unique_ptr<TMemoryStream> ReduceBitmap(TBitmap& Bitmap, TPixelFormat TargetFormat,
                                            ReductionMethod Method);

// The same reduction of a picture held as red, green, blue bytes (Width x
// Height pixels, the top row first), straight to the indexed image the GIF
// writer takes: the method's 256 entries and every pixel's index, no bitmap
// between them. Raises as ReduceBitmap does.
TGIFIndexedImage ReduceToIndexed(int Width, int Height, const std::uint8_t* Rgb,
                                 ReductionMethod Method);

// ---------------------------------------------------------------- methods

// Each method takes the info header of a 24-bit picture (width and positive
// height are used), its rows (Source) and where the 8-bit rows go (Destination),
// and fills all 256 entries of Table unless told otherwise.

// Median cut over 4096 cells of 4 bits per channel. Count: on entry the number of
// colours wanted (at most 256 are made), on return the number of entries made;
// the entries from there up to the wanted number are zero. A picture without
// pixels gives Count 0, a zero table and writes no rows.
void MedianCutReduce(const BITMAPINFOHEADER& Header, const std::uint8_t* Source,
                     std::uint8_t* Destination, RGBQUAD* Table, int& Count);

// The Colours (0..256) most frequent colours, channels AND-ed with the masks and
// the masks lowered a bit at a time while the picture holds more than 2049
// colours; other colours take the nearest of them. Unused entries are grey 128.
void PopularityReduce(const BITMAPINFOHEADER& Header, RGBQUAD* Table, const std::uint8_t* Source,
                      std::uint8_t* Destination, int Colours, std::uint8_t RedMask,
                      std::uint8_t GreenMask, std::uint8_t BlueMask);

// 7 x 8 x 4 levels in entries 0..223 (index 32r + 4g + b); 224..255 are 128.
void ReduceLevels784(const BITMAPINFOHEADER& Header, const std::uint8_t* Source,
                     std::uint8_t* Destination, RGBQUAD* Table);
// 6 x 6 x 6 levels in entries 0..215 (index 36r + 6g + b); 216..255 are 128.
void ReduceLevels666(const BITMAPINFOHEADER& Header, const std::uint8_t* Source,
                     std::uint8_t* Destination, RGBQUAD* Table);
// Red, green and blue ramps of 64 steps in 0..63, 64..127, 128..191; each pixel
// shows the channel (x + stored row) mod 3 picks. 192..255 are black.
void ReduceChannelDiagonal(const BITMAPINFOHEADER& Header, const std::uint8_t* Source,
                           std::uint8_t* Destination, RGBQUAD* Table);
// Entry i is grey i; a pixel takes (77 R + 150 G + 29 B) div 256.
void ReduceGrey(const BITMAPINFOHEADER& Header, const std::uint8_t* Source,
                std::uint8_t* Destination, RGBQUAD* Table);

// ---------------------------------------------------------------- palettes fitted to animations

// Beside the six methods above, which reduce one picture on its own: a palette
// fitted to the colours of many pictures (the frames of an animation) as the
// eye tells them apart, and the mapping of each picture to it with optional
// dithering that leaves still pixels alone, so that frames stay small.

// How many pixels of each colour a set of pictures holds.
class TColorCensus {
public:
  TColorCensus();
  // Counts Count pixels of red, green, blue bytes; a pixel whose Skip byte is
  // not 0 (see-through, or unchanged since the frame before) is left out.
  void Add(const std::uint8_t* Rgb, std::size_t Count, const std::uint8_t* Skip = nullptr);
  // The pictures' own colours, most frequent first, when there are at most
  // MaxColors (1..256) of them; otherwise MaxColors colours fitted to them: the
  // cells of a 6-bit-per-channel histogram split by variance in a perceptual
  // space (Oklab), then refined by weighted k-means there. Empty without pixels.
  std::vector<TRGBTriple> Palette(int MaxColors) const;
  // Whether the pictures hold at most MaxColors colours, so that Palette
  // gives them exactly.
  bool FitsIn(int MaxColors) const {
    return !FOverflow && FExact.size() <= static_cast<std::size_t>(MaxColors);
  }
  // The largest distance in Oklab from the pictures' colours (each 6-bit
  // histogram cell at its mean) to their nearest entry of Palette: about 0.02
  // is the least difference a person sees between two flat colours.
  double LargestError(const std::vector<TRGBTriple>& Palette) const;

private:
  struct TCell {
    double Red = 0, Green = 0, Blue = 0, Count = 0;
  };
  std::vector<TCell> FCells;                                   // 2^18 cells of 6 bits per channel
  std::vector<std::pair<std::uint32_t, std::uint64_t>> FExact; // while at most 256 colours
  bool FOverflow = false;
};

// The entry of a palette nearest to a colour in Oklab, remembered for every
// colour asked about.
class TNearestEntry {
public:
  explicit TNearestEntry(const std::vector<TRGBTriple>& Palette);
  int Find(std::uint8_t Red, std::uint8_t Green, std::uint8_t Blue);
  const std::vector<TRGBTriple>& Palette() const { return FPalette; }

private:
  struct TFree {
    void operator()(std::uint16_t* P) const { std::free(P); }
  };
  struct TEntryLab {
    float L, A, B;
    int Index;
  };
  std::vector<TRGBTriple> FPalette;
  std::vector<TEntryLab> FSorted;                // by lightness, for a search that stops early
  std::unique_ptr<std::uint16_t[], TFree> FMemo; // 2^24 entries: index + 1, 0 not yet known
};

enum class TDither : std::uint8_t {
  None,      // the nearest entry: flat art, text, screen recordings
  Ordered,   // a fixed 8 x 8 threshold pattern: steady and cheap to store
  Diffusion, // serpentine error diffusion: smooth gradients in photos and film
};

// The frame mapped before, for MapToPalette: its colours, its skipped pixels
// (none: every pixel shown) and the indices it got.
struct TPreviousFrame {
  const std::uint8_t* Rgb = nullptr;
  const std::uint8_t* Skip = nullptr;
  const std::uint8_t* Indices = nullptr;
};

// Maps a Width x Height picture of red, green, blue bytes (top row first) to
// entries of Nearest's palette in Indices. Pixels whose Skip byte is not 0 get
// index 0 and spread no error. With Previous (the frame before, same size), a
// pixel it showed in the same colour keeps its former index, so that
// dithering does not make still areas flicker; with Slack above 0, a pixel
// whose colour changed keeps it too while that entry is at most Slack (summed
// over the channels) farther from the new colour than the nearest entry, so
// that small changes (noise, slow pans of smooth areas) cost nothing to
// store. Strength (0..100) is the share of the error that is spread.
void MapToPalette(TNearestEntry& Nearest, int Width, int Height, const std::uint8_t* Rgb,
                  const std::uint8_t* Skip, TDither Dither, int Strength,
                  const TPreviousFrame* Previous, std::uint8_t* Indices, int Slack = 0);

// ---------------------------------------------------------------- level tables

inline constexpr std::array<std::uint8_t, 4> Levels4{0, 85, 170, 255};
inline constexpr std::array<std::uint8_t, 6> Levels6{0, 51, 102, 153, 204, 255};
inline constexpr std::array<std::uint8_t, 7> Levels7{0, 43, 85, 128, 170, 213, 255};
inline constexpr std::array<std::uint8_t, 8> Levels8{0, 36, 73, 109, 146, 182, 219, 255};

// The index of the level nearest to Value; the lower index on equal distance.
template <std::size_t N>
constexpr int NearestLevel(int Value, const std::array<std::uint8_t, N>& Levels) {
  int Best = 0;
  for (int i = 1; i < static_cast<int>(N); ++i) {
    const int Distance = Value > Levels[i] ? Value - Levels[i] : Levels[i] - Value;
    const int BestDistance = Value > Levels[Best] ? Value - Levels[Best] : Levels[Best] - Value;
    if (Distance < BestDistance) Best = i;
  }
  return Best;
}

// Nk[v] = NearestLevel(v, the k-level list), for every byte value.
struct TLevelLookup {
  std::array<std::uint8_t, 256> N4, N6, N7, N8;
};

// The tables, built on first use (thread-safe) and read-only afterwards.
const TLevelLookup& LevelLookup();

// The module's start-up: builds the level tables now rather than on first use.
// Calling it more than once, or not at all, is harmless.
void RxGraphStartup();

} // namespace rx
