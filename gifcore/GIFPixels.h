// Frames decoded into the caller's memory, as colour indices or as RGBA, and
// the frames of an animation composed by their disposal methods into an RGBA
// canvas. No colour key is involved: see-through pixels have alpha 0.
#pragma once

#include "gifcore/GIFFile.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rx {

struct TGIFDecodeResult {
  // Damage was met in lenient decoding; decoding stopped there, and the
  // pixels not reached hold index 0.
  bool Damaged = false;
  // The pixels decoded, in decoding order.
  std::int64_t Placed = 0;
};

// Decodes frames, keeping its working memory from one frame to the next. A
// frame without a colour table raises "Wrong number of colors; must be a
// power of 2", one beyond the options' size limit "Out of system resources";
// damaged data raises only in strict decoding.
class TGIFFrameDecoder {
public:
  explicit TGIFFrameDecoder(const TGIFOptions& Options = {}) : FOptions(Options) {}

  // The indices of Frame: Height rows of Width bytes, the top row first, each
  // Stride bytes after the one before.
  TGIFDecodeResult DecodeIndices(const TGIFFrameData& Frame, std::uint8_t* Out,
                                 std::ptrdiff_t Stride);
  // The colours of Frame: Height rows of Width pixels of 4 bytes (red, green,
  // blue, alpha), Stride bytes apart; the see-through index gives 0, 0, 0, 0,
  // every other pixel alpha 255.
  TGIFDecodeResult DecodeRGBA(const TGIFFrameData& Frame, std::uint8_t* Out, std::ptrdiff_t Stride);
  // The indices of Frame in the decoder's own memory, Width a row, valid
  // until the next decoding.
  const std::uint8_t* DecodeInPlace(const TGIFFrameData& Frame, TGIFDecodeResult& Result);

private:
  friend class TRGBAComposer;
  // The bytes DecodeWithin needs for Frame: its indices and room to work in.
  static std::size_t WorkingSize(const TGIFFrameData& Frame);
  // Decodes the indices of Frame into the first Width x Height bytes of
  // Memory, which holds WorkingSize(Frame); what lies beyond them is undefined.
  TGIFDecodeResult DecodeWithin(const TGIFFrameData& Frame, std::span<std::uint8_t> Memory);

  TGIFOptions FOptions;
  std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>> FScratch;
};

// The RGBA of each entry of a frame's table (alpha 255), the see-through
// entry 0, 0, 0, 0; entries beyond the table grey. Little-endian words.
void FramePalette(const TGIFFrameData& Frame, std::uint32_t (&Palette)[256]);

// What finding the start of a rebuild needs to know of a frame.
struct TFrameCover {
  bool CoversScreen = false; // the whole logical screen from its top-left corner
  bool Opaque = false;       // no see-through pixels
  int Disposal = 0;
};

// For each frame N, the frame a rebuild of N starts from: the nearest one at
// or before N after which nothing earlier shows. A frame qualifies when it
// covers the whole screen and either is opaque and stays (or is N itself), or,
// before N, is cleared to the background after it was shown. A frame that a
// rebuild skips (restore-to-previous and reserved methods) lets the frames
// before it show again, so it is no start. Frame 0 when none is.
std::vector<int> RebuildStarts(const std::vector<TFrameCover>& Frames);

// The full logical screen of a frame as an animation shows it, composed over
// the frames before it by their disposal methods, in an RGBA canvas (red,
// green, blue, alpha) whose see-through pixels have alpha 0: the screen
// starts see-through, and a frame cleared to the background leaves its area
// see-through again. Composing the frame after the last one composed into the
// same canvas touches only what changes; anything else rebuilds from the
// nearest frame that hides everything before it. The file must outlive the
// composer and stay unchanged; call Reset after a change.
class TRGBAComposer {
public:
  explicit TRGBAComposer(const TGIFFile& File);

  // Composes frame N (the last frame for an N beyond it; a negative N or a
  // file without frames raises the list's index error) into Canvas, which
  // holds Screen.Width x Screen.Height pixels, rows Stride bytes apart.
  // Returns the rectangle of the canvas that changed. When a frame cannot be
  // decoded the error is raised, and the next Compose rebuilds.
  TRect Compose(int N, std::uint8_t* Canvas, std::ptrdiff_t Stride);
  // Forgets the last composition: the next Compose rebuilds.
  void Reset();
  // The frame the canvas last received; -1 for none.
  int Index() const { return FIndex; }
  // The frame a rebuild of frame N starts from, worked out from the descriptors.
  int StartOf(int N) const { return FStarts.at(static_cast<std::size_t>(N)); }

private:
  void Draw(int I, std::uint8_t* Canvas, std::ptrdiff_t Stride);
  bool DrawsInCanvas(const TGIFFrameData& Frame, std::ptrdiff_t Stride) const;
  void DrawInCanvas(const TGIFFrameData& Frame, std::uint8_t* Canvas, std::ptrdiff_t Stride);
  void Clear(const TRect& Area, std::uint8_t* Canvas, std::ptrdiff_t Stride);
  TRect OnScreen(int I) const;

  const TGIFFile& FFile;
  TGIFFrameDecoder FDecoder;
  std::vector<int> FStarts;
  int FIndex = -1;
  const std::uint8_t* FCanvas = nullptr;
  // What lay under frame FUnderIndex (restored to previous), for the step past it.
  std::vector<std::uint8_t> FUnder;
  TRect FUnderArea;
  int FUnderIndex = -1;
  // The palette of the last frame drawn, and what it was made for: the
  // see-through index of a global-table frame; -2 for a local table.
  std::uint32_t FPalette[256] = {};
  int FPaletteKey = -3;
  // Indices set aside while a frame is drawn from its indices in the canvas.
  std::vector<std::uint8_t> FRow;
  std::vector<std::uint8_t> FTail;
};

} // namespace rx
