// Reading a GIF stream into a TGIFFile: header and screen descriptor,
// extension runs, frames with their compressed rasters.
#include "gifcore/core_internal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace rx {

using namespace gif;

namespace {

constexpr int MaxLoopCount = 30000;

// A plain read: bytes the data does not hold count as zero.
RXGIF_DECODE_PATH void ReadPlain(TStream& Stream, void* Buffer, std::int64_t Count) {
  const std::int64_t Got = std::max<std::int64_t>(Stream.Read(Buffer, Count), 0);
  if (Got < Count)
    std::memset(static_cast<std::uint8_t*>(Buffer) + Got, 0, static_cast<std::size_t>(Count - Got));
}

// A read the data must satisfy.
void ReadExact(TStream& Stream, void* Buffer, std::int64_t Count) {
  if (Stream.Read(Buffer, Count) != Count) RaiseStreamRead();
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

// Passes over data sub-blocks up to their terminator; false when the data ends
// before it.
bool SkipSubBlocks(TStream& Stream, std::int64_t End) {
  while (Stream.Position() < End) {
    const std::uint8_t Length = ReadByte(Stream);
    if (Length == 0) return true;
    if (Length > End - Stream.Position()) return false;
    Stream.Seek(Length, TSeekOrigin::soCurrent);
  }
  return false;
}

// One extension block, its label just ahead, joins Run as its bytes (records
// are made only when asked for). An extension of an unknown kind is passed
// over and leaves Run as it was.
void ParseExtension(TStream& Stream, std::int64_t End, std::unique_ptr<TExtensionList>& Run) {
  const std::uint8_t Label = ReadByte(Stream);
  const auto Known = std::find(std::begin(ExtensionLabels), std::end(ExtensionLabels), Label);
  if (Known == std::end(ExtensionLabels)) {
    // A kind the model does not know: its sub-blocks are passed over, as the
    // format asks of decoders. Only one cut off by the end of the data, where
    // nothing follows to read on from, is an error.
    if (!SkipSubBlocks(Stream, End))
      RaiseGifError(TGIFErrorCode::ecUnknownExtension,
                    Format(LoadStr(SUnknownExtension).c_str(), Label));
    return;
  }
  if (!Run) Run = std::make_unique<TExtensionList>();
  Run->AppendRead(static_cast<std::uint8_t>(Known - std::begin(ExtensionLabels)), Stream);
}

// The loop count of entry Index when it is a looping extension.
std::optional<int> LoopCountAt(const TExtensionList& List, std::size_t Index) {
  if (List.KindAt(Index) != ekApplication) return std::nullopt;
  TExtension Probe;
  Probe.BlockKind = ekApplication;
  Probe.HeaderBytes = List.HeaderAt(Index);
  Probe.SubBlocks = std::make_unique<TStringList>();
  List.AppendSubBlocksTo(Index, *Probe.SubBlocks);
  if (!Probe.IsRepeatExtension()) return std::nullopt;
  const std::string& Block = Probe.SubBlocks->Strings(0);
  return static_cast<std::uint8_t>(Block[1]) + 256 * static_cast<std::uint8_t>(Block[2]);
}

// Reads the descriptor and the local table, and copies the raster sub-blocks
// into Frame's code stream, stopping at a sub-block that the data cannot hold.
// Where a frame's raster lies: in the bytes a stream reads (their first byte
// and what holds them, which may be nothing for lent memory), or, with no
// bytes, in a copy for the frame alone.
struct TRasterHome {
  const std::uint8_t* Bytes = nullptr;
  std::shared_ptr<const std::vector<std::uint8_t>> Storage;
};

void ReadRaster(TStream& Source, TGIFFrameData& Frame, std::uint8_t (&Descriptor)[9],
                const TRasterHome& Home) {
  ReadExact(Source, Descriptor, 9);
  Frame.DescriptorFlags = Descriptor[8];
  Frame.Interlaced = (Descriptor[8] & 0x40) != 0;
  Frame.HasLocalTable = (Descriptor[8] & 0x80) != 0;
  if (Frame.HasLocalTable) {
    Frame.ColorDepth = static_cast<std::uint8_t>((Descriptor[8] & 7) + 1);
    auto Local = std::make_shared<TRGBTable>();
    Local->TripleCount = 1 << Frame.ColorDepth;
    ReadExact(Source, Local->Triples, Local->TripleCount * 3);
    Frame.Colors = std::move(Local);
  }
  std::uint8_t CodeSize;
  ReadExact(Source, &CodeSize, 1);

  // The sub-blocks are measured first, then referred to or copied as they lie.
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
      Frame.Damaged = true;
      break;
    }
    Position += 1 + Length;
    if (Length == 0) break;
    Source.Seek(Length, TSeekOrigin::soCurrent);
  }
  const auto Length = static_cast<std::size_t>(1 + Position - Start);
  if (Home.Bytes) {
    Frame.Raster = {Home.Bytes + Start - 1, Length};
    Frame.Storage = Home.Storage;
    Source.SetPosition(Position);
  } else {
    auto Copy = std::make_shared<std::vector<std::uint8_t>>(Length);
    (*Copy)[0] = CodeSize;
    Source.SetPosition(Start);
    ReadExact(Source, Copy->data() + 1, static_cast<std::int64_t>(Length - 1));
    Frame.Raster = *Copy;
    Frame.Storage = std::move(Copy);
  }
  if (Frame.Damaged) Source.Seek(1, TSeekOrigin::soCurrent);
}

