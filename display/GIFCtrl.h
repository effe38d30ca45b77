// The GIF animation control: a graphic control that shows one frame of its GIF
// picture, composed over the frames before it by their disposal methods, and
// plays the frames one after another from a threaded timer.
//
// Threads. Every property, event and picture change belongs to the interface
// thread. With AsyncDrawing on, the timer's worker thread runs the ticks and
// their painting; OnFrameChanged and the stop of a non-looping playback are
// handed to the interface thread, with no lock of the control held meanwhile.
// The picture is guarded by the state lock only when it is changed through
// SetImage: change it in any other way (Image()->LoadFromStream, ReadData)
// while asynchronous playback is stopped. Animate = false returns only after
// a tick running on the worker thread has ended.
#pragma once

#include "display/Animate.h"
#include "display/RxTimer.h"
#include "gif/RxGIF.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rx {

namespace gifctrl {
class TFrameComposer;
}

// How a frame's stored delay becomes the time it shows: fdLimited keeps it
// within 50 .. 10000 ms; fdBrowser shows 10 ms or less as 100 ms and any
// other delay as stored, as web browsers play GIF files.
enum TFrameDelayRule { fdLimited, fdBrowser };

class TRxGIFAnimator : public TRxImageControl {
public:
  // Empty picture, not playing, AutoSize, Loop and Transparent on.
  explicit TRxGIFAnimator(TComponent* AOwner);
  // Stops playback without OnStop, then frees the composition and the picture;
  // the timer goes with the owned components.
  ~TRxGIFAnimator() override;

  // ------------------------------------------------------------ properties
  // Setters compare first, change state under the state lock, and fire events
  // and repaint only after the lock is released.

  bool Animate() const { return FAnimate.load(); }
  void SetAnimate(bool Value);
  bool AsyncDrawing() const { return FAsyncDrawing.load(); }
  void SetAsyncDrawing(bool Value);
  bool Center() const { return FCenter; }
  void SetCenter(bool Value);
  // -1 while the picture has no current frame.
  int FrameIndex() const { return FFrameIndex.load(); }
  // Values outside 0 .. FrameCount-1 are ignored.
  void SetFrameIndex(int Value);
  // The control's own picture, present for the control's whole life.
  TGIFImage* Image() const { return FImage.get(); }
  // Copies Value into the control's picture (Assign); nullptr clears it.
  void SetImage(TGIFImage* Value);
  // Read at every wrap to frame 0: off, playback stops there.
  bool Loop() const { return FLoop.load(); }
  void SetLoop(bool Value) { FLoop = Value; }
  // fdLimited unless set; a change applies from the current frame on.
  TFrameDelayRule FrameDelayRule() const { return FFrameDelayRule.load(); }
  void SetFrameDelayRule(TFrameDelayRule Value);
  // Percent of the normal pace, kept within 25 .. 400: the interval of every
  // frame is its delay under FrameDelayRule times 100 / PlaybackSpeed. 100
  // unless set.
  int PlaybackSpeed() const { return FPlaybackSpeed.load(); }
  void SetPlaybackSpeed(int Value);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value);
  // With Stretch: the image at the largest size the control holds with its
  // proportions kept, centred. False unless set.
  bool Proportional() const { return FProportional; }
  void SetProportional(bool Value);
  // Without Stretch: the image drawn this many times its size, each pixel a
  // square of that side, placed as Center says. 1 unless set; values are
  // kept within 1 .. MaxZoom.
  static constexpr int MaxZoom = 32;
  int Zoom() const { return FZoom; }
  void SetZoom(int Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);

  TNotifyEvent OnChange() const;
  void SetOnChange(TNotifyEvent Value);
  TNotifyEvent OnFrameChanged() const;
  void SetOnFrameChanged(TNotifyEvent Value);
  TNotifyEvent OnStart() const;
  void SetOnStart(TNotifyEvent Value);
  TNotifyEvent OnStop() const;
  void SetOnStop(TNotifyEvent Value);

  // The timer that drives playback (owned through the component list).
  TRxTimer* AnimationTimer() const { return FAnimationTimer; }

  // ------------------------------------------------------------ composition

  // The full logical-screen image of frame N (the last frame for an N beyond
  // it): the cached one when it is N's, extended from it when N follows it,
  // rebuilt otherwise;
  // the picture's TGIFComposer, with the image marked see-through while the
  // control is Transparent. TC (callers pass clNone) receives the colour that
  // stands for see-through pixels, or clNone. The bitmap stays the control's.
  TBitmap* ComposeFrame(int N, TColor& TC);
  // The cache ComposeFrame keeps: the last composed image, its frame and its
  // see-through colour (nullptr, -1 and clNone when there is none). Read them
  // while nothing paints the control.
  TBitmap* ComposedBitmap() const;
  int ComposedIndex() const;
  TColor ComposedTransparentColor() const;

  // ------------------------------------------------------------ playback

  // The timer's handler: the next frame, announced, then painted; the timer
  // then waits the new frame's delay.
  void TimerTick(TObject* Sender);
  // Animate = false, and at design time the form's designer is told.
  void StopPlayback();
  // The current frame's delay under FrameDelayRule and PlaybackSpeed; 0 (no
  // ticks) for fewer than two frames or an index out of range.
  std::uint32_t CurrentFrameInterval() const;
  // Whether the picture is transparent (its Transparent), asked at every paint.
  // The picture finds out by looking at every frame, so the answer is kept until
  // the picture next reports a change.
  bool PictureTransparent() { return FComposer->PictureTransparent(); }

  // ------------------------------------------------------------ sizing and palette

  // Proposes the picture's logical size, on the sides Align leaves free.
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  // Sizes the control to the picture (not while reading, without AutoSize or
  // with an empty picture).
  void AdjustSize() override;
  HPALETTE GetPalette() override;

  // Stops playback before the control or its form is torn down: with
  // AsyncDrawing on, no tick may still paint through a dying parent.
  void Destroying() override;

