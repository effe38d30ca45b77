// Drawing primitives of the display: a colour-keyed stretch copy between device
// contexts and its canvas-level forms for platform bitmaps, and small helpers.
#pragma once

#include "platform/graphics/Graphics.h"

#include <vector>

namespace rx {

inline int RectWidth(const TRect& R) {
  return R.Right - R.Left;
}
inline int RectHeight(const TRect& R) {
  return R.Bottom - R.Top;
}

// The colour's RGB value marked palette-relative, so that a context with a
// selected palette matches it to the nearest palette entry.
inline COLORREF PaletteRelativeColor(TColor Color) {
  return ColorToRGB(Color) | PaletteRelativeFlag;
}

// The colour nearest to Wanted (an RGB value) that is none of Taken, so that a
// colour key stands for one thing only: Wanted itself when it is free, else
// the first free colour a step or more away along one channel (blue first, the
// change the eye sees least). Wanted when every colour is taken.
COLORREF DistinctColor(COLORREF Wanted, std::vector<COLORREF> Taken);

// Stretches the source rectangle onto the destination rectangle, leaving every
// destination pixel alone whose source pixel has TransparentColor (an RGB value,
// matched through Palette when one is given). The destination is read once and
// written once, so a partly drawn picture is never visible. Stretching follows
// the destination's stretch mode, as a plain copy onto it would.
void KeyedStretchBlit(HDC DstDC, int DstX, int DstY, int DstW, int DstH, HDC SrcDC, int SrcX,
                      int SrcY, int SrcW, int SrcH, HPALETTE Palette, COLORREF TransparentColor);

// Draws a rectangle of Bitmap onto Dest with TransparentColor left see-through:
// clNone draws opaque with Dest's CopyMode, clDefault keys on the bitmap's
// bottom-left pixel, and a device monochrome bitmap (which has no colours of
// its own) is keyed on white; a one-bit bitmap with a colour table keys on
// TransparentColor like any other. A width or height of 0 or less takes the
// bitmap's own for the destination; a source width or height of 0 or less
// takes the whole bitmap. Reading the bitmap leaves its data shared as it was.
void KeyedStretchBitmap(TCanvas& Dest, TBitmap& Bitmap, TColor TransparentColor, int DstX, int DstY,
                        int DstW, int DstH, int SrcX, int SrcY, int SrcW, int SrcH);
void KeyedStretchBitmapRect(TCanvas& Dest, int DstX, int DstY, int DstW, int DstH,
                            const TRect& SrcRect, TBitmap& Bitmap, TColor TransparentColor);

class TControl;

// Paints what lies beneath Control into Canvas (the control's own picture, in
// the control's coordinates): the parent's background and window content, then
// the parent's visible graphic controls before Control that overlap it. The
// parent and each painted control carry csPaintCopy meanwhile. Nothing without
// a control or a parent.
void PaintParentBackground(TControl* Control, TCanvas& Canvas);

} // namespace rx