// The frame facts of the graphic control extensions before it: the last one
// decides transparency and disposal; the longest delay wins.
void ReadControlFacts(TGIFFrameData& Frame) {
  if (!Frame.Extensions) return;
  const TExtensionList& List = *Frame.Extensions;
  // Those before a plain text extension are the text's, not the frame's.
  for (std::size_t I = List.FirstOwnEntry(); I < List.size(); ++I) {
    if (List.KindAt(I) != ekGraphicControl) continue;
    const auto H = List.HeaderAt(I);
    const std::uint8_t Packed = H[1];
    if (!(Packed & 1))
      Frame.TransparentIndex = -1;
    else if (H[4] < Frame.Table().TripleCount)
      Frame.TransparentIndex = H[4];
    // Delays beyond what 16 bits of milliseconds hold are kept at the largest.
    const int Delay = std::min(Word16(&H[2]) * 10, 0xFFFF);
    Frame.DelayMs = std::max(Frame.DelayMs, Delay);
    Frame.Disposal = static_cast<std::uint8_t>((Packed >> 2) & 7);
  }
}

// Global is the screen's table as the frames share it; nullptr for none.
RXGIF_DECODE_PATH TGIFFrameData ReadFrameAt(TStream& Data, const TGIFScreen& Screen,
                                            std::unique_ptr<TExtensionList> Extensions,
                                            const TGIFOptions& Options, const TRasterHome& Home,
                                            const std::shared_ptr<const TRGBTable>& Global) {
  TGIFFrameData Frame;
  Frame.Extensions = std::move(Extensions);
  std::uint8_t Descriptor[9];
  ReadRaster(Data, Frame, Descriptor, Home);
  if (Frame.Damaged && !Options.IsLenient()) RaiseStructureError();
  Frame.Left = Word16(Descriptor);
  Frame.Top = Word16(Descriptor + 2);
  Frame.Width = Word16(Descriptor + 4);
  Frame.Height = Word16(Descriptor + 6);
  if (Frame.Width == 0) Frame.Width = Screen.Width;
  if (Frame.Height == 0) Frame.Height = Screen.Height;
  if (!Frame.HasLocalTable && Global) {
    Frame.Colors = Global;
    Frame.ColorDepth = static_cast<std::uint8_t>(DepthForCount(Screen.GlobalTable.TripleCount));
  }
  ReadControlFacts(Frame);
  return Frame;
}

