// Frame bitmaps: a frame's raster decoded into an indexed device-independent
// bitmap on first use, kept in the picture's frame cache, and the bitmap file
// image of a frame.
#include "drawing/VCLUtils.h"
#include "gif/frame_cache_internal.h"
#include "gif/gif_internal.h"
#include "gifcore/lzw_decoder_internal.h"
#include "gifcore/raster_layout_internal.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace rx {

using namespace gif;

namespace {

static_assert(sizeof(RGBQUAD) == 4, "colour tables are written as raw quads");

COLORREF QuadColor(const RGBQUAD& Quad) {
  return RGB(Quad.rgbRed, Quad.rgbGreen, Quad.rgbBlue);
}

// The colour table of a frame bitmap: the frame's entries, and grey 0x80 in
// all four bytes for the entries beyond them (up to Count). The see-through
// entry (Transparent, -1 for none) gets a colour that no other entry has, so
// that keying on it leaves out that entry's pixels and no others; it keeps its
// own colour when that is unique already.
void TableToQuads(const TRGBTable& Table, RGBQUAD* Quads, int Count, int Transparent) {
  const int Used = std::clamp(Table.TripleCount, 0, Count);
  for (int I = 0; I < Used; ++I)
    Quads[I] = {Table.Triples[I].Blue, Table.Triples[I].Green, Table.Triples[I].Red, 0};
  for (int I = Used; I < Count; ++I)
    Quads[I] = {0x80, 0x80, 0x80, 0x80};
  if (Transparent < 0 || Transparent >= Used) return;
  const COLORREF Own = QuadColor(Quads[Transparent]);
  bool Unique = true;
  for (int I = 0; I < Count && Unique; ++I)
    Unique = I == Transparent || QuadColor(Quads[I]) != Own;
  if (Unique) return; // the common case: nothing to search for
  std::vector<COLORREF> Others;
  Others.reserve(static_cast<std::size_t>(Count));
  for (int I = 0; I < Count; ++I)
    if (I != Transparent) Others.push_back(QuadColor(Quads[I]));
  const COLORREF Key = DistinctColor(QuadColor(Quads[Transparent]), std::move(Others));
  Quads[Transparent] = {GetBValue(Key), GetGValue(Key), GetRValue(Key), 0};
}

// The frame's checks before any pixel is allocated: a table depth the bitmap
// can take, a size within the picture's limit (a small file can describe
// frames far larger than memory), and a raster. The bits per pixel.
int CheckedBitCount(const TGIFItem& Item, const TGIFOptions& Options) {
  const int Bits = BitCountForDepth(Item.ColorDepth);
  if (Bits == 0) RaiseGifErrorId(SWrongColorCount);
  if (!Options.FrameFits(Item.Dimensions.X, Item.Dimensions.Y)) RaiseFrameTooLarge();
  if (!Item.CodeStream) RaiseStreamRead();
  return Bits;
}

TGIFOptions OptionsOf(const TGIFImage* Image) {
  return Image ? Image->Options() : TGIFOptions{};
}

// Clears what the decoder left alone in rows that were not zero-filled: the
// padding of every row, and the pixels after the first Placed ones in decoding
// order (in interlaced row order when Interlaced), which show index 0.
void ClearUnplaced(std::uint8_t* Rows, int Width, int Height, int Bits, bool Interlaced,
                   std::int64_t Placed) {
  if (Width <= 0 || Height <= 0) return;
  const std::int64_t Stride = BytesPerScanline(Width, Bits);
  const std::int64_t Used = (std::int64_t{Width} * Bits + 7) / 8;
  const std::int64_t FullRows = Placed / Width;
  const std::int64_t Part = Placed % Width;
  int Pass = 0;
  for (std::int64_t Order = 0, Y = 0; Order < Height;
       ++Order, Y = Interlaced ? NextInterlacedRow(static_cast<int>(Y), Height, Pass) : Y + 1) {
    std::uint8_t* Row = Rows + (Height - 1 - Y) * Stride;
    std::int64_t From = Used; // a full row: only its padding
    if (Order == FullRows)
      From = (Part * Bits + 7) / 8;
    else if (Order > FullRows)
      From = 0;
    std::memset(Row + From, 0, static_cast<std::size_t>(Stride - From));
  }
}

} // namespace

