// The picture and frame model: construction, reset, frame list, the picture's
// graphic queries, and the colour and error helpers.
#include "gif/frame_cache_internal.h"
#include "gif/gif_internal.h"

#include <algorithm>

namespace rx {

using namespace gif;

// Manages a picture's list of frames and the data it shares with others, and answers size, palette
// and transparency queries from them. The picture owns its frames, and FCurrentIndex picks the one
// that is drawn and measured, with -1 for none. Shared data sits in reference-counted holders: a
// reset swaps in a new holder, and CommentLines copies a shared one before handing it out for
// changes. Appending makes the new frame current before filling it. The colour lookup here returns
// the first matching entry, or -1 for clNone or no match, and reads at most 256 entries.
int IndexOfColor(const TRGBTable& Table, TColor Color) {
  if (Color == clNone) return -1;
  const auto Wanted = static_cast<TColor>(ColorToRGB(Color));
  const int Count = std::clamp(Table.TripleCount, 0, 256);
  for (int I = 0; I < Count; ++I) {
    const TRGBTriple& T = Table.Triples[I];
    if (TripleToColor(T.Red, T.Green, T.Blue) == Wanted) return I;
  }
  return -1;
}

void ReportProgress(TGIFImage* Image, TProgressStage Stage, int PercentDone,
                    const std::string& Message) {
  if (!Image) return;
  // Clamped before narrowing to a byte, where 300 would turn into 44.
  Image->Progress(Image, Stage, static_cast<std::uint8_t>(std::clamp(PercentDone, 0, 100)), false,
                  TRect{}, Message);
}

// ---------------------------------------------------------------- shared holders

TGIFItem::~TGIFItem() = default;

// Empties the stream but keeps the stream object.
void TGIFItem::FreeHandle() {
  if (CodeStream) CodeStream->Clear();
}

TGIFData::~TGIFData() = default;

void TGIFData::FreeHandle() {
  CommentLines.Clear();
  TrailerExtensions.reset();
}

// ---------------------------------------------------------------- frames

TGIFFrame::TGIFFrame(TGIFImage* AOwnerImage) : FOwnerImage(AOwnerImage) {
  ResetItem();
}

TGIFFrame::~TGIFFrame() {
  DropBitmap();
  DisposeExtensions(FExtensionList);
}

// Takes a new item rather than clearing the old one, so others that refer to it keep their data.
// The bitmap and the extension list are left alone.
void TGIFFrame::ResetItem() {
  FSharedItem = TSharedRef<TGIFItem>(new TGIFItem);
  FGreyReduced = false;
  FDamaged = false;
  FTransparentKey = clNone;
  FOrigin = {};
  FRowsInterlaced = false;
  FHasLocalTable = false;
  FDelayMs = 0;
  FDisposal = 0;
}

// Takes ownership of the new list; nullptr leaves the frame without extensions.
void TGIFFrame::SetExtensionList(std::unique_ptr<TExtensionList> Value) {
  DisposeExtensions(FExtensionList);
  FExtensionList = std::move(Value);
}

// The frame comment lives in the frame's last comment extension.
TStringList* TGIFFrame::CommentLookup(bool CreateIfMissing) {
  TExtension* Comment = LastExtensionOfKind(FExtensionList.get(), ekComment);
  if (!Comment && CreateIfMissing) {
    auto Created = std::make_unique<TExtension>();
    Created->BlockKind = ekComment;
    if (!FExtensionList) FExtensionList = std::make_unique<TExtensionList>();
    FExtensionList->push_back(std::move(Created));
    Comment = FExtensionList->back();
  }
  // Without CreateIfMissing, nullptr can mean either no comment extension or one that has no lines
  // yet.
  if (!Comment) return nullptr;
  if (!Comment->SubBlocks && CreateIfMissing) Comment->SubBlocks = std::make_unique<TStringList>();
  return Comment->SubBlocks.get();
}

void TGIFFrame::AssignFrameComment(TStringList* Lines) {
  FrameComment()->Assign(Lines);
}

// ---------------------------------------------------------------- pictures

TGIFImage::TGIFImage() : FFrameCache(std::make_unique<gif::TFrameCache>()) {
  ResetImage();
  // ResetImage does not touch this setting, so it survives later resets.
  SetTransparent(true);
}

TGIFImage::~TGIFImage() {
  OnChange = nullptr;
  FSharedData = {};
  // Frames point back to the picture, so they go while its members still exist. FSharedData is
  // already empty by then.
  ClearFrames();
}

void TGIFImage::ResetImage() {
  FSharedData = TSharedRef<TGIFData>(new TGIFData);
  ClearFrames();
  FCurrentIndex = -1;
  FScreenWidth = 0;
  FScreenHeight = 0;
  FBackdropColor = clNone;
  FLoopCount = 1;
  FLoopPresent = false;
  FFormatVersion = fvNone;
}

// FCurrentIndex keeps its value, so a caller that goes on using the picture must set it.
void TGIFImage::ClearFrames() {
  // First to last, as the frames were added.
  for (auto& Frame : FFrameList)
    Frame.reset();
  FFrameList.clear();
}

// Copies the data first if anyone else refers to it, even when the caller only wants to read. The
// returned reference belongs to the present holder and must not be kept across a ResetImage. A
// field added to TGIFData has to be copied here too, or it is lost in the split.
TStringList& TGIFImage::CommentLines() {
  if (FSharedData->RefCount() > 1) {
    const TGIFData& Shared = *FSharedData;
    TSharedRef<TGIFData> Own(new TGIFData);
    for (const std::string& Line : Shared.CommentLines)
      Own->CommentLines.Add(Line);
    if (Shared.TrailerExtensions) {
      Own->TrailerExtensions = std::make_unique<TExtensionList>();
      for (std::size_t I = 0; I < Shared.TrailerExtensions->size(); ++I)
        Own->TrailerExtensions->AppendCopy(*Shared.TrailerExtensions, I);
    }
    Own->AspectByte = Shared.AspectByte;
    Own->BackgroundIndex = Shared.BackgroundIndex;
    Own->ColorDepth = Shared.ColorDepth;
    Own->ColorResolution = Shared.ColorResolution;
    Own->RGBTable = Shared.RGBTable;
    FSharedData = std::move(Own);
  }
  return FSharedData->CommentLines;
}

// The frame remains the picture's property; an index outside the list raises.
TGIFFrame* TGIFImage::FrameAt(int Index) const {
  if (Index < 0 || Index >= FrameCount()) RaiseListIndexError(Index);
  return FFrameList[static_cast<std::size_t>(Index)].get();
}

void TGIFImage::SetCurrentIndex(int Value) {
  if (Value != -1 && (Value < 0 || Value >= FrameCount())) RaiseListIndexError(Value);
  FCurrentIndex = Value;
}

int TGIFImage::AppendFrame(TPersistent* Source) {
  FFrameList.push_back(std::make_unique<TGIFFrame>(this));
  FCurrentIndex = FrameCount() - 1;
  // A failed assignment leaves the new frame in place as the current one.
  FFrameList.back()->Assign(Source);
  // The first frame sets 87a only if no version is known, and a second raises it to 89a. Neither
  // line runs when the assignment fails.
  if (FFormatVersion == fvNone) FFormatVersion = fv87a;
  if (FrameCount() > 1) FFormatVersion = fv89a;
  return FCurrentIndex;
}

int TGIFImage::AppendIndexedFrame(const TGIFIndexedImage& Image) {
  FFrameList.push_back(std::make_unique<TGIFFrame>(this));
  FCurrentIndex = FrameCount() - 1;
  FFrameList.back()->AssignIndexed(Image);
  if (FFormatVersion == fvNone) FFormatVersion = fv87a;
  if (FrameCount() > 1) FFormatVersion = fv89a;
  return FCurrentIndex;
}

// Starts from the screen size, so the result only grows: a screen 100 wide with a 60-wide frame at
// X 50 gives 110.
void TGIFImage::FitLogicalSize() {
  int Width = FScreenWidth, Height = FScreenHeight;
  for (auto& Frame : FFrameList) {
    if (!Frame) continue;
    Width =
        std::max<int>(Width, static_cast<std::uint16_t>(Frame->BitmapWidth() + Frame->Origin().X));
    Height = std::max<int>(Height,
                           static_cast<std::uint16_t>(Frame->BitmapHeight() + Frame->Origin().Y));
  }
  FLogicalWidth = static_cast<std::uint16_t>(Width);
  FLogicalHeight = static_cast<std::uint16_t>(Height);
}

// The empty check matters because ResetImage leaves the old logical size in place.
int TGIFImage::LogicalWidth() {
  return GetEmpty() ? 0 : FLogicalWidth;
}
int TGIFImage::LogicalHeight() {
  return GetEmpty() ? 0 : FLogicalHeight;
}

// An index out of range falls back to the first frame without changing FCurrentIndex. With no
// frames, an empty bitmap is assigned so that there is a frame to return, which means this call
// can alter the picture.
TBitmap* TGIFImage::CurrentBitmap() {
  if (FrameCount() > 0) {
    const int Index = FCurrentIndex < 0 || FCurrentIndex >= FrameCount() ? 0 : FCurrentIndex;
    return FrameAt(Index)->FrameBitmap();
  }
  FCurrentIndex = 0;
  TBitmap Empty;
  Assign(&Empty);
  return FrameAt(FCurrentIndex)->FrameBitmap();
}

void TGIFImage::Draw(TCanvas& ACanvas, const TRect& R) {
  if (FCurrentIndex < 0) return;
  FrameAt(FCurrentIndex)->DrawStretched(ACanvas, R, GetTransparent());
}

// Compares only the shared data, not frames or pixels; a null or other kind of graphic gives
// false.
bool TGIFImage::Equals(TGraphic* Graphic) {
  const auto* Other = dynamic_cast<TGIFImage*>(Graphic);
  return Other && Other->SharedData() == SharedData();
}

// Judges one frame only, the current or else the first. A cached bitmap counts even when there is
// no code stream.
bool TGIFImage::GetEmpty() {
  if (FFrameList.empty()) return true;
  TGIFFrame* Frame = FrameAt(std::max(FCurrentIndex, 0));
  if (Frame->CachedBitmap()) return false;
  TMemoryStream* Code = Frame->SharedItem()->CodeStream.get();
  return !Code || Code->Size() == 0;
}

// The current frame's width, not the logical screen's. With index -1 it is 0 even if GetEmpty is
// false.
int TGIFImage::GetWidth() {
  if (GetEmpty() || FCurrentIndex < 0 || FCurrentIndex >= FrameCount()) return 0;
  return FrameAt(FCurrentIndex)->FrameBitmap()->Width();
}

int TGIFImage::GetHeight() {
  if (GetEmpty() || FCurrentIndex < 0 || FCurrentIndex >= FrameCount()) return 0;
  return FrameAt(FCurrentIndex)->FrameBitmap()->Height();
}

HPALETTE TGIFImage::GetPalette() {
  // Tests for frames first, since CurrentBitmap would add one just to answer a query.
  return FFrameList.empty() ? 0 : CurrentBitmap()->Palette();
}

// Needs both the picture's setting and at least one frame with a transparent colour.
bool TGIFImage::GetTransparent() {
  if (!FTransparent) return false;
  return std::any_of(FFrameList.begin(), FFrameList.end(),
                     [](const auto& Frame) { return Frame->TransparentKey() != clNone; });
}

TGIFOptions TGIFImage::Options() const {
  TGIFOptions Value = FOptions;
  // The limit in force is held in FFrameCacheLimit, so it replaces the copy in FOptions.
  Value.FrameCacheBytes = FFrameCacheLimit.load();
  return Value;
}

void TGIFImage::SetOptions(const TGIFOptions& Value) {
  FOptions = Value;
  FFrameCacheLimit = Value.FrameCacheBytes;
}

// The size follows from the frames, so setting it raises an error.
void TGIFImage::SetWidthImpl(int) {
  RaiseGifErrorId(SChangeGIFSize);
}
void TGIFImage::SetHeightImpl(int) {
  RaiseGifErrorId(SChangeGIFSize);
}

} // namespace rx