// Reads Size bytes at Stream as a GIF stream into File, which is cleared
// first; frame after frame, so that what was read before an error stays in
// File. The frames' rasters lie in Stream, which Storage holds (nullptr: the
// caller).
RXGIF_DECODE_PATH void ParseGIF(const std::uint8_t* Stream, std::size_t Size,
                                std::shared_ptr<const std::vector<std::uint8_t>> Storage,
                                TGIFFile& File) {
  File.Clear();
  TDataView Data(Stream, static_cast<std::int64_t>(Size));
  gif::TGIFBlockReader Reader(File, Stream, std::move(Storage));
  while (Reader.Stage() != gif::TGIFBlockReader::rsDone)
    Reader.Step(Data);
}

} // namespace

// ---------------------------------------------------------------- TGIFBlockReader

gif::TGIFBlockReader::TGIFBlockReader(TGIFFile& File, const std::uint8_t* Bytes,
                                      std::shared_ptr<const std::vector<std::uint8_t>> Storage)
    : FFile(File), FBytes(Bytes), FStorage(std::move(Storage)) {}

void gif::TGIFBlockReader::Step(TStream& Data) {
  const std::int64_t End = Data.Size();
  TGIFScreen& Screen = FFile.Screen;
  switch (FStage) {
  case rsScreen: {
    if (Data.Position() >= End) {
      FStage = rsDone;
      return;
    }
    Screen.Version = CheckSignature(Data);
    std::uint8_t Bytes[7];
    ReadPlain(Data, Bytes, 7);
    Screen.Width = Word16(Bytes);
    Screen.Height = Word16(Bytes + 2);
    Screen.AspectByte = Bytes[6];
    Screen.BackgroundIndex = Bytes[5];
    Screen.ColorDepth = static_cast<std::uint8_t>((Bytes[4] & 7) + 1);
    Screen.ColorResolution = static_cast<std::uint8_t>(((Bytes[4] >> 4) & 7) + 1);
    if (Bytes[4] & 0x80) {
      Screen.GlobalTable.TripleCount = 1 << Screen.ColorDepth;
      ReadPlain(Data, Screen.GlobalTable.Triples, Screen.GlobalTable.TripleCount * 3);
      // One copy of the global table for all the frames that use it.
      FGlobal = std::make_shared<const TRGBTable>(Screen.GlobalTable);
    }
    FStage = rsFirstBlock;
    return;
  }
  case rsFirstBlock:
    FNext = ReadByte(Data);
    FStage = rsBlock;
    return;
  case rsBlock:
    if (FNext == 0x00 || FNext == Trailer || Data.Position() >= End) {
      FStage = rsDone;
      return;
    }
    FRun.reset();
    FStage = rsRun;
    return;
  case rsRun:
    if (FNext == ExtensionIntroducer) {
      // One extension of the run, and the byte after it.
      const std::size_t Before = FRun ? FRun->size() : 0;
      ParseExtension(Data, End, FRun);
      if (FRun && FRun->size() > Before) {
        if (const auto Count = LoopCountAt(*FRun, Before)) {
          FFile.LoopPresent = true;
          FFile.LoopCount = static_cast<std::uint16_t>(std::min(*Count, MaxLoopCount));
          FRun->pop_back();
          if (FRun->empty()) FRun.reset();
        }
      }
      FNext = Data.Position() < End ? ReadByte(Data) : Trailer;
    } else if (FNext == ImageIntroducer) {
      FFile.Frames.push_back(
          ReadFrameAt(Data, Screen, std::move(FRun), FFile.Options, {FBytes, FStorage}, FGlobal));
      FNext = Trailer;
      FStage = rsAfterFrame;
    } else {
      ReadTrailerRun();
      FStage = rsBlock;
    }
    return;
  case rsAfterFrame:
    // Zero bytes after a frame are passed over one by one; anything else but
    // a block introducer ends the picture quietly.
    if (Data.Position() < End) {
      FNext = ReadByte(Data);
      if (FNext == 0x00) return;
    }
    if (FNext != ExtensionIntroducer && FNext != ImageIntroducer && FNext != Trailer) FNext = 0x00;
    FStage = rsBlock;
    return;
  case rsDone:
    return;
  }
}

