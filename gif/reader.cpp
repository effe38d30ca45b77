// The GIF stream reader: header and screen descriptor, extension runs, frames
// with their compressed rasters, and the three loading entry points.
#include "gif/gif_internal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <typeinfo>

namespace rx {

using namespace gif;

namespace {

constexpr std::uint8_t ExtensionIntroducer = 0x21;
constexpr std::uint8_t ImageIntroducer = 0x2C;
constexpr std::uint8_t Trailer = 0x3B;
constexpr int MaxLoopCount = 30000;

// The loader's data read where it lies in the caller's memory stream, which
// saves a copy of the whole stream while the picture is built; read only.
class TDataView : public TStream {
public:
  TDataView(const std::uint8_t* Data, std::int64_t Count) : FData(Data), FSize(Count) {}

  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    const std::int64_t N = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FData + FPosition, static_cast<std::size_t>(N));
    FPosition += N;
    return N;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    FPosition = SeekTarget(FPosition, FSize, Offset, Origin);
    return FPosition;
  }
  void SetSize(std::int64_t) override { throw EWriteError(msg::StreamWrite); }

private:
  const std::uint8_t* FData;
  std::int64_t FSize;
  std::int64_t FPosition = 0;
};

// A plain read: bytes the data does not hold count as zero.
void ReadPlain(TStream& Stream, void* Buffer, std::int64_t Count) {
  const std::int64_t Got = std::max<std::int64_t>(Stream.Read(Buffer, Count), 0);
  if (Got < Count)
    std::memset(static_cast<std::uint8_t*>(Buffer) + Got, 0, static_cast<std::size_t>(Count - Got));
}

std::uint8_t ReadByte(TStream& Stream) {
  std::uint8_t Byte;
  ReadPlain(Stream, &Byte, 1);
  return Byte;
}

bool SameText(const std::uint8_t* Bytes, const char* Text) {
  for (std::size_t I = 0; Text[I]; ++I)
    if (std::tolower(Bytes[I]) != std::tolower(static_cast<unsigned char>(Text[I]))) return false;
  return true;
}

TGIFVersion CheckSignature(TStream& Stream) {
  std::uint8_t Bytes[3];
  ReadPlain(Stream, Bytes, 3);
  if (!SameText(Bytes, "GIF")) RaiseGifErrorId(SGIFVersion);
  ReadPlain(Stream, Bytes, 3);
  if (SameText(Bytes, "87a")) return fv87a;
  if (SameText(Bytes, "89a")) return fv89a;
  RaiseGifErrorId(SGIFVersion);
}

// Data sub-blocks up to the zero-length terminator or the end of the data; a
// sub-block cut off by the end keeps the bytes that are there.
std::unique_ptr<TStringList> CollectSubBlocks(TStream& Stream) {
  auto List = std::make_unique<TStringList>();
  const std::int64_t End = Stream.Size();
  char Bytes[255];
  for (;;) {
    const std::uint8_t Length = ReadByte(Stream);
    if (Length > 0) {
      const std::int64_t Got = std::max<std::int64_t>(Stream.Read(Bytes, Length), 0);
      List->Add(std::string(Bytes, static_cast<std::size_t>(Got)));
    }
    if (Length == 0 || Stream.Position() >= End) break;
  }
  return List;
}

// Passes over data sub-blocks up to their terminator; false when the data ends
// before it.
bool SkipSubBlocks(TStream& Stream) {
  const std::int64_t End = Stream.Size();
  while (Stream.Position() < End) {
    const std::uint8_t Length = ReadByte(Stream);
    if (Length == 0) return true;
    if (Length > End - Stream.Position()) return false;
    Stream.Seek(Length, TSeekOrigin::soCurrent);
  }
  return false;
}

