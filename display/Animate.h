// The image control base: a graphic control that paints its picture through
// RenderImage, double-buffered, also from a worker thread, and realises the
// picture's palette through its form; and the process-wide locked drawing of
// bitmaps that painting from a worker thread needs.
#pragma once

#include "platform/graphics/Graphics.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Threads.h"

#include <atomic>
#include <memory>

namespace rx {

class TRxImageControl : public TGraphicControl {
public:
  // 105 x 105 pixels, opaque, in its parent's colour.
  explicit TRxImageControl(TComponent* AOwner);
  // A subclass must have stopped everything that takes the state lock first.
  ~TRxImageControl() override;

  // The control's state lock: re-entrant within one thread.
  void LockState() { FStateLock.Enter(); }
  void UnlockState() { FStateLock.Leave(); }

  // Paints the control now: on the main thread by Repaint, on any other thread
  // through the parent window's device context, invalidating nothing. With an
  // Area (client coordinates), only that part is painted and shown.
  void PaintImmediately(const TRect* Area = nullptr);
  // Passes a changed palette of ShownGraphic to the active parent form; true
  // when it did.
  bool ApplyPaletteChange();
  // The common follow-up of a change of picture or settings: size, palette and
  // a paint (never a new paint request from inside a paint).
  void ContentChanged();

  // true on the thread that runs RenderImage (PaintContent), and on the thread
  // that paints the control into its off-screen bitmap, for that time.
  bool Rendering() const { return FRenderingThread.load() == GetCurrentThreadId(); }
  bool Buffering() const { return FBufferingThread.load() == GetCurrentThreadId(); }
  TGraphic* ShownGraphic() const { return FShownGraphic; }
  void SetShownGraphic(TGraphic* Value) { FShownGraphic = Value; }

  void WndProc(TMessage& Message) override;

protected:
  // Fills the client area with Color, then renders with Rendering set. The
  // fill is left out where RenderImage covers all that can be painted.
  void PaintContent();
  // Paints the picture into the canvas; subclasses override it, the base
  // raises the abstract-call error.
  virtual void RenderImage();
  // Whether RenderImage paints every pixel of Area (client coordinates) with
  // opaque pixels of its own, so that nothing beneath needs painting first.
  // Asked with Rendering set; the base knows nothing of the picture.
  virtual bool ImageCovers(const TRect& Area);
  // The bitmap RenderImage copies at its own size and opaque over all of Area
  // (client coordinates), with where its top-left corner lies; null when it
  // draws anything else there. Asked with Rendering set.
  virtual TBitmap* CoveringBitmap(const TRect& Area, TPoint& At);
  // A dashed outline of the control, at design time only.
  void PaintDesignFrame();

private:
  // Every paint goes to an off-screen bitmap first and reaches the device in
  // one copy; a picture that covers what is painted with opaque pixels is
  // such a bitmap itself, and is copied straight to the device.
  void WMPaint(TMessage& Message);
  // Paints Part (parent client coordinates) by copying the covering bitmap
  // straight into the parent's picture; false, with nothing done, when that
  // would not give what a paint gives.
  bool PaintStraight(const TRect& Part);

  // The off-screen bitmap of the paints, kept between them; only paints use it.
  std::unique_ptr<TBitmapHandle> FBuffer;
  TPoint FBufferSize;
  std::atomic<DWORD> FRenderingThread{0};
  std::atomic<DWORD> FBufferingThread{0};
  TCriticalSection FStateLock;
  TGraphic* FShownGraphic = nullptr;
};

// From the first call on, for the rest of the process, every draw of a plain
// TBitmap (not of derived classes) holds the bitmap's canvas lock while the
// bitmap is not empty, so that the platform cannot release the bitmap's context
// in the middle of a draw on a worker thread. Further calls change nothing.
void InstallLockedBitmapDraw();
bool BitmapDrawPatched();
// The drawing entry installed: the platform's drawing under the canvas lock.
void LockedBitmapDraw(TBitmap& Bitmap, TCanvas& ACanvas, const TRect& R);

} // namespace rx
