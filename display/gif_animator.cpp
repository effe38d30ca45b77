// TRxGIFAnimator: construction and destruction, the properties, the reaction to
// a changed picture, sizing, the palette and the events.
#include "display/gif_ctrl_internal.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace rx {

using gifctrl::TStateGuard;

// The picture is created before the two composers, which are built on a reference to it, and its
// OnChange is connected last, so HandleImageChange never meets a missing composer. SetAutoSize
// runs while FImage is still null, which CanAutoSize and AdjustSize test for.
TRxGIFAnimator::TRxGIFAnimator(TComponent* AOwner) : TRxImageControl(AOwner) {
  FAnimationTimer = new TRxTimer(this);
  SetAutoSize(true); // nothing to size to yet
  FImage = std::make_unique<TGIFImage>();
  FComposer = std::make_unique<TGIFComposer>(*FImage);
  FFrameComposer = std::make_unique<gifctrl::TFrameComposer>(*FImage);
  SetShownGraphic(FImage.get());
  FImage->OnChange = [this](TObject*) { HandleImageChange(); };
}

// Playback ends first, then the composers go before the picture they refer to. OnChange is
// disconnected before the picture is freed, so nothing it does on its way out can reach
// HandleImageChange with the composers gone.
TRxGIFAnimator::~TRxGIFAnimator() {
  Destroying();
  FFrameComposer.reset();
  FComposer.reset();
  SetShownGraphic(nullptr);
  FImage->OnChange = nullptr;
  FImage.reset();
}

void TRxGIFAnimator::Destroying() {
  // An owner's Free marks its owned components before any destructor runs; the
  // playback stops here, while the parent window still exists, and before the
  // component state changes under a tick that reads it.
  if (!HasState(csDestroying)) {
    {
      // With the handlers cleared before the timer stops, the end of playback fires no event into
      // an owner being torn down.
      const std::lock_guard Guard(FEventLock);
      FOnStart = nullptr;
      FOnStop = nullptr;
      FOnChange = nullptr;
      FOnFrameChanged = nullptr;
    }
    // Called with FEventLock released: a tick still running may need that lock in Notify, and
    // waiting for it while holding the lock would never end.
    StopTimer();
  }
  TRxImageControl::Destroying();
}

// ---------------------------------------------------------------- properties

void TRxGIFAnimator::SetImage(TGIFImage* Value) {
  // A failure of Assign is kept until the lock is released and any change already notified has
  // been followed up, then rethrown to the caller.
  std::exception_ptr Failure;
  bool Changed = false;
  {
    const TStateGuard State(*this);
    ++FImageSetterDepth;
    try {
      FImage->Assign(Value);
    } catch (...) {
      Failure = std::current_exception();
    }
    // Only the outermost call takes the pending flag; a nested SetImage leaves it for the outer
    // one, so the change is followed up once.
    if (--FImageSetterDepth == 0) Changed = std::exchange(FImageChangePending, false);
  }
  // A picture that notified its change before failing is followed up all the same.
  if (Changed) FinishImageChange();
  if (Failure) std::rethrow_exception(Failure);
}

// With 5 frames only 0 to 4 pass, and an empty picture accepts nothing. Index and interval change
// together under the lock; the event and the paint come after it.
void TRxGIFAnimator::SetFrameIndex(int Value) {
  if (Value == FFrameIndex || Value >= FImage->FrameCount() || Value < 0) return;
  {
    const TStateGuard State(*this);
    FFrameIndex = Value;
    FShownIndex = Value;
    if (FImage->FrameCount() >= 1) FAnimationTimer->SetInterval(CurrentFrameInterval());
  }
  NotifyFrameChanged();
  ContentChanged();
}

namespace {

// The common form of the three display settings: the cached composition stays.
template <class T, class Apply>
void ChangeSetting(TRxGIFAnimator& Control, T Value, T Current, Apply&& Store) {
  if (Value == Current) return;
  {
    // The lock covers the store alone, because ContentChanged may resize and repaint the control.
    const TStateGuard State(Control);
    Store();
  }
  Control.ContentChanged();
  if (Control.Animate()) Control.Repaint();
}

} // namespace

void TRxGIFAnimator::SetCenter(bool Value) {
  ChangeSetting(*this, Value, FCenter, [&] { FCenter = Value; });
}

void TRxGIFAnimator::SetStretch(bool Value) {
  ChangeSetting(*this, Value, FStretch, [&] { FStretch = Value; });
}

void TRxGIFAnimator::SetProportional(bool Value) {
  ChangeSetting(*this, Value, FProportional, [&] { FProportional = Value; });
}

void TRxGIFAnimator::SetZoom(int Value) {
  // Limited before the comparison: 50 becomes 32, and does nothing if the zoom is 32 already.
  Value = std::clamp(Value, 1, MaxZoom);
  ChangeSetting(*this, Value, FZoom, [&] { FZoom = Value; });
}

void TRxGIFAnimator::SetTransparent(bool Value) {
  ChangeSetting(*this, Value, FTransparent, [&] { FTransparent = Value; });
}

// ---------------------------------------------------------------- picture changes

void TRxGIFAnimator::HandleImageChange() {
  {
    const TStateGuard State(*this);
    // Both caches hold frames of the former content, so they must go before anything composes
    // again.
    FComposer->Reset();
    FFrameComposer->Reset();
    FFrameComposed = false;
    FFrameFailed = false;
    FFrameIndex = FImage->CurrentIndex();
    FShownIndex = FFrameIndex.load();
    // Without a current frame the timer keeps its former interval.
    if (FFrameIndex >= 0 && FImage->FrameCount() >= 1)
      FAnimationTimer->SetInterval(CurrentFrameInterval());
    // Inside SetImage the state lock is still held further up the stack, so the follow-up is only
    // noted here.
    if (FImageSetterDepth > 0) {
      FImageChangePending = true;
      return;
    }
  }
  FinishImageChange();
}

