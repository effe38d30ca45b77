// Reading a GIF stream into a TGIFFile: header and screen descriptor,
// extension runs, frames with their compressed rasters.
#include "gifcore/core_internal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace rx {

using namespace gif;

namespace {

constexpr std::uint8_t ExtensionIntroducer = 0x21;
constexpr std::uint8_t ImageIntroducer = 0x2C;
constexpr std::uint8_t Trailer = 0x3B;
constexpr int MaxLoopCount = 30000;

// Bytes in the caller's memory, read where they lie; read only.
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

// Data sub-blocks up to the zero-length terminator or the end of the data; a
// sub-block cut off by the end keeps the bytes that are there.
std::unique_ptr<TStringList> CollectSubBlocks(TStream& Stream, std::int64_t End) {
  auto List = std::make_unique<TStringList>();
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
bool SkipSubBlocks(TStream& Stream, std::int64_t End) {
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
std::unique_ptr<TExtension> ParseExtension(TStream& Stream, std::int64_t End,
                                           std::unique_ptr<TExtensionList>& Run) {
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
    Extension->SubBlocks = CollectSubBlocks(Stream, End);
    return Extension;
  }
  default:
    // A kind the model does not know: its sub-blocks are passed over, as the
    // format asks of decoders. Only one cut off by the end of the data, where
    // nothing follows to read on from, is an error.
    if (!SkipSubBlocks(Stream, End))
      RaiseGifError(TGIFErrorCode::ecUnknownExtension,
                    Format(LoadStr(SUnknownExtension).c_str(), Label));
    return nullptr;
  }
}

// The extensions before a block, B being the byte that introduced the first;
// B is left at the byte after them. Records the looping extension on the way.
std::unique_ptr<TExtensionList> ParseExtensionRun(TStream& Stream, std::int64_t End,
                                                  std::uint8_t& B, TGIFFile& File) {
  std::unique_ptr<TExtensionList> Run;
  while (B == ExtensionIntroducer) {
    // Those the run keeps are in it now; the others are looked at and dropped.
    const auto Extension = ParseExtension(Stream, End, Run);
    if (Extension) {
      // The extensions before a plain text block belong to it and go with it.
      if (Extension->BlockKind == ekPlainText) DisposeExtensions(Run);
      if (Extension->IsRepeatExtension()) {
        const std::string& Block = Extension->SubBlocks->Strings(0);
        const int Count =
            static_cast<std::uint8_t>(Block[1]) + 256 * static_cast<std::uint8_t>(Block[2]);
        File.LoopPresent = true;
        File.LoopCount = static_cast<std::uint16_t>(std::min(Count, MaxLoopCount));
      }
    }
    B = Stream.Position() < End ? ReadByte(Stream) : Trailer;
  }
  return Run;
}

// Reads the descriptor and the local table, and copies the raster sub-blocks
// into Frame's code stream, stopping at a sub-block that the data cannot hold.
void CopyRasterData(TStream& Source, TGIFFrameData& Frame, std::uint8_t (&Descriptor)[9]) {
  ReadExact(Source, Descriptor, 9);
  Frame.DescriptorFlags = Descriptor[8];
  Frame.Interlaced = (Descriptor[8] & 0x40) != 0;
  Frame.HasLocalTable = (Descriptor[8] & 0x80) != 0;
  if (Frame.HasLocalTable) {
    Frame.ColorDepth = static_cast<std::uint8_t>((Descriptor[8] & 7) + 1);
    Frame.Table.TripleCount = 1 << Frame.ColorDepth;
    ReadExact(Source, Frame.Table.Triples, Frame.Table.TripleCount * 3);
  }
  std::uint8_t CodeSize;
  ReadExact(Source, &CodeSize, 1);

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
      Frame.Damaged = true;
      break;
    }
    Position += 1 + Length;
    if (Length == 0) break;
    Source.Seek(Length, TSeekOrigin::soCurrent);
  }
  const std::int64_t Copied = Position - Start;
  TMemoryStream& Dest = *Frame.CodeStream;
  Dest.SetSizeUnfilled(1 + Copied); // every byte is written below
  Dest.Memory()[0] = CodeSize;
  Source.SetPosition(Start);
  ReadExact(Source, Dest.Memory() + 1, Copied);
  Dest.SetPosition(0);
  if (Frame.Damaged) Source.Seek(1, TSeekOrigin::soCurrent);
}

