// TRxGIFAnimator: the composed image of the shown frame (made in device pixels
// from the frames' indices, or by the picture's composer), painted into the
// control.
#include "display/gif_ctrl_internal.h"
#include "drawing/VCLUtils.h"

#include <algorithm>
#include <cstdint>
#include <typeinfo>

namespace rx {

// A picture whose frames all show their rasters is composed from their
// decoded indices straight into the device pixels that paints copy, with no
// keyed drawing between bitmaps; any other picture, or one a frame failed,
// goes through the picture's composer (whose failure is then the one raised).
TBitmap* TRxGIFAnimator::ComposeFromIndices(int N, TColor& TC, TRect& Changed) {
  if (FFrameFailed || N < 0 || !FFrameComposer->Applies()) return nullptr;
  FFrameComposer->SetMarkTransparent(FTransparent);
  TBitmap* Image = nullptr;
  try {
    Image = FFrameComposer->Compose(N, TC, PictureTransparent(), Changed);
  } catch (...) {
    FFrameFailed = true;
    FFrameComposer->Reset();
    FFrameComposed = false;
    return nullptr;
  }
  if (!FFrameComposed) {
    // The other composer's image is stale from here on.
    FComposer->Reset();
    FFrameComposed = true;
  }
  return Image;
}

// A rebuilt image is marked see-through only while the control is
// Transparent; an image being extended keeps the mark it was built with.
TBitmap* TRxGIFAnimator::ComposeFrame(int N, TColor& TC) {
  TRect Changed;
  if (TBitmap* Image = ComposeFromIndices(N, TC, Changed)) return Image;
  if (FFrameComposed) {
    FFrameComposer->Reset();
    FFrameComposed = false;
  }
  FComposer->SetMarkTransparent(FTransparent);
  return FComposer->Compose(N, TC);
}

TBitmap* TRxGIFAnimator::ComposedBitmap() const {
  return FFrameComposed ? FFrameComposer->Bitmap() : FComposer->Bitmap();
}
int TRxGIFAnimator::ComposedIndex() const {
  return FFrameComposed ? FFrameComposer->Index() : FComposer->Index();
}
TColor TRxGIFAnimator::ComposedTransparentColor() const {
  return FFrameComposed ? FFrameComposer->TransparentColor() : FComposer->TransparentColor();
}

// Where RenderImage places the composed image of W x H pixels.
TRect TRxGIFAnimator::ImagePlace(int W, int H) {
  const int CW = ClientWidth(), CH = ClientHeight();
  if (FStretch && FProportional && W > 0 && H > 0) {
    // The side that limits the scale fills the control; the other is rounded.
    const bool ByWidth = std::int64_t{CW} * H <= std::int64_t{CH} * W;
    const int FitW = ByWidth ? CW : std::max(1, static_cast<int>(std::int64_t{W} * CH / H));
    const int FitH = ByWidth ? std::max(1, static_cast<int>(std::int64_t{H} * CW / W)) : CH;
    return Bounds((CW - FitW) / 2, (CH - FitH) / 2, FitW, FitH);
  }
  if (FStretch) return Rect(0, 0, CW, CH);
  W *= FZoom, H *= FZoom;
  if (FCenter) return Bounds((CW - W) / 2, (CH - H) / 2, W, H);
  return Bounds(0, 0, W, H);
}

// The image is drawn opaque unless it is keyed, and then over all of its place
// (a stretched copy reaches every pixel of it).
bool TRxGIFAnimator::ImageCovers(const TRect& Area) {
  TGIFImage& Picture = *FImage;
  if (Picture.Empty() || Picture.LogicalWidth() <= 0 || Picture.LogicalHeight() <= 0) return false;
  TColor TC = clNone;
  TBitmap& B = *ComposeFrame(FShownIndex, TC);
  if ((TC != clNone && FTransparent) || B.Transparent() || B.Empty()) return false;
  if (Canvas()->CopyMode() != cmSrcCopy) return false;
  const TRect R = ImagePlace(B.Width(), B.Height());
  return Area.Left >= R.Left && Area.Top >= R.Top && Area.Right <= R.Right &&
         Area.Bottom <= R.Bottom;
}

// RenderImage's copy of an image at its own size. A derived control may paint
// more than the picture: it takes the way of every paint unless it says
// otherwise by overriding this.
TBitmap* TRxGIFAnimator::CoveringBitmap(const TRect& Area, TPoint& At) {
  if (typeid(*this) != typeid(TRxGIFAnimator) || !ImageCovers(Area)) return nullptr;
  TColor TC = clNone;
  TBitmap& B = *ComposeFrame(FShownIndex, TC);
  const TRect R = ImagePlace(B.Width(), B.Height());
  if (RectWidth(R) != B.Width() || RectHeight(R) != B.Height()) return nullptr;
  At = {R.Left, R.Top};
  return &B;
}

void TRxGIFAnimator::RenderImage() {
  TGIFImage& Picture = *FImage;
  TCanvas& Target = *Canvas();
  const bool Empty = Picture.Empty();
  // The parent shows through see-through pixels, and around the image.
  if (Empty) {
    PaintParentBackground(this, Target);
  } else if (PictureTransparent()) {
    TRect Box;
    if (GetClipBox(Target.Handle(), Box) == 0 || !ImageCovers(Box))
      PaintParentBackground(this, Target);
  }
  if (Empty || Picture.LogicalWidth() <= 0 || Picture.LogicalHeight() <= 0) return;

  TColor TC = clNone;
  TBitmap& B = *ComposeFrame(FShownIndex, TC);
  const TCanvasLock Lock(*B.Canvas());
  const int W = B.Width(), H = B.Height();
  const TRect R = ImagePlace(W, H);
  if (TC != clNone && FTransparent)
    KeyedStretchBitmapRect(Target, R.Left, R.Top, RectWidth(R), RectHeight(R), Rect(0, 0, W, H), B,
                           TC);
  else
    Target.StretchDraw(R, &B);
}

// The composer's change, placed as RenderImage places the image. A stretched
// or zoomed image is painted whole: where a changed pixel lands after stretching is not
// worth working out for it.
TRect TRxGIFAnimator::ChangedArea() {
  const TRect Client = Rect(0, 0, ClientWidth(), ClientHeight());
  TGIFImage& Picture = *FImage;
  const int W = Picture.LogicalWidth(), H = Picture.LogicalHeight();
  if (FStretch || FZoom != 1 || HasState(csDesigning) || Picture.Empty() || W <= 0 || H <= 0)
    return Client;
  // From the indices the frame is composed now, and the paint that follows
  // finds it ready; the picture's composer tells its change beforehand.
  TColor TC = clNone;
  TRect Change;
  if (!ComposeFromIndices(FShownIndex, TC, Change)) Change = FComposer->ChangeOf(FShownIndex);
  const int X = FCenter ? (ClientWidth() - W) / 2 : 0, Y = FCenter ? (ClientHeight() - H) / 2 : 0;
  return Rect(Change.Left + X, Change.Top + Y, Change.Right + X, Change.Bottom + Y);
}

void TRxGIFAnimator::Paint() {
  PaintContent();
  if (PictureTransparent() || FImage->Empty()) PaintDesignFrame();
}

} // namespace rx
