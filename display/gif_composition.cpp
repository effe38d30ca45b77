// TRxGIFAnimator: composing the full image of a frame over its predecessors by
// their disposal methods, and painting it into the control.
#include "display/gif_ctrl_internal.h"
#include "drawing/VCLUtils.h"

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

// The frame a rebuild of frame N starts from: the nearest one at or before N
// after which nothing earlier shows. A frame qualifies when it covers the
// whole screen from its top-left corner and either is opaque and stays (or is
// N itself), or, before N, is cleared to the background after it was shown. A
// frame that a rebuild skips (restore-to-previous and reserved methods) lets
// the frames before it show again, so it is no start. Frame 0 when none is.
int StartingFrame(TGIFImage& Picture, int N) {
  const int Width = Picture.LogicalWidth(), Height = Picture.LogicalHeight();
  int S = std::max(0, N);
  for (; S > 0; --S) {
    TGIFFrame& F = *Picture.FrameAt(S);
    if (F.BitmapWidth() != Width || F.BitmapHeight() != Height) continue;
    if (F.Origin().X != 0 || F.Origin().Y != 0) continue;
    const int Disposal = F.Disposal();
    if (F.TransparentKey() == clNone && (S == N || Disposal <= DisposeLeave)) break;
    if (Disposal == DisposeBackground && S < N) break;
  }
  return S;
}

// The colour that stands for see-through pixels in the composed image: Wanted
// when no frame paints it, else the nearest colour that none does, so that
// opaque pixels of the key's colour stay opaque. Decoded frames are not
// needed: a raster's colours are its table's.
TColor SeeThroughColor(TGIFImage& Picture, TColor Wanted) {
  std::vector<COLORREF> Painted;
  for (int I = 0; I < Picture.FrameCount(); ++I) {
    const std::vector<COLORREF> Colors = Picture.FrameAt(I)->OpaqueColors();
    Painted.insert(Painted.end(), Colors.begin(), Colors.end());
  }
  return static_cast<TColor>(DistinctColor(ColorToRGB(Wanted), std::move(Painted)));
}

} // namespace

TBitmap* TRxGIFAnimator::ComposeFrame(int N, TColor& TC) {
  TGIFImage& Picture = *FImage;
  N = std::min(N, Picture.FrameCount() - 1);
  const bool Stepping = FComposedBitmap && FComposedIndex == N - 1 && FComposedIndex >= 0 &&
                        Picture.FrameAt(FComposedIndex)->Disposal() != DisposePrevious;

  // A bitmap made here goes again on failure; one being extended stays, with
  // the index it had.
  std::unique_ptr<TBitmap> Fresh;
  if (Stepping) {
    TC = FComposedTransparentColor;
  } else {
    FComposedBitmap.reset();
    Fresh = std::make_unique<TBitmap>();
  }
  TBitmap& B = Stepping ? *FComposedBitmap : *Fresh;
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

    const int S = StartingFrame(Picture, N);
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
  DrawFrame(*Picture.FrameAt(N), Canvas);

  if (!Stepping && TC != clNone && FTransparent) {
    B.SetTransparentColor(static_cast<TColor>(PaletteRelativeColor(TC)));
    B.SetTransparent(true);
  }
  if (!Stepping) FComposedBitmap = std::move(Fresh);
  FComposedIndex = N;
  FComposedTransparentColor = TC;
  return FComposedBitmap.get();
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
