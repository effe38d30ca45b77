// The GIF stream writer: the blocks of a stream, a whole file, and frames
// made from indexed images.
#include "gifcore/GIFWriter.h"

#include "gifcore/core_internal.h"
#include "gifcore/lzw_encoder_internal.h"

#include <algorithm>
#include <fstream>

namespace rx {

using namespace gif;

namespace {

// Sends a single byte through WriteBuffer, so a stream that takes too little raises EWriteError
// here just as for the larger writes.
void PutByte(TStream& Stream, std::uint8_t Value) {
  Stream.WriteBuffer(&Value, 1);
}

// The 2^Depth entries of Table that a depth's size field declares.
void WriteTable(TStream& Destination, const TRGBTable& Table, int Depth) {
  // Three bytes per entry, so Depth 3 writes 3 << 3 = 24 bytes for 8 entries. The length follows
  // Depth and not TripleCount, because a reader works out the table's size from the depth alone.
  Destination.WriteBuffer(Table.Triples, std::int64_t{3} << Depth);
}

} // namespace

// Finds the smallest depth from 1 to 8 whose 2^Depth entries hold Count colours: 5 colours give 3,
// since 4 entries are too few and 8 suffice. A Count of 2 or less gives 1, and the search stops at
// 8 for anything above 128.
int DepthToHold(int Count) {
  int Depth = 1;
  while (Depth < 8 && (1 << Depth) < Count)
    ++Depth;
  return Depth;
}

void WriteGIFHeader(TStream& Destination, const TGIFScreen& Screen) {
  Destination.WriteBuffer(Screen.Version == fv89a ? "GIF89a" : "GIF87a", 6);
  WriteLE16(Destination, static_cast<std::uint16_t>(Screen.Width));
  WriteLE16(Destination, static_cast<std::uint16_t>(Screen.Height));
  const TRGBTable& Global = Screen.GlobalTable;
  if (Global.TripleCount > 0) {
    int Depth = Screen.ColorDepth;
    // The stored depth is kept when it is in range and large enough, even if larger than needed.
    // Otherwise it is derived: a depth of 2 with 5 entries would declare only 4, so it becomes 3.
    if (Depth < 1 || Depth > 8 || (1 << Depth) < Global.TripleCount)
      Depth = DepthToHold(Global.TripleCount);
    const int Resolution =
        Screen.ColorResolution >= 1 && Screen.ColorResolution <= 8 ? Screen.ColorResolution : Depth;
    // Bit 7 announces the global table, bits 4 to 6 hold the resolution less one and the low three
    // bits the depth less one. Resolution 8 with Depth 3 gives 0x80 | 0x70 | 0x02 = 0xF2.
    PutByte(Destination, static_cast<std::uint8_t>(0x80 | (Resolution - 1) << 4 | (Depth - 1)));
    PutByte(Destination, Screen.BackgroundIndex);
    PutByte(Destination, Screen.AspectByte);
    WriteTable(Destination, Global, Depth);
  } else {
    // With the table flag clear, a reader expects the next block right after these three bytes, so
    // no table may follow.
    PutByte(Destination, 0);
    PutByte(Destination, 0);
    PutByte(Destination, Screen.AspectByte);
  }
}

void WriteLoopExtension(TStream& Destination, std::uint16_t LoopCount) {
  // The length of 16 is explicit because the text holds raw bytes: two to introduce the block, a
  // size of 11 with the 11 name bytes, then a sub-block of 3 bytes whose first is 1. The loop
  // count supplies the other two.
  Destination.WriteBuffer("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
  WriteLE16(Destination, LoopCount);
  PutByte(Destination, 0);
}

// Builds the block in a temporary extension so that SetControlFacts packs the fields here exactly
// as it does for a frame's kept extension.
void WriteControlExtension(TStream& Destination, int DelayMs, int Disposal, int TransparentIndex) {
  TExtension Control;
  Control.HeaderBytes[0] = 4;
  SetControlFacts(Control, DelayMs, Disposal, TransparentIndex);
  Destination.WriteBuffer("\x21\xF9", 2);
  // Five bytes go out: the size byte, which is 4, and the four bytes it counts. The zero after
  // them ends the block.
  Destination.WriteBuffer(Control.HeaderBytes.data(), 5);
  PutByte(Destination, 0);
}

void WriteExtensions(TStream& Destination, const TExtensionList* List) {
  // A frame without extensions may hold no list at all, so null simply writes nothing.
  if (!List) return;
  for (std::size_t I = 0; I < List->size(); ++I)
    List->WriteEntry(I, Destination);
}

void WriteImageBlock(TStream& Destination, const TGIFImageBlock& Block) {
  PutByte(Destination, 0x2C);
  WriteLE16(Destination, static_cast<std::uint16_t>(Block.Left));
  WriteLE16(Destination, static_cast<std::uint16_t>(Block.Top));
  WriteLE16(Destination, static_cast<std::uint16_t>(Block.Width));
  WriteLE16(Destination, static_cast<std::uint16_t>(Block.Height));
  std::uint8_t Packed = 0;
  int Depth = 0;
  if (Block.LocalTable) {
    // The depth is derived from the table's own count, and the same value must serve the packed
    // byte and WriteTable, or a reader would look for the raster at the wrong place. 5 colours
    // give Depth 3, a packed 0x82 and 24 table bytes.
    Depth = DepthToHold(Block.LocalTable->TripleCount);
    Packed = static_cast<std::uint8_t>(0x80 + Depth - 1);
  }
  if (Block.Interlaced) Packed |= 0x40;
  PutByte(Destination, Packed);
  if (Block.LocalTable) WriteTable(Destination, *Block.LocalTable, Depth);
  // The raster goes out as it stands, so it must already hold the LZW code size byte, the data
  // sub-blocks and their closing zero; nothing is added around it here.
  Destination.WriteBuffer(Block.Raster.data(), static_cast<std::int64_t>(Block.Raster.size()));
}

void WriteComment(TStream& Destination, const TStringList& Lines) {
  PutByte(Destination, 0x21);
  PutByte(Destination, 0xFE);
  for (const std::string& Line : Lines) {
    const auto Length = static_cast<std::uint8_t>(std::min<std::size_t>(Line.size(), 255));
    // A zero length byte would end the comment block early, and the lines after it would be read
    // as new blocks. Empty lines are therefore left out.
    if (Length == 0) continue;
    PutByte(Destination, Length);
    Destination.WriteBuffer(Line.data(), Length);
  }
  PutByte(Destination, 0);
}

void WriteTrailer(TStream& Destination) {
  PutByte(Destination, 0x3B);
}

// Returns the control extension the list already has, or appends a new one when asked, creating
// the list itself if List is null. The list keeps ownership of the result; without CreateIfMissing
// the result can be null.
TExtension* ControlExtensionOf(std::unique_ptr<TExtensionList>& List, bool CreateIfMissing) {
  // One that a plain text extension took along is that text's and stays as read.
  TExtension* Control = LastExtensionOfKind(List.get(), ekGraphicControl);
  if (!Control && CreateIfMissing) {
    auto Created = std::make_unique<TExtension>();
    Created->BlockKind = ekGraphicControl;
    Created->HeaderBytes[0] = 4;
    if (!List) List = std::make_unique<TExtensionList>();
    List->push_back(std::move(Created));
    Control = List->back();
  }
  return Control;
}

void SetControlFacts(TExtension& Control, int DelayMs, int Disposal, int TransparentIndex) {
  auto& H = Control.HeaderBytes;
  // The format counts delays in hundredths of a second, so 125 ms is stored as 12 and anything
  // under 10 ms as 0. Clamping first keeps negative delays at 0 and the largest stored value at
  // 6553.
  PutLE16(&H[2], static_cast<std::uint16_t>(std::clamp(DelayMs, 0, 65535) / 10));
  if (TransparentIndex >= 0 && TransparentIndex < 256) {
    H[4] = static_cast<std::uint8_t>(TransparentIndex);
    H[1] |= 1;
  } else {
    // Any index outside 0 to 255 means no transparency. Only the flag is cleared; the index byte
    // keeps its old value, which readers ignore while the flag is off.
    H[1] &= static_cast<std::uint8_t>(~1);
  }
  // Only three bits hold the disposal method; the other flags stay as read.
  H[1] = static_cast<std::uint8_t>((H[1] & ~0x1C) | (Disposal & 7) << 2);
}

void CheckIndexedImage(const TGIFIndexedImage& Image) {
  const int Count = Image.Table.TripleCount;
  // Multiplied in 64 bits because two sides of 65535 give 4294836225, more than an int holds.
  const std::int64_t Pixels = std::int64_t{Image.Width} * Image.Height;
  if (Image.Width <= 0 || Image.Height <= 0 || Image.Width > 0xFFFF || Image.Height > 0xFFFF ||
      Count <= 0 || Count > 256 || Image.Indices.size() != static_cast<std::uint64_t>(Pixels) ||
      Image.TransparentIndex >= Count)
    RaiseGifErrorId(SGIFEncodeError);
  // An index beyond the table would stand for a colour the file does not hold.
  const auto Highest = std::max_element(Image.Indices.begin(), Image.Indices.end());
  // Dereferencing is sound because the checks above leave at least one pixel and exactly as many
  // indices.
  if (*Highest >= Count) RaiseGifErrorId(SGIFEncodeError);
}

void EncodeIndexedRaster(TStream& Destination, const TGIFIndexedImage& Image) {
  // GIF requires an LZW code size of at least 2, even for a two-colour image whose table depth is
  // 1.
  EncodeLZW(
      Destination, Image.Width, Image.Height, std::max(DepthToHold(Image.Table.TripleCount), 2),
      [&](int Y) { return Image.Indices.data() + static_cast<std::ptrdiff_t>(Y) * Image.Width; },
      nullptr);
}

TGIFFrameData& AppendIndexedFrame(TGIFFile& File, const TGIFIndexedImage& Image, int DelayMs,
                                  TGIFDisposal Disposal) {
  // Must come first: the encoder reads Width indices for each row by pointer and relies on the
  // sizes checked here.
  CheckIndexedImage(Image);
  TGIFFrameData Frame;
  TMemoryStream Encoded;
  EncodeIndexedRaster(Encoded, Image);
  auto Storage = std::make_shared<const std::vector<std::uint8_t>>(
      Encoded.Memory(), Encoded.Memory() + Encoded.Size());
  // Raster has to be set before Storage is moved from, as the local pointer is null afterwards.
  Frame.Raster = *Storage;
  Frame.Storage = std::move(Storage);
  Frame.Width = Image.Width;
  Frame.Height = Image.Height;
  Frame.ColorDepth = static_cast<std::uint8_t>(DepthToHold(Image.Table.TripleCount));
  auto Table = std::make_shared<TRGBTable>(Image.Table);
  // The count is rounded up to the size that will be written, so 5 colours become 8 entries.
  Table->TripleCount = 1 << Frame.ColorDepth;
  Frame.Colors = std::move(Table);
  Frame.DelayMs = std::clamp(DelayMs, 0, 65535);
  Frame.Disposal = Disposal;
  Frame.TransparentIndex = Image.TransparentIndex;
  // A frame with no delay, disposal or transparency gets no control extension, which lets
  // SaveToStream still choose version 87a for a file of plain frames.
  if (Frame.DelayMs > 0 || Frame.Disposal != dmNone || Frame.TransparentIndex >= 0)
    SetControlFacts(*ControlExtensionOf(Frame.Extensions, true), Frame.DelayMs, Frame.Disposal,
                    Frame.TransparentIndex);

  TGIFScreen& Screen = File.Screen;
  // The first table to arrive becomes the global one and its frame needs no local copy. Once a
  // global table exists, each appended frame carries its own table, even an equal one.
  if (Screen.GlobalTable.TripleCount == 0) {
    Screen.GlobalTable = Frame.Table();
    Screen.ColorDepth = Frame.ColorDepth;
  } else {
    Frame.HasLocalTable = true;
  }
  Screen.Width = std::max(Screen.Width, Frame.Width);
  Screen.Height = std::max(Screen.Height, Frame.Height);
  File.Frames.push_back(std::move(Frame));
  return File.Frames.back();
}

void TGIFFile::SaveToStream(TStream& Stream) const {
  if (Frames.empty()) RaiseGifErrorId(SNoGIFData);
  // Works on a copy, so saving adjusts the size and version written without changing the file
  // object.
  TGIFScreen Header = Screen;
  // Whatever needs an extension block forces version 89a. A screen already marked 89a stays so
  // even without any.
  bool Extended = Header.Version == fv89a || LoopPresent || CommentLines.Count() > 0 ||
                  (TrailerExtensions && !TrailerExtensions->empty());
  for (const TGIFFrameData& Frame : Frames) {
    if (Frame.Raster.empty()) RaiseGifErrorId(SNoGIFData);
    // Widens the screen to the frame's right edge but never narrows it: Left 10 and Width 100 turn
    // a 50 wide screen into 110. The upper limit is what the 16-bit field can hold.
    Header.Width = std::clamp(Frame.Left + Frame.Width, Header.Width, 0xFFFF);
    Header.Height = std::clamp(Frame.Top + Frame.Height, Header.Height, 0xFFFF);
    Extended = Extended || (Frame.Extensions && !Frame.Extensions->empty());
  }
  Header.Version = Extended ? fv89a : fv87a;

  // The whole stream is assembled first, so that a destination gets it in one write.
  TMemoryStream Buffer;
  WriteGIFHeader(Buffer, Header);
  if (LoopPresent) WriteLoopExtension(Buffer, LoopCount);
  for (const TGIFFrameData& Frame : Frames) {
    WriteExtensions(Buffer, Frame.Extensions.get());
    WriteImageBlock(Buffer, {Frame.Left, Frame.Top, Frame.Width, Frame.Height, Frame.Interlaced,
                             Frame.HasLocalTable ? &Frame.Table() : nullptr, Frame.Raster});
  }
  // The kept extensions go before the comment: after a plain text extension
  // the comment would be the text's, not the picture's.
  WriteExtensions(Buffer, TrailerExtensions.get());
  if (CommentLines.Count() > 0) WriteComment(Buffer, CommentLines);
  WriteTrailer(Buffer);
  Stream.WriteBuffer(Buffer.Memory(), Buffer.Size());
}

void TGIFFile::SaveToFile(const std::string& FileName) const {
  TMemoryStream Buffer;
  // Encoding comes before the file is opened, so a file object that cannot be saved raises without
  // truncating an existing file.
  SaveToStream(Buffer);
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  if (!Out) throw EFCreateError(Format(msg::FCreate, FileName));
  Out.write(reinterpret_cast<const char*>(Buffer.Memory()), Buffer.Size());
  // Closing flushes what is still buffered, so the test after it also catches a write that fails
  // only at that point, such as on a full disk.
  Out.close();
  if (!Out) throw EWriteError(msg::StreamWrite);
}

} // namespace rx
