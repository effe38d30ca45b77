// The loading entry points of the picture: the core reads the stream, and the
// picture takes its screen and frames.
#include "gif/gif_internal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <typeinfo>

namespace rx {

using namespace gif;

namespace {

// A plain read: bytes the data does not hold count as zero.
void ReadPlain(TStream& Stream, void* Buffer, std::int64_t Count) {
  const std::int64_t Got = std::max<std::int64_t>(Stream.Read(Buffer, Count), 0);
  if (Got < Count)
    std::memset(static_cast<std::uint8_t*>(Buffer) + Got, 0, static_cast<std::size_t>(Count - Got));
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
  if (Count < 0 || Count > Source.Size() - Source.Position()) RaiseStreamRead();
  {
    // A plain memory stream is read in place; any other source is copied
    // first, so that parsing never waits on it. Either way the source has
    // moved on by Count bytes from here.
    TMemoryStream Copy;
    const std::uint8_t* Data = nullptr;
    auto* Memory =
        typeid(Source) == typeid(TMemoryStream) ? static_cast<TMemoryStream*>(&Source) : nullptr;
    const std::int64_t Start = Source.Position();
    if (Memory && Start >= 0) {
      Data = Memory->Memory() + Start;
      Source.Seek(Count, TSeekOrigin::soCurrent);
    } else {
      Copy.SetSize(Count);
      Source.ReadBuffer(Copy.Memory(), Count);
      Data = Copy.Memory();
    }
    // What was read before an error stays in the picture, as the file has it.
    TGIFFile File(FOptions);
    try {
      // Each frame copies its raster as it is adopted, while Data is still there.
      File.ReferToMemory(Data, static_cast<std::size_t>(Count));
    } catch (...) {
      AdoptFile(File);
      throw;
    }
    AdoptFile(File);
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

void TGIFImage::AdoptFile(TGIFFile& File) {
  const TGIFScreen& Screen = File.Screen;
  FFormatVersion = Screen.Version;
  FLogicalWidth = static_cast<std::uint16_t>(Screen.Width);
  FLogicalHeight = static_cast<std::uint16_t>(Screen.Height);
  FScreenWidth = FLogicalWidth;
  FScreenHeight = FLogicalHeight;
  TGIFData& Shared = *FSharedData;
  Shared.AspectByte = Screen.AspectByte;
  Shared.BackgroundIndex = Screen.BackgroundIndex;
  Shared.ColorDepth = Screen.ColorDepth;
  Shared.ColorResolution = Screen.ColorResolution;
  Shared.RGBTable = Screen.GlobalTable;
  if (Screen.BackgroundIndex < Screen.GlobalTable.TripleCount) {
    const TRGBTriple& Entry = Screen.GlobalTable.Triples[Screen.BackgroundIndex];
    FBackdropColor = TripleToColor(Entry.Red, Entry.Green, Entry.Blue);
  }
  for (const std::string& Line : File.CommentLines)
    Shared.CommentLines.Add(Line);
  Shared.TrailerExtensions = std::move(File.TrailerExtensions);
  FLoopPresent = File.LoopPresent;
  FLoopCount = File.LoopCount;
  for (TGIFFrameData& Data : File.Frames) {
    auto Frame = std::make_unique<TGIFFrame>(this);
    Frame->AdoptData(std::move(Data));
    FFrameList.push_back(std::move(Frame));
  }
  File.Frames.clear();
}

// ---------------------------------------------------------------- frames

void TGIFFrame::LoadFrame(TStream& Stream) {
  TGIFScreen Screen;
  TGIFOptions Options;
  if (FOwnerImage) {
    Screen.Width = FOwnerImage->FLogicalWidth;
    Screen.Height = FOwnerImage->FLogicalHeight;
    Screen.GlobalTable = FOwnerImage->SharedData()->RGBTable;
    Options = FOwnerImage->Options();
  }
  AdoptData(ReadFrame(Stream, Screen, std::move(FExtensionList), Options));
}

void TGIFFrame::AdoptData(TGIFFrameData&& Data) {
  TGIFItem& Item = *FSharedItem;
  Item.CodeStream = std::make_unique<TMemoryStream>();
  Item.CodeStream->WriteBuffer(Data.Raster.data(), static_cast<std::int64_t>(Data.Raster.size()));
  Item.CodeStream->SetPosition(0);
  Item.Dimensions = {Data.Width, Data.Height};
  Item.DescriptorFlags = Data.DescriptorFlags;
  Item.ColorDepth = Data.ColorDepth;
  Item.RGBTable = Data.Table();
  SetExtensionList(std::move(Data.Extensions));
  FOrigin = {Data.Left, Data.Top};
  FRowsInterlaced = Data.Interlaced;
  FDamaged = Data.Damaged;
  FHasLocalTable = Data.HasLocalTable;
  FDelayMs = static_cast<std::uint16_t>(Data.DelayMs);
  FDisposal = Data.Disposal;
  FTransparentKey = clNone;
  if (Data.TransparentIndex >= 0) {
    const TRGBTriple& Entry = Data.Table().Triples[Data.TransparentIndex];
    FTransparentKey = TripleToColor(Entry.Red, Entry.Green, Entry.Blue);
  }
}

} // namespace rx