// The control has its new size before OnChange handlers look at it.
void TRxGIFAnimator::FinishImageChange() {
  ContentChanged();
  NotifyChange();
}

std::uint32_t TRxGIFAnimator::CurrentFrameInterval() const {
  const int Index = FFrameIndex, Count = FImage->FrameCount();
  if (Index < 0 || Index >= Count || Count < 2) return 0;
  const std::uint32_t Delay = FImage->FrameAt(Index)->DelayMs();
  // A stored delay of 0 gives 100 ms under fdBrowser and 50 under fdLimited; 20 gives 20 and 50.
  const std::uint32_t Shown = FFrameDelayRule == fdBrowser
                                  ? (Delay <= 10 ? 100 : Delay)
                                  : std::clamp<std::uint32_t>(Delay, 50, 10000);
  const int Speed = FPlaybackSpeed;
  if (Speed == 100) return Shown;
  // At least a millisecond: 0 would stop the ticks.
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{Shown} * 100 /
                                                               static_cast<std::uint64_t>(Speed)));
}

void TRxGIFAnimator::SetPlaybackSpeed(int Value) {
  // The lower limit also keeps the divisor in CurrentFrameInterval above zero.
  Value = std::clamp(Value, 25, 400);
  if (Value == FPlaybackSpeed) return;
  const TStateGuard State(*this);
  FPlaybackSpeed = Value;
  if (FImage->FrameCount() >= 1) FAnimationTimer->SetInterval(CurrentFrameInterval());
}

void TRxGIFAnimator::SetFrameDelayRule(TFrameDelayRule Value) {
  if (Value == FFrameDelayRule) return;
  const TStateGuard State(*this);
  FFrameDelayRule = Value;
  if (FImage->FrameCount() >= 1) FAnimationTimer->SetInterval(CurrentFrameInterval());
}

// ---------------------------------------------------------------- sizing and palette

bool TRxGIFAnimator::CanAutoSize(int& NewWidth, int& NewHeight) {
  if (HasState(csDesigning) || !FImage || FImage->Empty()) return true;
  const TAlign A = Align();
  // A 100 x 50 picture docked alTop proposes only the height 50; with alClient both sizes stay as
  // passed in.
  if (A == alNone || A == alLeft || A == alRight) NewWidth = FImage->LogicalWidth();
  if (A == alNone || A == alTop || A == alBottom) NewHeight = FImage->LogicalHeight();
  return true;
}

void TRxGIFAnimator::AdjustSize() {
  if (HasState(csReading) || !AutoSize() || !FImage || FImage->Empty()) return;
  SetBounds(Left(), Top(), FImage->LogicalWidth(), FImage->LogicalHeight());
}

HPALETTE TRxGIFAnimator::GetPalette() {
  // For 0, ApplyPaletteChange drops the modified mark without troubling the form.
  if (!FImage || FImage->Empty()) return 0;
  return FImage->Palette();
}

// ---------------------------------------------------------------- events

TNotifyEvent TRxGIFAnimator::OnChange() const {
  const std::lock_guard Guard(FEventLock);
  return FOnChange;
}
void TRxGIFAnimator::SetOnChange(TNotifyEvent Value) {
  // Notify may be copying the handler on the worker thread at this moment.
  const std::lock_guard Guard(FEventLock);
  FOnChange = std::move(Value);
}
TNotifyEvent TRxGIFAnimator::OnFrameChanged() const {
  const std::lock_guard Guard(FEventLock);
  return FOnFrameChanged;
}
void TRxGIFAnimator::SetOnFrameChanged(TNotifyEvent Value) {
  const std::lock_guard Guard(FEventLock);
  FOnFrameChanged = std::move(Value);
}
TNotifyEvent TRxGIFAnimator::OnStart() const {
  const std::lock_guard Guard(FEventLock);
  return FOnStart;
}
void TRxGIFAnimator::SetOnStart(TNotifyEvent Value) {
  const std::lock_guard Guard(FEventLock);
  FOnStart = std::move(Value);
}
TNotifyEvent TRxGIFAnimator::OnStop() const {
  const std::lock_guard Guard(FEventLock);
  return FOnStop;
}
void TRxGIFAnimator::SetOnStop(TNotifyEvent Value) {
  const std::lock_guard Guard(FEventLock);
  FOnStop = std::move(Value);
}

// A copy: a handler may replace itself.
void TRxGIFAnimator::Notify(const TNotifyEvent& Event) {
  TNotifyEvent Handler;
  {
    const std::lock_guard Guard(FEventLock);
    Handler = Event;
  }
  // Called with the lock released, so a handler can use the event setters without blocking on
  // itself.
  if (Handler) Handler(this);
}

// The member is passed by reference and read only inside Notify, under FEventLock.
void TRxGIFAnimator::NotifyChange() {
  Notify(FOnChange);
}
void TRxGIFAnimator::NotifyFrameChanged() {
  Notify(FOnFrameChanged);
}
void TRxGIFAnimator::NotifyStart() {
  Notify(FOnStart);
}
void TRxGIFAnimator::NotifyStop() {
  Notify(FOnStop);
}

} // namespace rx