void TGIFFrame::ReplaceBitmap() {
  DropBitmap();
  FCachedBitmap = std::make_unique<TBitmap>();
}

void TGIFFrame::DropBitmap() {
  if (FOwnerImage) FOwnerImage->ForgetDecoded(*this);
  FBitmapFromRaster = false;
  FCachedBitmap.reset();
}

void TGIFFrame::EvictBitmap() {
  if (FCachedBitmap && FBitmapFromRaster) FCachedBitmap->Assign(nullptr);
}

TBitmap* TGIFFrame::FrameBitmap() {
  if (FCachedBitmap && !FCachedBitmap->Empty()) {
    if (FBitmapFromRaster && FOwnerImage) FOwnerImage->TouchDecoded(*this);
    return FCachedBitmap.get();
  }
  // A bitmap the frame cache emptied is filled again in place, so that a
  // caller still holding it finds it filled.
  if (!FCachedBitmap || !FBitmapFromRaster) ReplaceBitmap();
  if (!FSharedItem->CodeStream) return FCachedBitmap.get();
  try {
    DecodeIntoBitmap(*FCachedBitmap);
  } catch (...) {
    // An empty bitmap stays cached, so that the next call tries again.
    FCachedBitmap->Assign(nullptr);
    FBitmapFromRaster = false;
    throw;
  }
  FBitmapFromRaster = true;
  if (FOwnerImage) FOwnerImage->TouchDecoded(*this);
  return FCachedBitmap.get();
}

void TGIFFrame::DecodeIntoBitmap(TBitmap& Bitmap) {
  TGIFItem& Item = *FSharedItem;
  const TGIFOptions Options = OptionsOf(FOwnerImage);
  const int Bits = CheckedBitCount(Item, Options);
  const int Width = Item.Dimensions.X;
  const int Height = Item.Dimensions.Y;
  // The rows are decoded straight into an indexed device-independent bitmap
  // at the table's depth, expanded to colours only where it is drawn.
  BITMAPINFO Info;
  Info.bmiHeader.biWidth = Width;
  Info.bmiHeader.biHeight = Height;
  Info.bmiHeader.biBitCount = static_cast<std::uint16_t>(Bits);
  Info.bmiHeader.biClrUsed = 1u << Bits;
  TableToQuads(Item.RGBTable, Info.bmiColors, 1 << Bits,
               FTransparentKey == clNone ? -1 : TransparentIndex());
  // Large frames are decoded in the bitmap's own memory, with a little room
  // behind its rows, rather than in a separate piece as large as the frame.
  const TRasterLayout Layout{Width, Height, Bits, FRowsInterlaced, Item.ColorDepth, false};
  const std::size_t Room = RasterWorkingRoom(Layout);
  void* Rows = nullptr;
  TBitmapHandle Handle(CreateUnfilledDIBSection(Info, &Rows, Room));
  if (!Handle.get()) throw EOutOfResources(msg::OutOfResources);
  Item.CodeStream->SetPosition(0);
  const std::size_t Size =
      static_cast<std::size_t>(BytesPerScanline(Width, Bits)) * static_cast<std::size_t>(Height);
  auto* RowBytes = static_cast<std::uint8_t*>(Rows);
  const TProgressRelay Progress(FOwnerImage);
  const TDecodeResult Result = DecodeRaster(*Item.CodeStream, Layout, {RowBytes, Size + Room},
                                            Progress.Get(), Options.IsLenient());
  ClearUnplaced(RowBytes, Width, Height, Bits, FRowsInterlaced, Result.Placed);
  FDamaged = FDamaged || Result.Damaged;
  Bitmap.SetHandle(Handle.release());
}

