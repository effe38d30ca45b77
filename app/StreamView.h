// The player showing a GIF while its bytes arrive through a pipe: each frame
// as it comes, rows included, then the whole animation played by its delays
// once the stream is complete.
#pragma once

#include "app/LiveCanvas.h"
#include "app/Unit1.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rx {

class TPipeReader;

class TStreamView {
public:
  // Reads Descriptor in a thread of its own from now on; what arrives is
  // handed to the interface thread, which shows it in Form under the caption
  // Name. The descriptor stays the caller's.
  TStreamView(TForm1& Form, int Descriptor, std::string Name);
  // Stops reading; what the window shows stays.
  ~TStreamView();
  TStreamView(const TStreamView&) = delete;
  TStreamView& operator=(const TStreamView&) = delete;

  // The bytes the player keeps to play the animation once it is complete;
  // a longer stream is shown as it arrives and not played again.
  static constexpr std::size_t KeptBytesLimit = std::size_t{256} << 20;

private:
  friend class TPipeReader;
  // Interface thread: Count bytes arrived, or (At end) the data ended.
  void Received(const std::uint8_t* Data, std::size_t Count, bool AtEnd);
  void Ended();
  void Show(const TRect& Changed);
  void Paint();
  TRect Placement() const;
  void SetState(const std::string& What);
  std::string CutOffState() const;

  TForm1& FForm;
  std::string FName;
  TLiveCanvas FCanvas;
  TBitmap FShown;
  std::unique_ptr<TGIFStreamDecoder> FDecoder;
  std::vector<std::uint8_t> FKept;
  bool FKeeping = true;
  // Stops showing: the stream failed or ended, or another picture took the window.
  bool FStopped = false;
  // The frame whose descriptor came and whose raster has not all arrived; -1 for none.
  int FArriving = -1;
  // The frame the data ended in; -1 while it goes on or when it ended
  // between frames.
  int FCutOff = -1;
  int FFrames = 0;
  std::unique_ptr<TPipeReader> FReader;
};

} // namespace rx