// One extension block, its label just ahead. Graphic control and comment
// extensions join Run as their bytes (records are made only when asked for).
// A plain text or application extension, which the model does not keep, comes
// back as a record, so that the looping extension can be recognised; an
// extension of an unknown kind is passed over and gives nullptr.
std::unique_ptr<TExtension> ParseExtension(TStream& Stream, std::unique_ptr<TExtensionList>& Run) {
  const std::uint8_t Label = ReadByte(Stream);
  switch (Label) {
  case 0xF9:
  case 0xFE:
    if (!Run) Run = std::make_unique<TExtensionList>();
    Run->AppendRead(Label == 0xF9 ? ekGraphicControl : ekComment, Stream);
    return nullptr;
  case 0x01:
  case 0xFF: {
    auto Extension = std::make_unique<TExtension>();
    Extension->BlockKind = Label == 0x01 ? ekPlainText : ekApplication;
    ReadPlain(Stream, Extension->HeaderBytes.data(), Label == 0x01 ? 13 : 12);
    Extension->SubBlocks = CollectSubBlocks(Stream);
    return Extension;
  }
  default:
    // A kind the model does not know: its sub-blocks are passed over, as the
    // format asks of decoders. Only one cut off by the end of the data, where
    // nothing follows to read on from, is an error.
    if (!SkipSubBlocks(Stream)) RaiseGifError(Format(LoadStr(SUnknownExtension).c_str(), Label));
    return nullptr;
  }
}

} // namespace

// ---------------------------------------------------------------- entry points

void TGIFImage::LoadFromStream(TStream& Stream) {
  // The loader counts in 32 bits: a larger rest of the stream fails as a count
  // the source cannot satisfy does, rather than wrapping to a smaller one.
  const std::int64_t Count = Stream.Size() - Stream.Position();
  if (Count > INT32_MAX) {
    ResetImage();
    throw EReadError(msg::StreamRead);
  }
  LoadGIFStream(static_cast<std::int32_t>(std::max<std::int64_t>(Count, -1)), Stream, true);
}

void TGIFImage::ReadData(TStream& Stream) {
  std::uint8_t Length[4];
  ReadPlain(Stream, Length, 4);
  const auto Count = static_cast<std::int32_t>(Length[0] | Length[1] << 8 | Length[2] << 16 |
                                               static_cast<std::uint32_t>(Length[3]) << 24);
  LoadGIFStream(Count, Stream, true);
}

