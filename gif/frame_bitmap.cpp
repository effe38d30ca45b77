// Frame bitmaps: a frame's raster decoded into a device-independent bitmap
// file image, loaded into a platform bitmap on first use and cached.
#include "drawing/VCLUtils.h"
#include "gif/gif_internal.h"

#include <algorithm>
#include <cstring>

namespace rx {

using namespace gif;

namespace {

constexpr std::int64_t FileHeaderSize = 14;
constexpr std::int64_t InfoHeaderSize = 40;

void Put16(std::uint8_t*& P, std::uint32_t Value) {
  *P++ = static_cast<std::uint8_t>(Value);
  *P++ = static_cast<std::uint8_t>(Value >> 8);
}

void Put32(std::uint8_t*& P, std::uint32_t Value) {
  Put16(P, Value & 0xFFFF);
  Put16(P, Value >> 16);
}

// The colour table of the image: the frame's entries, and grey 0x80 in all four
// bytes for the entries beyond them.
void TableToQuads(const TRGBTable& Table, std::uint8_t* Quads, int Count) {
  std::memset(Quads, 0x80, static_cast<std::size_t>(Count) * 4);
  const int Used = std::clamp(Table.TripleCount, 0, Count);
  for (int I = 0; I < Used; ++I) {
    Quads[I * 4] = Table.Triples[I].Blue;
    Quads[I * 4 + 1] = Table.Triples[I].Green;
    Quads[I * 4 + 2] = Table.Triples[I].Red;
    Quads[I * 4 + 3] = 0;
  }
}

} // namespace

void TGIFFrame::ReplaceBitmap() {
  FCachedBitmap.reset();
  FCachedBitmap = std::make_unique<TBitmap>();
}

TBitmap* TGIFFrame::FrameBitmap() {
  if (FCachedBitmap && !FCachedBitmap->Empty()) return FCachedBitmap.get();
  ReplaceBitmap();
  if (!FSharedItem->CodeStream) return FCachedBitmap.get();
  try {
    TMemoryStream Image;
    BuildBitmapStream(Image);
    FCachedBitmap->LoadFromStream(Image);
    // Device-dependent bitmaps draw faster; 1-bit ones stay as they are.
    if (!FCachedBitmap->Monochrome()) FCachedBitmap->SetHandleType(TBitmapHandleType::bmDDB);
  } catch (...) {
    // An empty bitmap stays cached, so that the next call tries again.
    FCachedBitmap->Assign(nullptr);
    throw;
  }
  return FCachedBitmap.get();
}

void TGIFFrame::BuildBitmapStream(TMemoryStream& Stream) {
  TGIFItem& Item = *FSharedItem;
  const int Bits = BitCountForDepth(Item.ColorDepth);
  if (Bits == 0) RaiseGifErrorId(SWrongColorCount);
  // The platform refuses bitmaps beyond its limits; refuse them before the
  // pixel rows are allocated.
  const std::int64_t Width = Item.Dimensions.X;
  const std::int64_t Height = Item.Dimensions.Y;
  if (Width < 0 || Height < 0 || Width > MaxBitmapSide || Height > MaxBitmapSide ||
      Width * Height > MaxBitmapPixels)
    throw EOutOfResources(msg::OutOfResources);
  if (!Item.CodeStream) throw EReadError(msg::StreamRead);

  const int Colors = 1 << Bits;
  const std::int64_t RowsOffset = FileHeaderSize + InfoHeaderSize + 4 * Colors;
  const std::int64_t ImageSize = BytesPerScanline(Width, Bits) * Height;

  // The pixel rows are decoded in place, behind the headers and the table.
  Stream.Clear();
  Stream.SetSize(RowsOffset + ImageSize);
  std::uint8_t* P = Stream.Memory();
  *P++ = 'B';
  *P++ = 'M';
  Put32(P, static_cast<std::uint32_t>(RowsOffset + ImageSize));
  Put32(P, 0); // reserved
  Put32(P, static_cast<std::uint32_t>(RowsOffset));
  Put32(P, InfoHeaderSize);
  Put32(P, static_cast<std::uint32_t>(Width));
  Put32(P, static_cast<std::uint32_t>(Height));
  Put16(P, 1);
  Put16(P, static_cast<std::uint32_t>(Bits));
  Put32(P, 0); // uncompressed
  Put32(P, static_cast<std::uint32_t>(ImageSize));
  Put32(P, 0);
  Put32(P, 0);
  Put32(P, 0);
  Put32(P, 0);
  TableToQuads(Item.RGBTable, P, Colors);

  Item.CodeStream->SetPosition(0);
  bool Damaged = false;
  DecodeRaster(*Item.CodeStream, static_cast<int>(Width), static_cast<int>(Height), Bits,
               FRowsInterlaced, FOwnerImage, Damaged, Stream.Memory() + RowsOffset, Item.ColorDepth,
               LenientDecoding);
  FDamaged = FDamaged || Damaged;
  Stream.SetPosition(0);
}

int TGIFFrame::BitmapWidth() {
  if (!FCachedBitmap && !FSharedItem->CodeStream) return 0;
  return FrameBitmap()->Width();
}

int TGIFFrame::BitmapHeight() {
  if (!FCachedBitmap && !FSharedItem->CodeStream) return 0;
  return FrameBitmap()->Height();
}

void TGIFFrame::DrawStretched(TCanvas& Canvas, const TRect& Rect, bool UseTransparency) {
  TBitmap* Bitmap = FrameBitmap();
  if (UseTransparency && FTransparentKey != clNone) {
    KeyedStretchBitmapRect(Canvas, Rect.Left, Rect.Top, RectWidth(Rect), RectHeight(Rect),
                           TRect{0, 0, Bitmap->Width(), Bitmap->Height()}, *Bitmap,
                           FTransparentKey);
  } else {
    Canvas.StretchDraw(Rect, Bitmap);
  }
}

} // namespace rx
