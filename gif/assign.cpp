// Assignment of pictures and frames: copies share the data holders of their
// source; bitmaps and other graphics become frames that hold a private bitmap
// and no raster until the next save.
#include "gif/gif_internal.h"

#include <algorithm>

namespace rx {

using namespace gif;

namespace {

// The entries of a frame's list that none of its facts or its comment stands
// for (application extensions, and plain text extensions with those they
// take along), so that a copy can carry them as they are; nullptr for none.
std::unique_ptr<TExtensionList> KeptAsRead(const TExtensionList* List) {
  std::unique_ptr<TExtensionList> Kept;
  if (!List) return Kept;
  const std::size_t Own = List->FirstOwnEntry();
  for (std::size_t I = 0; I < List->size(); ++I) {
    if (I >= Own && List->KindAt(I) != ekApplication) continue;
    if (!Kept) Kept = std::make_unique<TExtensionList>();
    Kept->AppendCopy(*List, I);
  }
  return Kept;
}

} // namespace

// ---------------------------------------------------------------- pictures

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

void TGIFImage::AssignFromImage(TGIFImage& Source) {
  FSharedData = Source.FSharedData;
  FFormatVersion = Source.FFormatVersion;
  FBackdropColor = Source.FBackdropColor;
  FLoopCount = Source.FLoopCount;
  FLoopPresent = Source.FLoopPresent;
  ClearFrames();
  for (const auto& SourceFrame : Source.FFrameList) {
    auto Frame = std::make_unique<TGIFFrame>(this);
    Frame->SetExtensionList(KeptAsRead(SourceFrame->ExtensionList()));
    Frame->Assign(SourceFrame.get());
    Frame->FHasLocalTable = SourceFrame->FHasLocalTable;
    FFrameList.push_back(std::move(Frame));
  }
  FLogicalWidth = Source.FLogicalWidth;
  FLogicalHeight = Source.FLogicalHeight;
  FScreenWidth = Source.FScreenWidth;
  FScreenHeight = Source.FScreenHeight;
  FCurrentIndex = Source.FCurrentIndex;
  Changed(this);
}

void TGIFImage::AssignFromFrame(TGIFFrame& Source) {
  // The reset below frees this picture's frames and releases its data. When
  // the source is one of those frames, it is taken out of the list first and
  // its picture data held, so that both outlive the reset.
  std::unique_ptr<TGIFFrame> Detached;
  const auto Own = std::find_if(FFrameList.begin(), FFrameList.end(),
                                [&](const auto& Frame) { return Frame.get() == &Source; });
  if (Own != FFrameList.end()) {
    Detached = std::move(*Own);
    FFrameList.erase(Own);
  }
  TSharedRef<TGIFData> SourceData;
  if (Source.OwnerImage()) SourceData = Source.OwnerImage()->FSharedData;

  ResetImage();
  if (SourceData) {
    TGIFData& Data = *FSharedData;
    Data.AspectByte = SourceData->AspectByte;
    Data.BackgroundIndex = SourceData->BackgroundIndex;
    Data.ColorDepth = SourceData->ColorDepth;
    Data.ColorResolution = SourceData->ColorResolution;
    Data.RGBTable = SourceData->RGBTable;
  }
  FFrameList.push_back(std::make_unique<TGIFFrame>(this));
  FCurrentIndex = FrameCount() - 1;
  FFrameList.back()->Assign(&Source);
  if (FFormatVersion == fvNone) FFormatVersion = fv87a;
  Changed(this);
}

void TGIFImage::AssignTo(TPersistent* Dest) {
  if (auto* Image = dynamic_cast<TGIFImage*>(Dest)) {
    Image->Assign(this);
  } else if (auto* Graphic = dynamic_cast<TGraphic*>(Dest)) {
    if (GetEmpty())
      Graphic->Assign(nullptr);
    else if (FCurrentIndex >= 0)
      FrameAt(FCurrentIndex)->AssignTo(Graphic);
    else
      Graphic->Assign(CurrentBitmap());
  } else {
    TGraphic::AssignTo(Dest);
  }
}

// ---------------------------------------------------------------- frames

void TGIFFrame::Assign(TPersistent* Source) {
  if (!Source) {
    ResetItem();
    DropBitmap();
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

void TGIFFrame::AssignFromFrame(TGIFFrame& Source) {
  FSharedItem = Source.FSharedItem;
  // A frame copied into another picture cannot rely on that picture's global
  // table, so it is written with its own.
  FHasLocalTable = Source.FOwnerImage != FOwnerImage || Source.FHasLocalTable;
  FOrigin = Source.FOrigin;
  FRowsInterlaced = Source.FRowsInterlaced;
  if (Source.FCachedBitmap) {
    ReplaceBitmap();
    FCachedBitmap->Assign(Source.FCachedBitmap.get());
    // The same raster's bitmap: it can be made again here too.
    FBitmapFromRaster = Source.FBitmapFromRaster;
    if (FBitmapFromRaster && !FCachedBitmap->Empty() && FOwnerImage)
      FOwnerImage->TouchDecoded(*this);
  } else {
    // A bitmap of the former content would go on showing it, and the writer
    // would encode it into the shared item.
    DropBitmap();
  }
  FTransparentKey = Source.FTransparentKey;
  FDelayMs = Source.FDelayMs;
  FDisposal = Source.FDisposal;
  FGreyReduced = Source.FGreyReduced;
  FDamaged = Source.FDamaged;
  if (TStringList* Comment = Source.CommentLookup(false); Comment && Comment->Count() > 0)
    AssignFrameComment(Comment);
}

void TGIFFrame::AssignFromGraphic(TGraphic& Source) {
  ResetItem();
  ReplaceBitmap();
  TBitmap& Bitmap = *FCachedBitmap;
  auto* SourceBitmap = dynamic_cast<TBitmap*>(&Source);
  try {
    Bitmap.Assign(&Source);
    if (SourceBitmap) Bitmap.SetMonochrome(SourceBitmap->Monochrome());
  } catch (const Exception&) {
    // The bitmap takes only some graphics directly; the others are drawn on
    // fuchsia, which then stands for their see-through parts.
    Bitmap.Canvas()->Brush().Color = clFuchsia;
    Bitmap.SetWidth(Source.Width());
    Bitmap.SetHeight(Source.Height());
    Bitmap.Canvas()->Draw(0, 0, &Source);
  }
  if (Source.Transparent()) {
    if (SourceBitmap) {
      FTransparentKey = SourceBitmap->TransparentColor();
    } else {
      TCanvas& Canvas = *Bitmap.Canvas();
      FTransparentKey =
          static_cast<TColor>(GetNearestColor(Canvas.Handle(), ColorToRGB(Canvas.Brush().Color)));
    }
  }
}

void TGIFFrame::AssignTo(TPersistent* Dest) {
  if (dynamic_cast<TGIFFrame*>(Dest) || dynamic_cast<TGIFImage*>(Dest)) {
    Dest->Assign(this);
  } else if (auto* Graphic = dynamic_cast<TGraphic*>(Dest)) {
    Graphic->Assign(FrameBitmap());
    if (auto* Bitmap = dynamic_cast<TBitmap*>(Graphic); Bitmap && FTransparentKey != clNone) {
      Bitmap->SetTransparentColor(static_cast<TColor>(
          GetNearestColor(Bitmap->Canvas()->Handle(), ColorToRGB(BitmapKey()))));
      Bitmap->SetTransparent(true);
    }
  } else {
    TPersistent::AssignTo(Dest);
  }
}

} // namespace rx
