// TGIFComposer: composing the full image of a frame over its predecessors by
// their disposal methods, and keeping it so that playback steps cheaply.
#include "drawing/VCLUtils.h"
#include "gif/RxGIF.h"
#include "platform/ui/Controls.h"

#include <algorithm>

namespace rx {

namespace {

// Disposal methods of the graphic control extension.
constexpr int DisposeNone = 0, DisposeLeave = 1, DisposeBackground = 2, DisposePrevious = 3;

// A palette selected and realised in a context for the guard's life.
class TSelectedPalette {
public:
  TSelectedPalette(HDC DC, HPALETTE Palette) : FDC(DC), FActive(Palette != 0) {
    if (!FActive) return;
    FFormer = SelectPalette(DC, Palette, false);
    RealizePalette(DC);
  }
  ~TSelectedPalette() {
    if (FActive) SelectPalette(FDC, FFormer, false);
  }
  TSelectedPalette(const TSelectedPalette&) = delete;
  TSelectedPalette& operator=(const TSelectedPalette&) = delete;

private:
  HDC FDC;
  bool FActive;
  HPALETTE FFormer = 0;
};

TRect FrameRect(TGIFFrame& Frame) {
  return Bounds(Frame.Origin().X, Frame.Origin().Y, Frame.BitmapWidth(), Frame.BitmapHeight());
}

void DrawFrame(TGIFFrame& Frame, TCanvas& Canvas) {
  Frame.DrawStretched(Canvas, FrameRect(Frame), true);
}

} // namespace

// Decoded frames are not needed: a raster's colours are its table's.
TColor TGIFComposer::SeeThroughColor(TGIFImage& Picture, TColor Wanted) {
  std::vector<COLORREF> Painted;
  for (int I = 0; I < Picture.FrameCount(); ++I) {
    const std::vector<COLORREF> Colors = Picture.FrameAt(I)->OpaqueColors();
    Painted.insert(Painted.end(), Colors.begin(), Colors.end());
  }
  return static_cast<TColor>(DistinctColor(ColorToRGB(Wanted), std::move(Painted)));
}

void TGIFComposer::MarkSeeThrough(TBitmap& Image, TColor TC, bool Mark) {
  const bool Marked = TC != clNone && Mark;
  if (Image.Transparent() == Marked) return;
  if (Marked) Image.SetTransparentColor(static_cast<TColor>(PaletteRelativeColor(TC)));
  Image.SetTransparent(Marked);
}

TGIFComposer::TGIFComposer(TGIFImage& Picture) : FPicture(Picture) {}

TGIFComposer::~TGIFComposer() = default;

// Where a rebuild of each frame starts, from the frames' rectangles,
// transparency and disposal: nothing is decoded for it.
const std::vector<int>& TGIFComposer::Starts() {
  TGIFImage& Picture = FPicture;
  if (FStarts.size() != static_cast<std::size_t>(Picture.FrameCount())) {
    const int Width = Picture.LogicalWidth(), Height = Picture.LogicalHeight();
    std::vector<TFrameCover> Covers;
    for (int I = 0; I < Picture.FrameCount(); ++I) {
      TGIFFrame& F = *Picture.FrameAt(I);
      Covers.push_back({F.BitmapWidth() == Width && F.BitmapHeight() == Height &&
                            F.Origin().X == 0 && F.Origin().Y == 0,
                        F.TransparentKey() == clNone, F.Disposal()});
    }
    FStarts = RebuildStarts(Covers);
  }
  return FStarts;
}

void TGIFComposer::Reset() {
  FStarts.clear();
  FIndex = -1;
  FBitmap.reset();
  FIntact = false;
  FUnder.reset();
  FUnderArea = {};
  FUnderIndex = -1;
  FTransparentColor = clNone;
  FPictureTransparent = -1;
}

bool TGIFComposer::PictureTransparent() {
  int Known = FPictureTransparent;
  if (Known < 0) {
    Known = FPicture.Transparent() ? 1 : 0;
    FPictureTransparent = Known;
  }
  return Known != 0;
}

// A frame restored to previous can be stepped past only while what lay under
// it is kept.
TGIFComposer::TStep TGIFComposer::StepTo(int N) {
  if (!FBitmap || !FIntact || FIndex < 0) return TStep::Rebuild;
  if (FIndex == N) return FPicture.FrameCount() == FFrameCount ? TStep::Reuse : TStep::Rebuild;
  if (FIndex != N - 1) return TStep::Rebuild;
  const int Disposal = FPicture.FrameAt(FIndex)->Disposal();
  if (Disposal == DisposePrevious && FUnderIndex != FIndex) return TStep::Rebuild;
  return TStep::Extend;
}

TRect TGIFComposer::ChangeOf(int N) {
  TGIFImage& Picture = FPicture;
  const TRect Screen = Rect(0, 0, Picture.LogicalWidth(), Picture.LogicalHeight());
  N = std::min(N, Picture.FrameCount() - 1);
  if (N < 0) return Screen;
  switch (StepTo(N)) {
  case TStep::Reuse:
    return {};
  case TStep::Rebuild:
    return Screen;
  case TStep::Extend:
    break;
  }
  TRect Area = FrameRect(*Picture.FrameAt(N));
  TGIFFrame& Previous = *Picture.FrameAt(N - 1);
  if (Previous.Disposal() == DisposeBackground) Area = UnionRect(Area, FrameRect(Previous));
  if (Previous.Disposal() == DisposePrevious) Area = UnionRect(Area, FUnderArea);
  TRect Changed;
  IntersectRect(Changed, Area, Screen);
  return Changed;
}

TBitmap* TGIFComposer::Compose(int N, TColor& TC) {
  TGIFImage& Picture = FPicture;
  N = std::min(N, Picture.FrameCount() - 1);
  const TStep Step = N < 0 ? TStep::Rebuild : StepTo(N);
  if (Step == TStep::Reuse) {
    // The pixels are the image's; the see-through mark is what a rebuild
    // would give it now.
    TC = FTransparentColor;
    MarkSeeThrough(*FBitmap, TC, FMarkTransparent);
    return FBitmap.get();
  }
  const bool Stepping = Step == TStep::Extend;
  TGIFFrame& Frame = *Picture.FrameAt(N);
  // Decoded before the kept image is touched: a frame that cannot be decoded
  // leaves it as it was.
  Frame.FrameBitmap();
  const TRect Area = FrameRect(Frame);

  // A bitmap made here goes again on failure; one being extended stays, with
  // the index it had, but is not shown or extended again.
  std::unique_ptr<TBitmap> Fresh;
  if (Stepping) {
    TC = FTransparentColor;
    FIntact = false;
  } else {
    // Set here, not left as passed: what a caller leaves in TC would key the
    // image and stay as the kept see-through colour.
    TC = clNone;
    FBitmap.reset();
    FIntact = false;
    FUnderIndex = -1;
    Fresh = std::make_unique<TBitmap>();
  }
  TBitmap& B = Stepping ? *FBitmap : *Fresh;
  TCanvas& Canvas = *B.Canvas();
  const TCanvasLock Lock(Canvas);
  if (!Stepping) {
    B.SetWidth(Picture.LogicalWidth());
    B.SetHeight(Picture.LogicalHeight());
  }
  const TSelectedPalette Palette(Canvas.Handle(), Picture.Palette());

  if (Stepping) {
    // The brush still holds the background chosen when B was built.
    TGIFFrame& Previous = *Picture.FrameAt(N - 1);
    if (Previous.Disposal() == DisposeBackground) Canvas.FillRect(FrameRect(Previous));
    if (Previous.Disposal() == DisposePrevious && !IsRectEmpty(FUnderArea)) {
      const TCanvasLock UnderLock(*FUnder->Canvas());
      Canvas.CopyRect(FUnderArea, *FUnder->Canvas(),
                      Rect(0, 0, RectWidth(FUnderArea), RectHeight(FUnderArea)));
    }
  } else {
    // The background and see-through colours come from the picture's current
    // frame, whichever frame is composed.
    const int Current = Picture.CurrentIndex();
    TGIFFrame& Standing =
        *Picture.FrameAt(Current < 0 || Current >= Picture.FrameCount() ? 0 : Current);
    const TColor Key = Standing.TransparentKey();
    // Plain colours: the composed bitmap is true colour, and matched through the
    // selected palette the window colour would turn into a frame's entry.
    TColor Background = static_cast<TColor>(ColorToRGB(clWindow));
    if (Key != clNone) {
      TC = SeeThroughColor(Picture,
                           static_cast<TColor>(GetNearestColor(Canvas.Handle(), ColorToRGB(Key))));
      // Exactly that colour: matched through the palette it could become an
      // entry that a frame paints.
      Background = TC;
    } else if (Picture.BackdropColor() != clNone && PictureTransparent()) {
      Background = static_cast<TColor>(ColorToRGB(Picture.BackdropColor()));
    }
    Canvas.Brush().Color = Background;
    Canvas.Brush().Style = TBrushStyle::bsSolid;
    Canvas.FillRect(Rect(0, 0, B.Width(), B.Height()));

    const int S = Starts()[static_cast<std::size_t>(N)];
    for (int I = S; I < N; ++I) {
      TGIFFrame& F = *Picture.FrameAt(I);
      switch (F.Disposal()) {
      case DisposeNone:
      case DisposeLeave:
        DrawFrame(F, Canvas);
        break;
      case DisposeBackground:
        // The starting frame's area is background already.
        if (I > S) Canvas.FillRect(FrameRect(F));
        break;
      default:
        break; // restored to what was before: neither drawn nor filled
      }
    }
  }

  // What the frame covers comes back when the next frame is stepped to.
  FUnderIndex = -1;
  if (Frame.Disposal() == DisposePrevious) {
    IntersectRect(FUnderArea, Area, Rect(0, 0, B.Width(), B.Height()));
    if (!IsRectEmpty(FUnderArea)) {
      if (!FUnder) FUnder = std::make_unique<TBitmap>();
      const TCanvasLock UnderLock(*FUnder->Canvas());
      FUnder->SetWidth(RectWidth(FUnderArea));
      FUnder->SetHeight(RectHeight(FUnderArea));
      FUnder->Canvas()->CopyRect(Rect(0, 0, RectWidth(FUnderArea), RectHeight(FUnderArea)), Canvas,
                                 FUnderArea);
    }
    FUnderIndex = N;
  }
  Frame.DrawStretched(Canvas, Area, true);

  if (!Stepping) MarkSeeThrough(B, TC, FMarkTransparent);
  if (!Stepping) FBitmap = std::move(Fresh);
  FIndex = N;
  FIntact = true;
  FFrameCount = Picture.FrameCount();
  FTransparentColor = TC;
  return FBitmap.get();
}

} // namespace rx