protected:
  void Paint() override;
  void RenderImage() override;
  bool ImageCovers(const TRect& Area) override;
  TBitmap* CoveringBitmap(const TRect& Area, TPoint& At) override;

  virtual void NotifyChange();
  virtual void NotifyFrameChanged();
  virtual void NotifyStart();
  virtual void NotifyStop();

private:
  void HandleImageChange();
  void FinishImageChange();
  // Disables the timer and waits for a tick still running on its thread.
  void StopTimer();
  // Whether a tick has anything to do now (state lock held).
  bool ReadyToTick();
  // The timer follows the current frame's delay (state lock held).
  void FollowFrameDelay();
  // The part of the client area that showing the frame to be shown changes
  // (canvas lock held).
  TRect ChangedArea();
  TRect ImagePlace(int W, int H);
  // Frame N composed in device pixels from the frames' decoded indices, with
  // the part of the image that changed; nullptr when the picture is not
  // composed that way.
  TBitmap* ComposeFromIndices(int N, TColor& TC, TRect& Changed);
  void Notify(const TNotifyEvent& Event);

  std::atomic<bool> FAnimate{false};
  std::unique_ptr<TGIFImage> FImage;
  TRxTimer* FAnimationTimer = nullptr;
  std::atomic<int> FFrameIndex{0};
  // The frame paints show: FrameIndex, except while a tick on the worker thread
  // waits for OnFrameChanged to be served, so that no paint shows a frame before
  // it has been announced.
  std::atomic<int> FShownIndex{0};
  bool FStretch = false;
  bool FProportional = false;
  int FZoom = 1;
  std::atomic<bool> FLoop{true};
  std::atomic<TFrameDelayRule> FFrameDelayRule{fdLimited};
  std::atomic<int> FPlaybackSpeed{100};
  bool FCenter = false;
  bool FTransparent = true;
  // The composition of FImage and its cache, reset at every picture change.
  std::unique_ptr<TGIFComposer> FComposer;
  // The same composition made in device pixels from the frames' indices, for
  // the pictures it takes; FFrameComposed says which of the two made the
  // image kept, and FFrameFailed that a frame failed it (until the next
  // picture change), leaving the picture to FComposer.
  std::unique_ptr<gifctrl::TFrameComposer> FFrameComposer;
  bool FFrameComposed = false;
  bool FFrameFailed = false;
  std::atomic<bool> FAsyncDrawing{false};

  // Set by SetImage while it assigns: the picture's change notification then
  // leaves the repaint and OnChange to SetImage, after the lock is released.
  int FImageSetterDepth = 0;
  bool FImageChangePending = false;

  mutable std::mutex FEventLock; // the handlers against the worker thread's look
  TNotifyEvent FOnChange;
  TNotifyEvent FOnFrameChanged;
  TNotifyEvent FOnStart;
  TNotifyEvent FOnStop;
};

} // namespace rx
