// The GIF stream writer: frames without raster encoded from their bitmaps,
// graphic control extensions brought in line with the frames, and the whole
// stream assembled in memory before it reaches the destination.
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

void PutByte(TStream& Stream, std::uint8_t Value) {
  Stream.WriteBuffer(&Value, 1);
}

// The smallest depth d >= 1 whose 2^d entries hold Count colours.
int DepthForTable(int Count) {
  int Depth = 1;
  while (Depth < 8 && (1 << Depth) < Count)
    ++Depth;
  return Depth;
}

// Text lines as data sub-blocks and the terminator: a line is cut at 255
// characters, and an empty line is skipped, since a zero length would end the
// block.
void WriteLines(TStream& Destination, const TStringList* Lines) {
  if (Lines) {
    for (const std::string& Line : *Lines) {
      const auto Length = static_cast<std::uint8_t>(std::min<std::size_t>(Line.size(), 255));
      if (Length == 0) continue;
      PutByte(Destination, Length);
      Destination.WriteBuffer(Line.data(), Length);
    }
  }
  PutByte(Destination, 0);
}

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

  TMemoryStream Buffer;
  TGIFData& Shared = *FSharedData;
  const TExtensionList* Trailing = Shared.TrailerExtensions.get();
  if (Shared.CommentLines.Count() > 0 || (Trailing && !Trailing->empty())) FFormatVersion = fv89a;
  Buffer.WriteBuffer(FFormatVersion == fv89a ? "GIF89a" : "GIF87a", 6);

  FitLogicalSize();
  WriteLE16(Buffer, FLogicalWidth);
  WriteLE16(Buffer, FLogicalHeight);
  const TRGBTable& Global = Shared.RGBTable;
  if (Global.TripleCount > 0) {
    const int Resolution = DepthForCount(Global.TripleCount) - 1;
    PutByte(Buffer, static_cast<std::uint8_t>(0x80 + Resolution * 16 + (Shared.ColorDepth - 1)));
    const int Background = IndexToWrite(Global, Shared.BackgroundIndex, FBackdropColor);
    PutByte(Buffer, static_cast<std::uint8_t>(std::max(Background, 0)));
  } else {
    PutByte(Buffer, 0);
    PutByte(Buffer, 0);
  }
  PutByte(Buffer, Shared.AspectByte);
  if (Global.TripleCount > 0) Buffer.WriteBuffer(Global.Triples, Global.TripleCount * 3);

  if (FLoopPresent && FrameCount() > 1) {
    Buffer.WriteBuffer("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    WriteLE16(Buffer, FLoopCount);
    PutByte(Buffer, 0);
  }

  for (const auto& Frame : FFrameList) {
    if (const TExtensionList* Extensions = Frame->ExtensionList())
      for (std::size_t I = 0; I < Extensions->size(); ++I)
        Extensions->WriteEntry(I, Buffer);

    TGIFItem& Item = *Frame->SharedItem();
    PutByte(Buffer, 0x2C);
    WriteLE16(Buffer, static_cast<std::uint16_t>(Frame->Origin().X));
    WriteLE16(Buffer, static_cast<std::uint16_t>(Frame->Origin().Y));
    WriteLE16(Buffer, static_cast<std::uint16_t>(Item.Dimensions.X));
    WriteLE16(Buffer, static_cast<std::uint16_t>(Item.Dimensions.Y));
    std::uint8_t Packed = 0;
    if (Frame->HasLocalTable()) {
      Item.ColorDepth = static_cast<std::uint8_t>(DepthForTable(Item.RGBTable.TripleCount));
      Packed = static_cast<std::uint8_t>(0x80 + Item.ColorDepth - 1);
    }
    if (Frame->RowsInterlaced()) Packed |= 0x40;
    PutByte(Buffer, Packed);
    // As many entries as the flags declare, so that the stream stays readable:
    // a table of fewer (none at all, for a frame copied from a picture without
    // colours) is padded with the unused entries behind them, zero when unset.
    if (Frame->HasLocalTable()) Buffer.WriteBuffer(Item.RGBTable.Triples, 3 << Item.ColorDepth);
    TMemoryStream& Code = *Item.CodeStream;
    Buffer.WriteBuffer(Code.Memory(), Code.Size());
  }

  // The kept extensions go before the comment: after a plain text extension
  // the comment would be the text's, not the picture's.
  if (Trailing)
    for (std::size_t I = 0; I < Trailing->size(); ++I)
      Trailing->WriteEntry(I, Buffer);
  if (Shared.CommentLines.Count() > 0) {
    PutByte(Buffer, 0x21);
    PutByte(Buffer, 0xFE);
    WriteLines(Buffer, &Shared.CommentLines);
  }
  PutByte(Buffer, 0x3B);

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
  const int Count = Image.Table.TripleCount;
  const std::int64_t Pixels = std::int64_t{Image.Width} * Image.Height;
  if (Image.Width <= 0 || Image.Height <= 0 || Image.Width > 0xFFFF || Image.Height > 0xFFFF ||
      Count <= 0 || Count > 256 || Image.Indices.size() != static_cast<std::uint64_t>(Pixels) ||
      Image.TransparentIndex >= Count)
    RaiseGifErrorId(SGIFEncodeError);
  // An index beyond the table would stand for a colour the file does not hold.
  for (const std::uint8_t Index : Image.Indices)
    if (Index >= Count) RaiseGifErrorId(SGIFEncodeError);
  // The frame becomes its raster: its bitmap is decoded from it when asked for.
  DropBitmap();
  FRowsInterlaced = false;
  TRGBTable Table = Image.Table;
  const int Depth = DepthForTable(Count);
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

  Item.ColorDepth = static_cast<std::uint8_t>(DepthForTable(Item.RGBTable.TripleCount));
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
  // The frame's own one: one that a plain text extension took along stays as read.
  TExtension* Control = LastExtensionOfKind(FExtensionList.get(), ekGraphicControl);
  if (!Control && CreateIfMissing) {
    auto Created = std::make_unique<TExtension>();
    Created->BlockKind = ekGraphicControl;
    Created->HeaderBytes[0] = 4;
    if (!FExtensionList) FExtensionList = std::make_unique<TExtensionList>();
    FExtensionList->push_back(std::move(Created));
    Control = FExtensionList->back();
  }
  return Control;
}

void TGIFFrame::SyncControlExtension() {
  TExtension* Control =
      ControlExtension(FDelayMs > 0 || FTransparentKey != clNone || FDisposal != 0);
  if (Control) {
    auto& H = Control->HeaderBytes;
    const int Delay = FDelayMs / 10;
    PutLE16(&H[2], static_cast<std::uint16_t>(Delay));
    const int Transparent = IndexToWrite(FSharedItem->RGBTable, H[4], FTransparentKey);
    if (Transparent >= 0) {
      H[4] = static_cast<std::uint8_t>(Transparent);
      H[1] |= 1;
    } else {
      H[1] &= static_cast<std::uint8_t>(~1);
    }
    // Only three bits hold the disposal method; the other flags stay as read.
    H[1] = static_cast<std::uint8_t>((H[1] & ~0x1C) | (FDisposal & 7) << 2);
  }
  if (FExtensionList) {
    FExtensionList->RemoveEmptyComments();
    if (!FExtensionList->empty() && FOwnerImage) FOwnerImage->FFormatVersion = fv89a;
  }
}

} // namespace rx
