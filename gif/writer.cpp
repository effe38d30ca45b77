// Saving a picture: frames without raster encoded from their bitmaps, graphic
// control extensions brought in line with the frames, and the stream written
// with the core's blocks, assembled in memory before it reaches the
// destination.
#include "gif/gif_internal.h"
#include "gif/lzw_encoder_internal.h"
#include "reduce/RxGraph.h"

#include <algorithm>
#include <cstring>

namespace rx {

using namespace gif;

namespace {

constexpr std::int64_t FileHeaderSize = 14;
constexpr std::int64_t InfoHeaderSize = 40;
constexpr std::int64_t TableOffset = FileHeaderSize + InfoHeaderSize;

// A colour table from blue, green, red, reserved quads; entries the quads do not
// reach stay zero.
void FillTableFromQuads(TRGBTable& Table, const std::uint8_t* Quads, int Count, int Available) {
  Table = TRGBTable{};
  Table.TripleCount = std::min(256, Count);
  const int Filled = std::clamp(Available, 0, Table.TripleCount);
  for (int I = 0; I < Filled; ++I) {
    Table.Triples[I].Red = Quads[I * 4 + 2];
    Table.Triples[I].Green = Quads[I * 4 + 1];
    Table.Triples[I].Blue = Quads[I * 4];
  }
}

// The entry to write for Color: the stored index while its entry still holds
// that colour (a table may hold it twice, and decoders go by the index), else
// the first entry with it; -1 when none has it.
int IndexToWrite(const TRGBTable& Table, int Stored, TColor Color) {
  if (Color != clNone && Stored < std::clamp(Table.TripleCount, 0, 256)) {
    const TRGBTriple& Entry = Table.Triples[Stored];
    if (TripleToColor(Entry.Red, Entry.Green, Entry.Blue) == static_cast<TColor>(ColorToRGB(Color)))
      return Stored;
  }
  return IndexOfColor(Table, Color);
}

} // namespace

// ---------------------------------------------------------------- entry points

void TGIFImage::SaveToStream(TStream& Stream) {
  SaveGIFStream(Stream, false);
}

void TGIFImage::WriteData(TStream& Stream) {
  SaveGIFStream(Stream, true);
}

void TGIFImage::SaveGIFStream(TStream& Destination, bool WithLength) {
  if (FrameCount() == 0) RaiseGifErrorId(SNoGIFData);
  EncodePendingFrames();
  // A frame that cannot be decoded is not written: its error is raised here,
  // before anything reaches the destination.
  for (const auto& Frame : FFrameList)
    Frame->FrameBitmap();

  TGIFData& Shared = *FSharedData;
  const TExtensionList* Trailing = Shared.TrailerExtensions.get();
  if (Shared.CommentLines.Count() > 0 || (Trailing && !Trailing->empty())) FFormatVersion = fv89a;
  FitLogicalSize();
  TGIFScreen Screen;
  Screen.Version = FFormatVersion;
  Screen.Width = FLogicalWidth;
  Screen.Height = FLogicalHeight;
  Screen.GlobalTable = Shared.RGBTable;
  if (Screen.GlobalTable.TripleCount > 0) {
    // A global table of any other count than 2, 4, ... 256 is refused.
    Screen.ColorResolution =
        static_cast<std::uint8_t>(DepthForCount(Screen.GlobalTable.TripleCount));
    Screen.ColorDepth = Shared.ColorDepth;
    Screen.BackgroundIndex = static_cast<std::uint8_t>(
        std::max(IndexToWrite(Screen.GlobalTable, Shared.BackgroundIndex, FBackdropColor), 0));
  }
  Screen.AspectByte = Shared.AspectByte;

  TMemoryStream Buffer;
  WriteGIFHeader(Buffer, Screen);
  if (FLoopPresent && FrameCount() > 1) WriteLoopExtension(Buffer, FLoopCount);
  for (const auto& Frame : FFrameList) {
    WriteExtensions(Buffer, Frame->ExtensionList());
    TGIFItem& Item = *Frame->SharedItem();
    if (Frame->HasLocalTable())
      Item.ColorDepth = static_cast<std::uint8_t>(DepthToHold(Item.RGBTable.TripleCount));
    TMemoryStream& Code = *Item.CodeStream;
    WriteImageBlock(Buffer, {Frame->Origin().X,
                             Frame->Origin().Y,
                             Item.Dimensions.X,
                             Item.Dimensions.Y,
                             Frame->RowsInterlaced(),
                             Frame->HasLocalTable() ? &Item.RGBTable : nullptr,
                             {Code.Memory(), static_cast<std::size_t>(Code.Size())}});
  }
  // The kept extensions go before the comment: after a plain text extension
  // the comment would be the text's, not the picture's.
  WriteExtensions(Buffer, Trailing);
  if (Shared.CommentLines.Count() > 0) WriteComment(Buffer, Shared.CommentLines);
  WriteTrailer(Buffer);

  // Exact writes: a destination that takes fewer bytes (a full disk, a closed
  // pipe) holds a cut-off picture, which must not pass for a saved one.
  if (WithLength) {
    std::uint8_t Length[4];
    PutLE32(Length, static_cast<std::uint32_t>(Buffer.Size()));
    Destination.WriteBuffer(Length, 4);
  }
  Destination.WriteBuffer(Buffer.Memory(), Buffer.Size());
}

void TGIFImage::EncodePendingFrames() {
  for (const auto& Frame : FFrameList) {
    auto& Code = Frame->SharedItem()->CodeStream;
    if (Code && Code->Size() > 0) continue;
    Code.reset();
    Frame->EncodeFrame();
  }
  for (const auto& Frame : FFrameList)
    Frame->SyncControlExtension();
}

// ---------------------------------------------------------------- frames

void TGIFFrame::EncodeFrame() {
  if (!FCachedBitmap || FCachedBitmap->Empty()) RaiseGifErrorId(SNoGIFData);
  std::unique_ptr<TMemoryStream> Stream;
  switch (FCachedBitmap->PixelFormat()) {
  case TPixelFormat::pf1bit:
  case TPixelFormat::pf4bit:
  case TPixelFormat::pf8bit:
    Stream = std::make_unique<TMemoryStream>();
    FCachedBitmap->SaveToStream(*Stream);
    break;
  default: {
    const ReductionMethod Method = FGreyReduced ? rmGrey : DefaultReduction.load();
    Stream = ReduceBitmap(*FCachedBitmap, TPixelFormat::pf8bit, Method);
    if (Method == rmGrey) FGreyReduced = true;
    break;
  }
  }
  EncodeBitmapStream(*Stream);
}

void TGIFFrame::EncodeBitmapStream(TMemoryStream& Stream) {
  // The image comes from a platform bitmap or from the reduction; its sizes are
  // checked all the same before anything is read through them.
  const std::int64_t Size = Stream.Size();
  if (Size < TableOffset) RaiseGifErrorId(SGIFEncodeError);
  Stream.SetPosition(0);
  const std::uint8_t* Data = Stream.Memory();
  BITMAPINFOHEADER Header;
  Header.biWidth = static_cast<std::int32_t>(GetLE32(Data + 18));
  Header.biHeight = static_cast<std::int32_t>(GetLE32(Data + 22));
  Header.biBitCount = GetLE16(Data + 28);
  int Count = 0;
  switch (Header.biBitCount) {
  case 1:
    Count = 2;
    break;
  case 4:
    Count = 16;
    break;
  case 8:
    Count = 256;
    break;
  default:
    RaiseGifErrorId(SGIFEncodeError);
  }
  const std::int64_t RowsOffset = GetLE32(Data + 10);
  if (Header.biWidth <= 0 || Header.biHeight <= 0 || Header.biWidth > 0xFFFF ||
      Header.biHeight > 0xFFFF ||
      RowsOffset + BytesPerScanline(Header.biWidth, Header.biBitCount) * Header.biHeight > Size)
    RaiseGifErrorId(SGIFEncodeError);

  FRowsInterlaced = false;
  // Entries the image does not hold stay zero rather than being read from
  // the rows or from beyond the image.
  const auto Stored = std::clamp<std::int64_t>((RowsOffset - TableOffset) / 4, 0, Count);
  TRGBTable Table;
  FillTableFromQuads(Table, Data + TableOffset, Count, static_cast<int>(Stored));
  std::vector<std::uint8_t> Unpacked;
  StoreRaster(Table, Header.biWidth, Header.biHeight,
              Header.biBitCount == 1 ? 2 : Header.biBitCount,
              BitmapRows(Header, Data + RowsOffset, Unpacked));
}

void TGIFFrame::AssignIndexed(const TGIFIndexedImage& Image) {
  CheckIndexedImage(Image);
  // The frame becomes its raster: its bitmap is decoded from it when asked for.
  DropBitmap();
  FRowsInterlaced = false;
  TRGBTable Table = Image.Table;
  const int Depth = DepthToHold(Table.TripleCount);
  Table.TripleCount = 1 << Depth;
  StoreRaster(Table, Image.Width, Image.Height, std::max(Depth, 2), [&](int Y) {
    return Image.Indices.data() + static_cast<std::ptrdiff_t>(Y) * Image.Width;
  });
  // The see-through entry is the one named, even where another holds its colour.
  FTransparentKey = clNone;
  if (Image.TransparentIndex >= 0) {
    const TRGBTriple& Entry = Table.Triples[Image.TransparentIndex];
    FTransparentKey = TripleToColor(Entry.Red, Entry.Green, Entry.Blue);
    TExtension* Control = ControlExtension(true);
    Control->HeaderBytes[1] |= 1;
    Control->HeaderBytes[4] = static_cast<std::uint8_t>(Image.TransparentIndex);
  }
}

void TGIFFrame::StoreRaster(const TRGBTable& Table, int Width, int Height, int CodeSize,
                            const std::function<const std::uint8_t*(int Y)>& RowAt) {
  TGIFItem& Item = *FSharedItem;
  Item.RGBTable = Table;
  if (Item.CodeStream)
    Item.CodeStream->Clear();
  else
    Item.CodeStream = std::make_unique<TMemoryStream>();
  TGIFImage* Owner = FOwnerImage;
  const TProgressRelay Progress(Owner);
  try {
    EncodeLZW(*Item.CodeStream, Width, Height, CodeSize, RowAt, Progress.Get());
  } catch (...) {
    // Whatever was written is a raster cut short: no holder of the item may
    // keep it. The frame gets a fresh item and keeps its bitmap and its own
    // fields, so that a later save encodes it again.
    Item.CodeStream->Clear();
    FSharedItem = TSharedRef<TGIFItem>(new TGIFItem);
    throw;
  }

  Item.ColorDepth = static_cast<std::uint8_t>(DepthToHold(Item.RGBTable.TripleCount));
  if (Owner && Owner->FSharedData->RGBTable.TripleCount == 0) {
    // The first frame encoded into a picture without a global table donates its own.
    Owner->FSharedData->RGBTable = Item.RGBTable;
    Owner->FSharedData->ColorDepth = Item.ColorDepth;
    FHasLocalTable = false;
  } else {
    FHasLocalTable = true;
  }
  Item.Dimensions = {Width, Height};
  if (Owner) {
    Owner->FLogicalWidth =
        static_cast<std::uint16_t>(std::max<int>(Owner->FLogicalWidth, Width + FOrigin.X));
    Owner->FLogicalHeight =
        static_cast<std::uint16_t>(std::max<int>(Owner->FLogicalHeight, Height + FOrigin.Y));
  }
}

TExtension* TGIFFrame::ControlExtension(bool CreateIfMissing) {
  return ControlExtensionOf(FExtensionList, CreateIfMissing);
}

void TGIFFrame::SyncControlExtension() {
  TExtension* Control =
      ControlExtension(FDelayMs > 0 || FTransparentKey != clNone || FDisposal != 0);
  if (Control)
    SetControlFacts(*Control, FDelayMs, FDisposal,
                    IndexToWrite(FSharedItem->RGBTable, Control->HeaderBytes[4], FTransparentKey));
  if (FExtensionList) {
    FExtensionList->RemoveEmptyComments();
    if (!FExtensionList->empty() && FOwnerImage) FOwnerImage->FFormatVersion = fv89a;
  }
}

} // namespace rx
