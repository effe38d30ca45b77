// An animation's logical screen composed while its frames arrive: the rows of
// the frame in progress land as they are decoded, over what the frames before
// it left by their disposal methods, so that the canvas shows what has
// arrived. Only the canvas and what the last frame's disposal needs are held,
// never the frames.
#pragma once

#include "gifcore/GIFCore.h"

#include <cstdint>
#include <vector>

namespace rx {

class TLiveCanvas {
public:
  // A see-through canvas of the screen's size. Raises the codec's size error
  // for a screen beyond the frame size limit.
  void Start(const TGIFScreen& Screen, const TGIFOptions& Options = {});

  // Row (from the frame's top) of frame Index, Frame.Width indices. The first
  // row of a frame applies the disposal of the frame before. Returns the part
  // of the canvas that changed.
  TRect Row(int Index, const TGIFFrameData& Frame, int Row, const std::uint8_t* Indices);
  // Frame Index complete: every row decoded, those reported before included.
  // A damaged frame draws only the pixels that decoded, so that what arrived
  // stays and nothing is made up. Raises the decoder's errors.
  TRect Frame(int Index, const TGIFFrameData& Frame);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Red, green, blue, alpha; see-through pixels have alpha 0, as
  // TRGBAComposer gives them.
  const std::uint8_t* Pixels() const { return FCanvas.data(); }

private:
  TRect Begin(int Index, const TGIFFrameData& Frame);
  TRect DrawRow(const TGIFFrameData& Frame, int Row, const std::uint8_t* Indices, int Count);
  TRect OnScreen(const TGIFFrameData& Frame) const;

  TGIFOptions FOptions;
  TGIFFrameDecoder FDecoder;
  std::vector<std::uint8_t> FCanvas;
  int FWidth = 0;
  int FHeight = 0;
  // The frame whose rows are landing; -1 before the first.
  int FIndex = -1;
  // What the frame before leaves to do once the next one begins.
  std::uint8_t FDisposal = dmNone;
  TRect FArea;
  // What lay under a frame restored to previous, in FArea.
  std::vector<std::uint8_t> FUnder;
  // The colours of frame FIndex.
  std::uint32_t FPalette[256] = {};
};

} // namespace rx
