// TRxGIFAnimator: playback from the timer, its start and stop, and drawing
// from the timer's thread.
#include "display/gif_ctrl_internal.h"

#include <atomic>

namespace rx {

using gifctrl::TStateGuard;

// The timer's settings change under the state lock: a tick on the worker
// thread changes the interval under it too, so the two never reconfigure the
// timer at once.
void TRxGIFAnimator::SetAnimate(bool Value) {
  if (Value == FAnimate) return;
  if (Value) {
    {
      const TStateGuard State(*this);
      FAnimationTimer->SetOnTimer([this](TObject* Sender) { TimerTick(Sender); });
      FAnimationTimer->SetEnabled(true);
      FAnimate = FAnimationTimer->Enabled();
    }
    NotifyStart();
    return;
  }
  StopTimer();
  NotifyStop();
  ContentChanged();
}

void TRxGIFAnimator::StopTimer() {
  {
    const TStateGuard State(*this);
    FAnimationTimer->SetEnabled(false);
    FAnimationTimer->SetOnTimer(nullptr);
    FAnimate = false;
  }
  // A tick already running on the worker thread still uses the picture: once
  // this returns, none does. Inside the tick's own hand-over it returns at once.
  FAnimationTimer->WaitForTick();
}

void TRxGIFAnimator::SetAsyncDrawing(bool Value) {
  if (Value == FAsyncDrawing) return;
  const TStateGuard State(*this);
  if (Value) InstallLockedBitmapDraw();
  if (FAnimationTimer) FAnimationTimer->SetSyncEvent(!Value);
  FAsyncDrawing = Value;
}

void TRxGIFAnimator::StopPlayback() {
  SetAnimate(false);
  if (!HasState(csDesigning)) return;
  if (TForm* Form = GetParentForm(this); Form && Form->Designer()) Form->Designer()->Modified();
}

bool TRxGIFAnimator::ReadyToTick() {
  if (ControlState() & csPaintCopy) return false;
  if (!Visible() || FImage->FrameCount() < 2) return false;
  const TWinControl* P = Parent();
  return P && P->HandleAllocated();
}

void TRxGIFAnimator::FollowFrameDelay() {
  const int Index = FFrameIndex;
  if (Index >= 0 && Index < FImage->FrameCount())
    FAnimationTimer->SetInterval(CurrentFrameInterval());
}

// On the interface thread a tick runs in one go. On the worker thread, the
// announcement and the stop go to the interface thread, and the tick holds no
// lock of the control while it waits for them: the interface thread may be
// waiting for the state lock (a setter) or the canvas lock (a paint) before it
// gets round to serving the hand-over. Until the announcement has run, paints
// keep showing the frame before, so no frame is seen before it is announced.
void TRxGIFAnimator::TimerTick(TObject*) {
  const bool HandOver = GetCurrentThreadId() != MainThreadID();
  bool Announce = false;
  int Previous = 0, Advanced = 0;
  {
    const TStateGuard State(*this);
    if (!ReadyToTick()) return;
    const int Last = FImage->FrameCount() - 1;
    Previous = FFrameIndex;
    Advanced = Previous < Last ? Previous + 1 : 0;
    FFrameIndex = Advanced;
    Announce = !HandOver || static_cast<bool>(OnFrameChanged());
    if (!HandOver || !Announce) FShownIndex = Advanced;
  }

  if (Announce) {
    std::atomic<bool> Ran{!HandOver};
    try {
      if (HandOver)
        FAnimationTimer->CallSynchronized([this, &Ran] {
          Ran = true;
          NotifyFrameChanged();
        });
      else
        NotifyFrameChanged();
    } catch (...) {
      // A failed announcement skips the paint and the loop test; the timer
      // still follows the frame now current. A hand-over that was refused (the
      // playback is being stopped) never announced the frame: it is not shown.
      const TStateGuard State(*this);
      if (!Ran && FFrameIndex == Advanced) FFrameIndex = Previous;
      FShownIndex = FFrameIndex.load();
      FollowFrameDelay();
      throw;
    }
  }

  bool Stop = false;
  {
    const TStateGuard State(*this);
    FShownIndex = FFrameIndex.load();
    try {
      const TCanvasLock Lock(*Canvas());
      // The handler may have hidden the control or taken its picture away.
      if (ReadyToTick()) {
        const TRect Area = ChangedArea();
        PaintImmediately(&Area);
      }
    } catch (...) {
      FollowFrameDelay();
      throw;
    }
    FollowFrameDelay();
    Stop = !FLoop && FFrameIndex == 0;
  }
  if (!Stop) return;
  if (HandOver)
    FAnimationTimer->CallSynchronized([this] { StopPlayback(); });
  else
    StopPlayback();
}

} // namespace rx
