// TRxGIFAnimator: the composed image of the shown frame (the picture's
// composer does the work), painted into the control.
#include "display/gif_ctrl_internal.h"
#include "drawing/VCLUtils.h"

namespace rx {

// A rebuilt image is marked see-through only while the control is
// Transparent; an image being extended keeps the mark it was built with.
TBitmap* TRxGIFAnimator::ComposeFrame(int N, TColor& TC) {
  FComposer->SetMarkTransparent(FTransparent);
  return FComposer->Compose(N, TC);
}

void TRxGIFAnimator::RenderImage() {
  TGIFImage& Picture = *FImage;
  TCanvas& Target = *Canvas();
  const bool Empty = Picture.Empty();
  // The parent shows through see-through pixels.
  if (PictureTransparent() || Empty) PaintParentBackground(this, Target);
  if (Empty || Picture.LogicalWidth() <= 0 || Picture.LogicalHeight() <= 0) return;

  TColor TC = clNone;
  TBitmap& B = *ComposeFrame(FShownIndex, TC);
  const TCanvasLock Lock(*B.Canvas());
  const int W = B.Width(), H = B.Height();
  TRect R = Bounds(0, 0, W, H);
  if (FStretch)
    R = Rect(0, 0, ClientWidth(), ClientHeight());
  else if (FCenter)
    R = Bounds((ClientWidth() - W) / 2, (ClientHeight() - H) / 2, W, H);
  if (TC != clNone && FTransparent)
    KeyedStretchBitmapRect(Target, R.Left, R.Top, RectWidth(R), RectHeight(R), Rect(0, 0, W, H), B,
                           TC);
  else
    Target.StretchDraw(R, &B);
}

void TRxGIFAnimator::Paint() {
  PaintContent();
  if (PictureTransparent() || FImage->Empty()) PaintDesignFrame();
}

} // namespace rx