void TGIFFrame::BuildBitmapStream(TMemoryStream& Stream) {
  TGIFItem& Item = *FSharedItem;
  const TGIFOptions Options = OptionsOf(FOwnerImage);
  const int Bits = CheckedBitCount(Item, Options);
  const std::int64_t Width = Item.Dimensions.X;
  const std::int64_t Height = Item.Dimensions.Y;

  const int Colors = 1 << Bits;
  const std::int64_t RowsOffset = BitmapHeadersSize + 4 * Colors;
  const std::int64_t ImageSize = BytesPerScanline(Width, Bits) * Height;

  // The pixel rows are decoded in place, behind the headers and the table.
  Stream.Clear();
  Stream.SetSize(RowsOffset + ImageSize);
  BITMAPINFOHEADER Header;
  Header.biWidth = static_cast<std::int32_t>(Width);
  Header.biHeight = static_cast<std::int32_t>(Height);
  Header.biBitCount = static_cast<std::uint16_t>(Bits);
  Header.biSizeImage = static_cast<std::uint32_t>(ImageSize);
  PutBitmapHeaders(Stream.Memory(), Header, RowsOffset, RowsOffset + ImageSize);
  RGBQUAD Quads[256];
  TableToQuads(Item.RGBTable, Quads, Colors, FTransparentKey == clNone ? -1 : TransparentIndex());
  std::memcpy(Stream.Memory() + BitmapHeadersSize, Quads, 4 * static_cast<std::size_t>(Colors));

  Item.CodeStream->SetPosition(0);
  const TProgressRelay Progress(FOwnerImage);
  const TDecodeResult Result =
      DecodeRaster(*Item.CodeStream,
                   {static_cast<int>(Width), static_cast<int>(Height), Bits, FRowsInterlaced,
                    Item.ColorDepth, false},
                   {Stream.Memory() + RowsOffset, static_cast<std::size_t>(ImageSize)},
                   Progress.Get(), Options.IsLenient());
  FDamaged = FDamaged || Result.Damaged;
  Stream.SetPosition(0);
}

int TGIFFrame::BitmapWidth() {
  if (FSharedItem->CodeStream) return FSharedItem->Dimensions.X;
  return FCachedBitmap ? FCachedBitmap->Width() : 0;
}

int TGIFFrame::BitmapHeight() {
  if (FSharedItem->CodeStream) return FSharedItem->Dimensions.Y;
  return FCachedBitmap ? FCachedBitmap->Height() : 0;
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
  RGBQUAD Quads[256];
  TableToQuads(Item.RGBTable, Quads, 1 << Bits, Transparent);
  return static_cast<TColor>(QuadColor(Quads[Transparent]));
}

std::vector<COLORREF> TGIFFrame::OpaqueColors() {
  std::vector<COLORREF> Colors;
  const TGIFItem& Item = *FSharedItem;
  if (Item.CodeStream) {
    // Known from the table, without decoding; a frame without a table draws nothing.
    const int Bits = BitCountForDepth(Item.ColorDepth);
    if (Bits == 0) return Colors;
    const int Transparent = TransparentIndex();
    RGBQUAD Quads[256];
    TableToQuads(Item.RGBTable, Quads, 1 << Bits, Transparent);
    for (int I = 0; I < 1 << Bits; ++I)
      if (I != Transparent) Colors.push_back(QuadColor(Quads[I]));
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
  const TWindowDC Screen(0);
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

// ---------------------------------------------------------------- frame cache

void TGIFImage::TouchDecoded(TGIFFrame& Frame) {
  const TGIFItem& Item = *Frame.FSharedItem;
  const std::size_t Bytes = static_cast<std::size_t>(BytesPerScanline(
                                Item.Dimensions.X, BitCountForDepth(Item.ColorDepth))) *
                            static_cast<std::size_t>(std::max(Item.Dimensions.Y, 0));
  FFrameCache->Touch(Frame, Bytes, FFrameCacheLimit.load());
}

void TGIFImage::ForgetDecoded(TGIFFrame& Frame) {
  FFrameCache->Forget(Frame);
}

std::size_t TGIFImage::FrameCacheSize() {
  return FFrameCache->HeldBytes();
}

} // namespace rx
