// Helpers shared by the codec's sources; not part of the module's interface.
#pragma once

#include "gif/RxGIF.h"
#include "gifcore/core_internal.h"
#include "gifcore/lzw_decoder_internal.h"

namespace rx {

// Relays decoding and encoding progress to the picture's OnProgress; nothing
// when the picture is nullptr.
void ReportProgress(TGIFImage* Image, TProgressStage Stage, int PercentDone,
                    const std::string& Message);

// The picture's progress stage of the codec's.
constexpr TProgressStage ProgressStageOf(TCodecStage Stage) {
  constexpr TProgressStage Stages[] = {TProgressStage::psStarting, TProgressStage::psRunning,
                                       TProgressStage::psEnding};
  return Stages[static_cast<int>(Stage)];
}

// The picture's progress notification as the codec reports it; nothing (and
// no per-row reports) when nobody listens.
struct TProgressRelay {
  explicit TProgressRelay(TGIFImage* Image) {
    if (!Image || !Image->OnProgress) return;
    Relay = [Image](TCodecStage Stage, int Percent, const std::string& Message) {
      ReportProgress(Image, ProgressStageOf(Stage), Percent, Message);
    };
  }
  const TCodecProgress* Get() const { return Relay ? &Relay : nullptr; }
  TCodecProgress Relay;
};

} // namespace rx

namespace rx::gif {

// Bits per pixel of a frame bitmap for a table depth (1, 4 or 8); 0 for a
// depth outside 1..8.
constexpr int BitCountForDepth(int Depth) {
  if (Depth == 1) return 1;
  if (Depth >= 2 && Depth <= 4) return 4;
  if (Depth >= 5 && Depth <= 8) return 8;
  return 0;
}

} // namespace rx::gif
