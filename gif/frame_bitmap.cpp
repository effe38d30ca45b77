// Frame bitmaps: a frame's raster decoded into a device-independent bitmap
// file image, loaded into a platform bitmap on first use and cached.
#include "drawing/VCLUtils.h"
#include "gif/gif_internal.h"
#include "gif/lzw_decoder_internal.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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

COLORREF QuadColor(const std::uint8_t* Quad) {
  return RGB(Quad[2], Quad[1], Quad[0]);
}

// The colour table of the image: the frame's entries, and grey 0x80 in all four
// bytes for the entries beyond them. The see-through entry (Transparent, -1 for
// none) gets a colour that no other entry has, so that keying on it leaves out
// that entry's pixels and no others; it keeps its own colour when that is
// unique already.
void TableToQuads(const TRGBTable& Table, std::uint8_t* Quads, int Count, int Transparent) {
  std::memset(Quads, 0x80, static_cast<std::size_t>(Count) * 4);
  const int Used = std::clamp(Table.TripleCount, 0, Count);
  for (int I = 0; I < Used; ++I) {
    Quads[I * 4] = Table.Triples[I].Blue;
    Quads[I * 4 + 1] = Table.Triples[I].Green;
    Quads[I * 4 + 2] = Table.Triples[I].Red;
    Quads[I * 4 + 3] = 0;
  }
  if (Transparent < 0 || Transparent >= Used) return;
  std::vector<COLORREF> Others;
  for (int I = 0; I < Count; ++I)
    if (I != Transparent) Others.push_back(QuadColor(Quads + I * 4));
  const COLORREF Key = DistinctColor(QuadColor(Quads + Transparent * 4), std::move(Others));
  Quads[Transparent * 4] = static_cast<std::uint8_t>(Key >> 16);
  Quads[Transparent * 4 + 1] = static_cast<std::uint8_t>(Key >> 8);
  Quads[Transparent * 4 + 2] = static_cast<std::uint8_t>(Key);
}

// The screen's context for the guard's life.
class TScreenContext {
public:
  TScreenContext() : FDC(GetDC(0)) {}
  ~TScreenContext() { ReleaseDC(0, FDC); }
  TScreenContext(const TScreenContext&) = delete;
  TScreenContext& operator=(const TScreenContext&) = delete;
  HDC Handle() const { return FDC; }

private:
  HDC FDC;
};

