// Drawing bitmaps with one colour left out, stretched and through palettes.
#include "drawing/VCLUtils.h"

#include <algorithm>

namespace rx {

namespace {

// Restores a canvas's change notification and releases its lock on every path.
class TDetachedCanvas {
public:
  explicit TDetachedCanvas(TCanvas& Canvas) : FCanvas(Canvas), FSaved(Canvas.OnChanging) {
    FCanvas.Lock();
    FCanvas.OnChanging = nullptr;
  }
  ~TDetachedCanvas() {
    FCanvas.OnChanging = std::move(FSaved);
    FCanvas.Unlock();
  }
  TDetachedCanvas(const TDetachedCanvas&) = delete;
  TDetachedCanvas& operator=(const TDetachedCanvas&) = delete;

private:
  TCanvas& FCanvas;
  TNotifyEvent FSaved;
};

// A device monochrome bitmap has no colours of its own: its set bits show
// white. A one-bit bitmap with a colour table shows the colours of its table.
bool BlackAndWhite(TBitmap& Bitmap) {
  return Bitmap.Monochrome() && Bitmap.HandleType() == TBitmapHandleType::bmDDB;
}

} // namespace

COLORREF DistinctColor(COLORREF Wanted, std::vector<COLORREF> Taken) {
  for (COLORREF& Color : Taken)
    Color &= 0xFFFFFF;
  std::sort(Taken.begin(), Taken.end());
  const auto Free = [&](COLORREF Color) {
    return !std::binary_search(Taken.begin(), Taken.end(), Color);
  };
  Wanted &= 0xFFFFFF;
  if (Free(Wanted)) return Wanted;
  for (int Step = 1; Step < 256; ++Step) {
    for (const int Shift : {16, 0, 8}) { // blue, red, green
      const int Level = static_cast<int>((Wanted >> Shift) & 0xFF);
      for (const int Moved : {Level + Step, Level - Step}) {
        if (Moved < 0 || Moved > 255) continue;
        const COLORREF Others = Wanted & ~(COLORREF{0xFF} << Shift);
        const COLORREF Color = Others | (static_cast<COLORREF>(Moved) << Shift);
        if (Free(Color)) return Color;
      }
    }
  }
  // Only a table far larger than any frame's takes every colour tried above.
  for (COLORREF Color = 0; Color <= 0xFFFFFF; ++Color)
    if (Free(Color)) return Color;
  return Wanted;
}

void KeyedStretchBlit(HDC DstDC, int DstX, int DstY, int DstW, int DstH, HDC SrcDC, int SrcX,
                      int SrcY, int SrcW, int SrcH, HPALETTE Palette, COLORREF TransparentColor) {
  SetMapMode(SrcDC, GetMapMode(DstDC));
  if (SrcW == DstW && SrcH == DstH) {
    // Unstretched, the device layer gives the same pixels in one pass where it
    // can; the key is matched through the palette, as the mask below does.
    const TRealizedPalette SourcePalette(SrcDC, Palette);
    if (KeyedBitBlt(DstDC, DstX, DstY, DstW, DstH, SrcDC, SrcX, SrcY,
                    PaletteRelativeColor(static_cast<TColor>(TransparentColor))))
      return;
  }
  const TScratchDC Mask(DstDC, CreateBitmap(SrcW, SrcH, 1, 1, nullptr));
  const TScratchDC InverseMask(DstDC, CreateBitmap(SrcW, SrcH, 1, 1, nullptr));
  const TScratchDC SourceCopy(DstDC, CreateCompatibleBitmap(DstDC, SrcW, SrcH));
  const TScratchDC Composition(DstDC, CreateCompatibleBitmap(DstDC, DstW, DstH));

  // Declared in selection order, so they go back in the reverse one.
  const TRealizedPalette DestPalette(DstDC, Palette, true, true);
  const TRealizedPalette CopyPalette(SourceCopy.Handle(), Palette);
  const TRealizedPalette MaskPalette(Mask.Handle(), Palette);
  const TRealizedPalette CompositionPalette(Composition.Handle(), Palette, true, false);

  SetMapMode(SourceCopy.Handle(), GetMapMode(DstDC));
  // The composition stands in for the destination: both stretches shrink as a
  // plain copy onto the destination would, and alike, so that the mask and the
  // source keep the same pixels and colours survive the shrink.
  SetStretchBltMode(Composition.Handle(), GetStretchBltMode(DstDC));
  BitBlt(SourceCopy.Handle(), 0, 0, SrcW, SrcH, SrcDC, SrcX, SrcY, SRCCOPY);

  // The mask is white where the source shows the key colour.
  const COLORREF FormerBack =
      SetBkColor(SourceCopy.Handle(), PaletteRelativeColor(static_cast<TColor>(TransparentColor)));
  BitBlt(Mask.Handle(), 0, 0, SrcW, SrcH, SourceCopy.Handle(), 0, 0, SRCCOPY);
  SetBkColor(SourceCopy.Handle(), FormerBack);
  BitBlt(InverseMask.Handle(), 0, 0, SrcW, SrcH, Mask.Handle(), 0, 0, NOTSRCCOPY);

  // Destination where see-through, black elsewhere; then the opaque source ORed in.
  BitBlt(Composition.Handle(), 0, 0, DstW, DstH, DstDC, DstX, DstY, SRCCOPY);
  StretchBlt(Composition.Handle(), 0, 0, DstW, DstH, Mask.Handle(), 0, 0, SrcW, SrcH, SRCAND);
  BitBlt(SourceCopy.Handle(), 0, 0, SrcW, SrcH, InverseMask.Handle(), 0, 0, SRCAND);
  StretchBlt(Composition.Handle(), 0, 0, DstW, DstH, SourceCopy.Handle(), 0, 0, SrcW, SrcH,
             SRCPAINT);
  BitBlt(DstDC, DstX, DstY, DstW, DstH, Composition.Handle(), 0, 0, SRCCOPY);
}

void KeyedStretchBitmap(TCanvas& Dest, TBitmap& Bitmap, TColor TransparentColor, int DstX, int DstY,
                        int DstW, int DstH, int SrcX, int SrcY, int SrcW, int SrcH) {
  if (DstW <= 0) DstW = Bitmap.Width();
  if (DstH <= 0) DstH = Bitmap.Height();
  if (SrcW <= 0 || SrcH <= 0) {
    SrcX = 0;
    SrcY = 0;
    SrcW = Bitmap.Width();
    SrcH = Bitmap.Height();
  }
  const HDC DstDC = Dest.Handle();
  const bool KeyOnWhite = BlackAndWhite(Bitmap);
  if (!KeyOnWhite) SetStretchBltMode(DstDC, COLORONCOLOR);

  // Asking the bitmap's canvas for its context would otherwise make the bitmap
  // take a private copy of a shared image, although this draw only reads it.
  TCanvas& Source = *Bitmap.Canvas();
  TDetachedCanvas Detached(Source);
  if (TransparentColor == clNone) {
    StretchBlt(DstDC, DstX, DstY, DstW, DstH, Source.Handle(), SrcX, SrcY, SrcW, SrcH,
               Dest.CopyMode());
    return;
  }
  if (TransparentColor == clDefault) TransparentColor = Source.Pixels(0, Bitmap.Height() - 1);
  const COLORREF Key = KeyOnWhite ? RGB(255, 255, 255) : ColorToRGB(TransparentColor);
  KeyedStretchBlit(DstDC, DstX, DstY, DstW, DstH, Source.Handle(), SrcX, SrcY, SrcW, SrcH,
                   Bitmap.Palette(), Key);
}

void KeyedStretchBitmapRect(TCanvas& Dest, int DstX, int DstY, int DstW, int DstH,
                            const TRect& SrcRect, TBitmap& Bitmap, TColor TransparentColor) {
  KeyedStretchBitmap(Dest, Bitmap, TransparentColor, DstX, DstY, DstW, DstH, SrcRect.Left,
                     SrcRect.Top, RectWidth(SrcRect), RectHeight(SrcRect));
}

} // namespace rx