void TGIFImage::LoadGIFStream(std::int32_t Count, TStream& Source, bool DecodeFirst) {
  ResetImage();
  // A count the source cannot satisfy fails before anything is allocated for it.
  if (Count < 0 || Count > Source.Size() - Source.Position()) throw EReadError(msg::StreamRead);
  {
    // A plain memory stream is read in place; any other source is copied
    // first, so that parsing never waits on it. Either way the source has
    // moved on by Count bytes from here.
    TMemoryStream Copy;
    std::unique_ptr<TDataView> View;
    auto* Memory =
        typeid(Source) == typeid(TMemoryStream) ? static_cast<TMemoryStream*>(&Source) : nullptr;
    const std::int64_t Start = Source.Position();
    if (Memory && Start >= 0) {
      View = std::make_unique<TDataView>(Memory->Memory() + Start, Count);
      Source.Seek(Count, TSeekOrigin::soCurrent);
    } else {
      Copy.SetSize(Count);
      Source.ReadBuffer(Copy.Memory(), Count);
      Copy.SetPosition(0);
    }
    TStream& Data = View ? static_cast<TStream&>(*View) : Copy;
    const std::int64_t End = Count;

    if (Count > 0) {
      FFormatVersion = CheckSignature(Data);

      std::uint8_t Screen[7];
      ReadPlain(Data, Screen, 7);
      FLogicalWidth = static_cast<std::uint16_t>(Word16(Screen));
      FLogicalHeight = static_cast<std::uint16_t>(Word16(Screen + 2));
      FScreenWidth = FLogicalWidth;
      FScreenHeight = FLogicalHeight;
      TGIFData& Shared = *FSharedData;
      Shared.AspectByte = Screen[6];
      Shared.BackgroundIndex = Screen[5];
      Shared.ColorDepth = static_cast<std::uint8_t>((Screen[4] & 7) + 1);
      Shared.ColorResolution = static_cast<std::uint8_t>(((Screen[4] >> 4) & 7) + 1);
      if (Screen[4] & 0x80) {
        Shared.RGBTable.TripleCount = 1 << Shared.ColorDepth;
        ReadPlain(Data, Shared.RGBTable.Triples, Shared.RGBTable.TripleCount * 3);
        if (Screen[5] < Shared.RGBTable.TripleCount) {
          const TRGBTriple& Entry = Shared.RGBTable.Triples[Screen[5]];
          FBackdropColor = TripleToColor(Entry.Red, Entry.Green, Entry.Blue);
        }
      }

      std::uint8_t B = ReadByte(Data);
      while (B != 0x00 && B != Trailer && Data.Position() < End) {
        auto Run = ParseExtensionRun(Data, B);
        if (B == ImageIntroducer) {
          auto Frame = std::make_unique<TGIFFrame>(this);
          if (Shared.RGBTable.TripleCount > 0)
            Frame->SharedItem()->ColorDepth =
                static_cast<std::uint8_t>(DepthForCount(Shared.RGBTable.TripleCount));
          Frame->SetExtensionList(std::move(Run));
          Frame->LoadFrame(Data);
          FFrameList.push_back(std::move(Frame));
          if (Data.Position() >= End) {
            B = Trailer;
          } else {
            B = ReadByte(Data);
            while (B == 0x00 && Data.Position() < End)
              B = ReadByte(Data);
          }
          // Anything else after a frame ends the picture quietly.
          if (B != ExtensionIntroducer && B != ImageIntroducer && B != Trailer) B = 0x00;
        } else if (Shared.CommentLines.Count() == 0 && Run) {
          // Extensions before the trailer: their comments are the picture's.
          for (std::size_t I = 0; I < Run->size(); ++I) {
            if (Run->KindAt(I) != ekComment) continue;
            if (Shared.CommentLines.Count() > 0) Shared.CommentLines.Add("\r\n\r\n");
            Run->AppendSubBlocksTo(I, Shared.CommentLines);
          }
          DisposeExtensions(Run);
        } else {
          DisposeExtensions(Run);
          if (B != 0x00 && B != Trailer) throw EInvalidGraphicOperation(msg::StreamRead);
        }
      }
    }
  }

  if (FrameCount() > 0) {
    FCurrentIndex = 0;
    if (DecodeFirst) {
      try {
        CurrentBitmap();
      } catch (...) {
        FFrameList.erase(FFrameList.begin());
        throw;
      }
    }
  }
  SetPaletteModified(true);
  Changed(this);
}

std::unique_ptr<TExtensionList> TGIFImage::ParseExtensionRun(TStream& Stream, std::uint8_t& B) {
  std::unique_ptr<TExtensionList> Run;
  const std::int64_t End = Stream.Size();
  while (B == ExtensionIntroducer) {
    // Those the run keeps are in it now; the others are looked at and dropped.
    const auto Extension = ParseExtension(Stream, Run);
    if (Extension) {
      // The extensions before a plain text block belong to it and go with it.
      if (Extension->BlockKind == ekPlainText) DisposeExtensions(Run);
      if (Extension->IsRepeatExtension()) {
        const std::string& Block = Extension->SubBlocks->Strings(0);
        const int Count =
            static_cast<std::uint8_t>(Block[1]) + 256 * static_cast<std::uint8_t>(Block[2]);
        FLoopPresent = true;
        FLoopCount = static_cast<std::uint16_t>(std::min(Count, MaxLoopCount));
      }
    }
    B = Stream.Position() < End ? ReadByte(Stream) : Trailer;
  }
  return Run;
}

// ---------------------------------------------------------------- frames