// The whole colour table of the frame's bitmap: 2^b entries.
std::vector<std::uint8_t> BitmapQuads(const TRGBTable& Table, int Bits, int Transparent) {
  std::vector<std::uint8_t> Quads(std::size_t{4} << Bits);
  TableToQuads(Table, Quads.data(), 1 << Bits, Transparent);
  return Quads;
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
  TableToQuads(Item.RGBTable, P, Colors, FTransparentKey == clNone ? -1 : TransparentIndex());

  Item.CodeStream->SetPosition(0);
  const TDecodeResult Result = DecodeRaster(
      *Item.CodeStream,
      {static_cast<int>(Width), static_cast<int>(Height), Bits, FRowsInterlaced, Item.ColorDepth},
      {Stream.Memory() + RowsOffset, static_cast<std::size_t>(ImageSize)}, FOwnerImage,
      LenientDecoding);
  FDamaged = FDamaged || Result.Damaged;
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

int TGIFFrame::TransparentIndex() const {
  if (FTransparentKey == clNone) return -1;
  const TRGBTable& Table = FSharedItem->RGBTable;
  std::array<std::uint8_t, 13> H;
  if (LastHeaderOfKind(FExtensionList.get(), ekGraphicControl, H)) {
    if ((H[1] & 1) && H[4] < std::clamp(Table.TripleCount, 0, 256)) {
      const TRGBTriple& Entry = Table.Triples[H[4]];
      if (TripleToColor(Entry.Red, Entry.Green, Entry.Blue) ==
          static_cast<TColor>(ColorToRGB(FTransparentKey)))
        return H[4];
    }
  }
  return IndexOfColor(Table, FTransparentKey);
}

TColor TGIFFrame::BitmapKey() const {
  const TGIFItem& Item = *FSharedItem;
  const int Bits = BitCountForDepth(Item.ColorDepth);
  const int Transparent = TransparentIndex();
  // A bitmap that is not decoded from the raster shows the key's own colour.
  if (!Item.CodeStream || Bits == 0 || Transparent < 0) return FTransparentKey;
  const auto Quads = BitmapQuads(Item.RGBTable, Bits, Transparent);
  return static_cast<TColor>(QuadColor(Quads.data() + Transparent * 4));
}

std::vector<COLORREF> TGIFFrame::OpaqueColors() {
  std::vector<COLORREF> Colors;
  const TGIFItem& Item = *FSharedItem;
  if (Item.CodeStream) {
    // Known from the table, without decoding; a frame without a table draws nothing.
    const int Bits = BitCountForDepth(Item.ColorDepth);
    if (Bits == 0) return Colors;
    const int Transparent = TransparentIndex();
    const auto Quads = BitmapQuads(Item.RGBTable, Bits, Transparent);
    for (int I = 0; I < 1 << Bits; ++I)
      if (I != Transparent) Colors.push_back(QuadColor(Quads.data() + I * 4));
    return Colors;
  }
  if (!FCachedBitmap || FCachedBitmap->Empty()) return Colors;
  // A frame made from a bitmap: the distinct colours of its pixels, a band of
  // rows at a time.
  TBitmap& Bitmap = *FCachedBitmap;
  const int Width = Bitmap.Width(), Height = Bitmap.Height();
  constexpr int Band = 64;
  BITMAPINFO Info{};
  Info.bmiHeader.biWidth = Width;
  Info.bmiHeader.biHeight = Height;
  Info.bmiHeader.biPlanes = 1;
  Info.bmiHeader.biBitCount = 32;
  std::vector<std::uint32_t> Rows(static_cast<std::size_t>(Width) * Band), Seen, Merged;
  const TScreenContext Screen;
  for (int Start = 0; Start < Height; Start += Band) {
    const int Got = GetDIBits(Screen.Handle(), Bitmap.Handle(), static_cast<unsigned>(Start),
                              static_cast<unsigned>(Band), Rows.data(), Info, DIB_RGB_COLORS);
    if (Got <= 0) break;
    const auto End = Rows.begin() + static_cast<std::ptrdiff_t>(Got) * Width;
    std::sort(Rows.begin(), End);
    Merged.clear();
    std::set_union(Seen.begin(), Seen.end(), Rows.begin(), std::unique(Rows.begin(), End),
                   std::back_inserter(Merged));
    Seen.swap(Merged);
  }
  const COLORREF Key = FTransparentKey == clNone ? CLR_INVALID : ColorToRGB(FTransparentKey);
  for (const std::uint32_t Pixel : Seen) {
    // Device-independent pixels hold blue, green, red.
    const COLORREF Color =
        RGB(static_cast<std::uint8_t>(Pixel >> 16), static_cast<std::uint8_t>(Pixel >> 8),
            static_cast<std::uint8_t>(Pixel));
    if (Color != Key) Colors.push_back(Color);
  }
  return Colors;
}

void TGIFFrame::DrawStretched(TCanvas& Canvas, const TRect& Rect, bool UseTransparency) {
  TBitmap* Bitmap = FrameBitmap();
  if (UseTransparency && FTransparentKey != clNone) {
    KeyedStretchBitmapRect(Canvas, Rect.Left, Rect.Top, RectWidth(Rect), RectHeight(Rect),
                           TRect{0, 0, Bitmap->Width(), Bitmap->Height()}, *Bitmap, BitmapKey());
  } else {
    Canvas.StretchDraw(Rect, Bitmap);
  }
}

} // namespace rx
