// Assignment of pictures and frames: the paths that reset a picture or a frame
// and that build a picture from a platform bitmap.
#include "gif/gif_internal.h"

namespace rx {

void TGIFImage::Assign(TPersistent* Source) {
  if (!Source) {
    ResetImage();
    Changed(this);
    return;
  }
  if (Source == this) return;
  if (auto* Image = dynamic_cast<TGIFImage*>(Source)) {
    AssignFromImage(*Image);
    return;
  }
  if (auto* Frame = dynamic_cast<TGIFFrame*>(Source)) {
    AssignFromFrame(*Frame);
    return;
  }
  if (dynamic_cast<TBitmap*>(Source)) {
    ResetImage();
    AppendFrame(Source);
    Changed(this);
    return;
  }
  TGraphic::Assign(Source);
}

void TGIFFrame::Assign(TPersistent* Source) {
  if (!Source) {
    ResetItem();
    FCachedBitmap.reset();
  } else if (auto* Frame = dynamic_cast<TGIFFrame*>(Source)) {
    if (Frame != this) AssignFromFrame(*Frame);
  } else if (auto* Image = dynamic_cast<TGIFImage*>(Source)) {
    // The nested assignment fits the owner's logical size itself.
    if (Image->FrameCount() > 0)
      Assign(Image->FrameAt(std::max(Image->CurrentIndex(), 0)));
    else
      Assign(nullptr);
    return;
  } else if (auto* Graphic = dynamic_cast<TGraphic*>(Source)) {
    if (Graphic->Empty()) {
      Assign(nullptr);
      return;
    }
    AssignFromGraphic(*Graphic);
  } else {
    TPersistent::Assign(Source);
  }
  if (FOwnerImage) FOwnerImage->FitLogicalSize();
}

} // namespace rx
