// Helpers shared by the parts of the animation control (folder-private).
#pragma once

#include "display/GIFCtrl.h"
#include "display/gif_frame_composer.h"

namespace rx::gifctrl {

// Holds a control's state lock for its lifetime.
class TStateGuard {
public:
  explicit TStateGuard(TRxImageControl& Control) : FControl(Control) { FControl.LockState(); }
  ~TStateGuard() { FControl.UnlockState(); }
  TStateGuard(const TStateGuard&) = delete;
  TStateGuard& operator=(const TStateGuard&) = delete;

private:
  TRxImageControl& FControl;
};

} // namespace rx::gifctrl