void TGIFFrame::LoadFrame(TStream& Stream) {
  TGIFItem& Item = *FSharedItem;
  Item.CodeStream = std::make_unique<TMemoryStream>();
  try {
    std::uint8_t Descriptor[9];
    CopyRasterData(Stream, *Item.CodeStream, Descriptor);
    if (FDamaged && !LenientDecoding) throw EInvalidGraphicOperation(msg::StreamRead);
    Item.CodeStream->SetPosition(0);

    int Width = Word16(Descriptor + 4);
    int Height = Word16(Descriptor + 6);
    if (Width == 0) Width = FOwnerImage ? FOwnerImage->FLogicalWidth : 0;
    if (Height == 0) Height = FOwnerImage ? FOwnerImage->FLogicalHeight : 0;
    FOrigin = {Word16(Descriptor), Word16(Descriptor + 2)};
    Item.Dimensions = {Width, Height};
    Item.DescriptorFlags = Descriptor[8];
    if (!FHasLocalTable)
      Item.RGBTable = FOwnerImage ? FOwnerImage->SharedData()->RGBTable : TRGBTable{};

    // The last graphic control extension decides transparency and disposal;
    // the longest delay wins.
    FDelayMs = 0;
    if (FExtensionList) {
      for (std::size_t I = 0; I < FExtensionList->size(); ++I) {
        if (FExtensionList->KindAt(I) != ekGraphicControl) continue;
        const auto H = FExtensionList->HeaderAt(I);
        const std::uint8_t Packed = H[1];
        if (Packed & 1) {
          if (H[4] < Item.RGBTable.TripleCount) {
            const TRGBTriple& Entry = Item.RGBTable.Triples[H[4]];
            FTransparentKey = TripleToColor(Entry.Red, Entry.Green, Entry.Blue);
          }
        } else {
          FTransparentKey = clNone;
        }
        // Delays beyond what 16 bits of milliseconds hold are kept at the largest.
        const int Delay = std::min(Word16(&H[2]) * 10, 0xFFFF);
        FDelayMs = static_cast<std::uint16_t>(std::max<int>(FDelayMs, Delay));
        FDisposal = static_cast<std::uint8_t>((Packed >> 2) & 7);
      }
    }
  } catch (...) {
    Item.CodeStream.reset();
    throw;
  }
}

void TGIFFrame::CopyRasterData(TStream& Source, TMemoryStream& Dest,
                               std::uint8_t (&Descriptor)[9]) {
  TGIFItem& Item = *FSharedItem;
  FDamaged = false;
  Source.ReadBuffer(Descriptor, 9);
  FRowsInterlaced = (Descriptor[8] & 0x40) != 0;
  if (Descriptor[8] & 0x80) {
    Item.ColorDepth = static_cast<std::uint8_t>((Descriptor[8] & 7) + 1);
    FHasLocalTable = true;
    Item.RGBTable.TripleCount = 1 << Item.ColorDepth;
    Source.ReadBuffer(Item.RGBTable.Triples, Item.RGBTable.TripleCount * 3);
  } else {
    FHasLocalTable = false;
    Item.RGBTable = TRGBTable{};
  }
  std::uint8_t CodeSize;
  Source.ReadBuffer(&CodeSize, 1);

  // The sub-blocks are measured first and then copied as they lie, so that the
  // code stream is allocated once, at its size.
  const std::int64_t Start = Source.Position();
  const std::int64_t End = Source.Size();
  std::int64_t Position = Start;
  // Data that ends right after the code size byte leaves a raster without
  // sub-blocks, accepted like a missing terminator.
  while (Position < End) {
    std::uint8_t Length = 0;
    Source.Read(&Length, 1);
    if (Position + 1 + Length > End) {
      // Cut off: the block loop goes on from the sub-block's first byte.
      FDamaged = true;
      break;
    }
    Position += 1 + Length;
    if (Length == 0) break;
    Source.Seek(Length, TSeekOrigin::soCurrent);
  }
  const std::int64_t Copied = Position - Start;
  Dest.SetSizeUnfilled(1 + Copied); // every byte is written below
  Dest.Memory()[0] = CodeSize;
  Source.SetPosition(Start);
  Source.ReadBuffer(Dest.Memory() + 1, Copied);
  Dest.SetPosition(1 + Copied);
  if (FDamaged) Source.Seek(1, TSeekOrigin::soCurrent);
}

} // namespace rx