// The frame facts of the graphic control extensions before it: the last one
// decides transparency and disposal; the longest delay wins.
void ReadControlFacts(TGIFFrameData& Frame) {
  if (!Frame.Extensions) return;
  const TExtensionList& List = *Frame.Extensions;
  for (std::size_t I = 0; I < List.size(); ++I) {
    if (List.KindAt(I) != ekGraphicControl) continue;
    const auto H = List.HeaderAt(I);
    const std::uint8_t Packed = H[1];
    if (!(Packed & 1))
      Frame.TransparentIndex = -1;
    else if (H[4] < Frame.Table.TripleCount)
      Frame.TransparentIndex = H[4];
    // Delays beyond what 16 bits of milliseconds hold are kept at the largest.
    const int Delay = std::min(Word16(&H[2]) * 10, 0xFFFF);
    Frame.DelayMs = std::max(Frame.DelayMs, Delay);
    Frame.Disposal = static_cast<std::uint8_t>((Packed >> 2) & 7);
  }
}

} // namespace

TGIFFrameData ReadFrame(TStream& Data, const TGIFScreen& Screen,
                        std::unique_ptr<TExtensionList> Extensions, const TGIFOptions& Options) {
  TGIFFrameData Frame;
  Frame.Extensions = std::move(Extensions);
  Frame.CodeStream = std::make_unique<TMemoryStream>();
  std::uint8_t Descriptor[9];
  CopyRasterData(Data, Frame, Descriptor);
  if (Frame.Damaged && !Options.IsLenient()) RaiseStructureError();
  Frame.Left = Word16(Descriptor);
  Frame.Top = Word16(Descriptor + 2);
  Frame.Width = Word16(Descriptor + 4);
  Frame.Height = Word16(Descriptor + 6);
  if (Frame.Width == 0) Frame.Width = Screen.Width;
  if (Frame.Height == 0) Frame.Height = Screen.Height;
  if (!Frame.HasLocalTable && Screen.GlobalTable.TripleCount > 0) {
    Frame.Table = Screen.GlobalTable;
    Frame.ColorDepth = static_cast<std::uint8_t>(DepthForCount(Screen.GlobalTable.TripleCount));
  }
  ReadControlFacts(Frame);
  return Frame;
}

void ParseGIF(TStream& Data, TGIFFile& File) {
  File.Clear();
  const std::int64_t End = Data.Size();
  if (Data.Position() >= End) return;
  TGIFScreen& Screen = File.Screen;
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
  }

  std::uint8_t B = ReadByte(Data);
  while (B != 0x00 && B != Trailer && Data.Position() < End) {
    auto Run = ParseExtensionRun(Data, End, B, File);
    if (B == ImageIntroducer) {
      File.Frames.push_back(ReadFrame(Data, Screen, std::move(Run), File.Options));
      if (Data.Position() >= End) {
        B = Trailer;
      } else {
        B = ReadByte(Data);
        while (B == 0x00 && Data.Position() < End)
          B = ReadByte(Data);
      }
      // Anything else after a frame ends the picture quietly.
      if (B != ExtensionIntroducer && B != ImageIntroducer && B != Trailer) B = 0x00;
    } else if (File.CommentLines.Count() == 0 && Run) {
      // Extensions before the trailer: their comments are the picture's.
      for (std::size_t I = 0; I < Run->size(); ++I) {
        if (Run->KindAt(I) != ekComment) continue;
        if (File.CommentLines.Count() > 0) File.CommentLines.Add("\r\n\r\n");
        Run->AppendSubBlocksTo(I, File.CommentLines);
      }
    } else if (B != 0x00 && B != Trailer) {
      RaiseStructureError();
    }
  }
}

// ---------------------------------------------------------------- TGIFFile

void TGIFFile::Clear() {
  Screen = {};
  Frames.clear();
  CommentLines.Clear();
  LoopPresent = false;
  LoopCount = 1;
}

void TGIFFile::LoadFromMemory(const void* Data, std::size_t Size) {
  TDataView View(static_cast<const std::uint8_t*>(Data), static_cast<std::int64_t>(Size));
  ParseGIF(View, *this);
}

void TGIFFile::LoadFromStream(TStream& Stream) {
  TMemoryStream Copy;
  Copy.CopyFrom(Stream, Stream.Size() - Stream.Position());
  LoadFromMemory(Copy.Memory(), static_cast<std::size_t>(Copy.Size()));
}

void TGIFFile::LoadFromFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw EFOpenError(Format(msg::FOpen, FileName));
  const std::vector<char> Bytes{std::istreambuf_iterator<char>(In),
                                std::istreambuf_iterator<char>()};
  if (In.bad()) RaiseStreamRead();
  LoadFromMemory(Bytes.data(), Bytes.size());
}

} // namespace rx