TGIFFrameData gif::TGIFBlockReader::FrameFacts(TStream& Data) const {
  // The run stays for the step; the frame takes a copy of it.
  std::unique_ptr<TExtensionList> Run;
  if (FRun) {
    Run = std::make_unique<TExtensionList>();
    for (std::size_t I = 0; I < FRun->size(); ++I)
      Run->AppendCopy(*FRun, I);
  }
  return ReadFrameAt(Data, FFile.Screen, std::move(Run), FFile.Options, {}, FGlobal);
}

void gif::TGIFBlockReader::ReadTrailerRun() {
  // Extensions before the trailer. The blocks the model does not
  // understand are kept for writing back: application extensions, and
  // plain text extensions with those they take along.
  TGIFFile& File = FFile;
  auto& Run = FRun;
  const std::size_t Own = Run ? Run->FirstOwnEntry() : 0;
  bool Picture = false; // graphic control or comment extensions of the picture's own
  for (std::size_t I = 0; Run && I < Run->size(); ++I) {
    const int Kind = Run->KindAt(I);
    if (I < Own || Kind == ekApplication) {
      if (!File.TrailerExtensions) File.TrailerExtensions = std::make_unique<TExtensionList>();
      File.TrailerExtensions->AppendCopy(*Run, I);
    } else {
      Picture = true;
    }
  }
  if (File.CommentLines.Count() == 0 && Picture) {
    // Their comments are the picture's; graphic control extensions have
    // nothing to apply to.
    for (std::size_t I = Own; I < Run->size(); ++I) {
      if (Run->KindAt(I) != ekComment) continue;
      if (File.CommentLines.Count() > 0) File.CommentLines.Add("\r\n\r\n");
      Run->AppendSubBlocksTo(I, File.CommentLines);
    }
  } else if (FNext != 0x00 && FNext != Trailer) {
    RaiseStructureError();
  }
}

TGIFFrameData ReadFrame(TStream& Data, const TGIFScreen& Screen,
                        std::unique_ptr<TExtensionList> Extensions, const TGIFOptions& Options) {
  const auto Global = Screen.GlobalTable.TripleCount > 0
                          ? std::make_shared<const TRGBTable>(Screen.GlobalTable)
                          : nullptr;
  return ReadFrameAt(Data, Screen, std::move(Extensions), Options, {}, Global);
}

// ---------------------------------------------------------------- TGIFFile

RXGIF_DECODE_PATH const TRGBTable& TGIFFrameData::Table() const {
  static const TRGBTable None;
  return Colors ? *Colors : None;
}

RXGIF_DECODE_PATH void TGIFFile::Clear() {
  Screen = {};
  Frames.clear();
  CommentLines.Clear();
  TrailerExtensions.reset();
  LoopPresent = false;
  LoopCount = 1;
}

void TGIFFile::LoadFromMemory(const void* Data, std::size_t Size) {
  const auto* Bytes = static_cast<const std::uint8_t*>(Data);
  LoadFromBytes(std::vector<std::uint8_t>(Bytes, Bytes + Size));
}

void TGIFFile::LoadFromBytes(std::vector<std::uint8_t> Bytes) {
  auto Storage = std::make_shared<const std::vector<std::uint8_t>>(std::move(Bytes));
  ParseGIF(Storage->data(), Storage->size(), Storage, *this);
}

RXGIF_DECODE_PATH void TGIFFile::ReferToMemory(const void* Data, std::size_t Size) {
  ParseGIF(static_cast<const std::uint8_t*>(Data), Size, nullptr, *this);
}

void TGIFFile::LoadFromStream(TStream& Stream) {
  const std::int64_t Count = std::max<std::int64_t>(Stream.Size() - Stream.Position(), 0);
  std::vector<std::uint8_t> Bytes(static_cast<std::size_t>(Count));
  // A stream at its end holds nothing more.
  if (Count > 0) Stream.ReadBuffer(Bytes.data(), Count);
  LoadFromBytes(std::move(Bytes));
}

void TGIFFile::LoadFromFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw EFOpenError(Format(msg::FOpen, FileName));
  std::vector<std::uint8_t> Bytes{std::istreambuf_iterator<char>(In),
                                  std::istreambuf_iterator<char>()};
  if (In.bad()) RaiseStreamRead();
  LoadFromBytes(std::move(Bytes));
}

} // namespace rx
