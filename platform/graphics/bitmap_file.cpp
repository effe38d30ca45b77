// Reading and writing bitmap-file images: headers, colour tables, rows.
#include "platform/graphics/bitmap_file_internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace rx {
namespace {

// Compression values of the info header besides BI_RGB.
constexpr std::uint32_t CompressionRle8 = 1;
constexpr std::uint32_t CompressionRle4 = 2;
constexpr std::uint32_t CompressionBitFields = 3;

constexpr std::uint32_t CoreHeaderSize = 12;
constexpr std::uint32_t InfoHeaderSize = 40;
constexpr std::uint32_t LargestHeaderSize = 124;
// This caps the header's colour count at any depth, so a stored table spans at most 256 * 4 = 1024
// bytes in the offset arithmetic.
constexpr std::int64_t MaxColors = 256;

[[noreturn]] void Invalid() {
  throw EInvalidGraphic(msg::InvalidBitmap);
}

bool IsIndexed(unsigned Bits) {
  return Bits <= 8;
}
bool IsKnownBitCount(unsigned Bits) {
  return Bits == 1 || Bits == 4 || Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32;
}

// The stream's bytes from where the image starts to the stream's end; offsets
// are relative to that start. Any read that would leave the range, or that the
// stream cannot satisfy, makes the image invalid.
class Source {
public:
  explicit Source(TStream& Stream)
      : FStream(Stream), FStart(Stream.Position()), FEnd(Stream.Size()) {
    if (FStart < 0 || FStart > FEnd) Invalid();
  }
  std::int64_t Available() const { return FEnd - FStart; }

  void ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) {
    // Offset is checked first, so the subtraction cannot go negative, and comparing against what
    // remains avoids an Offset + Count sum that could overflow.
    if (Offset < 0 || Count < 0 || Offset > Available() || Count > Available() - Offset) Invalid();
    FStream.SetPosition(FStart + Offset);
    if (Count != 0 && FStream.Read(Buffer, Count) != Count) Invalid();
  }
  // Up to Count bytes at Offset; fewer at the end of the range.
  std::int64_t ReadSomeAt(std::int64_t Offset, void* Buffer, std::int64_t Count) {
    // Past the end this returns 0 instead of raising, which is how ByteReader learns that the data
    // has run out.
    if (Offset < 0 || Offset >= Available() || Count <= 0) return 0;
    FStream.SetPosition(FStart + Offset);
    return FStream.Read(Buffer, std::min(Count, Available() - Offset));
  }
  // No range check is made here, so the caller passes an offset it has already read up to.
  void Leave(std::int64_t Offset) { FStream.SetPosition(FStart + Offset); }

private:
  TStream& FStream;
  std::int64_t FStart;
  std::int64_t FEnd;
};

// Run-length data is read byte by byte up to the end of the stream, which may
// come before the end-of-bitmap code.
class ByteReader {
public:
  ByteReader(Source& In, std::int64_t Offset) : FIn(In), FOffset(Offset) {}
  bool Next(std::uint8_t& Byte) {
    // FOffset is the offset of FChunk[0], so it moves on by the spent chunk before the next one is
    // loaded. A failed refill leaves both counters at 0, and Offset() then stays at the end of the
    // data.
    if (FIndex == FFilled) {
      FOffset += FFilled;
      FFilled = static_cast<std::size_t>(FIn.ReadSomeAt(FOffset, FChunk.data(), FChunk.size()));
      FIndex = 0;
      if (FFilled == 0) return false;
    }
    Byte = FChunk[FIndex++];
    return true;
  }
  // Counts only the bytes handed out, not the chunk read ahead. With data starting at 1078 and 10
  // bytes taken, this gives 1088 even if the chunk holds 4096.
  std::int64_t Offset() const { return FOffset + static_cast<std::int64_t>(FIndex); }

private:
  Source& FIn;
  std::int64_t FOffset;
  std::array<std::uint8_t, 4096> FChunk{};
  std::size_t FIndex = 0;
  std::size_t FFilled = 0;
};

// Decodes 8-bit (Four false) or 4-bit run-length data into zeroed rows of
// Width x Height, first row of the data first. Pixels beyond a row's end or
// the last row are dropped; a delta that leaves the image is an error.
void DecodeRunLength(ByteReader& Data, bool Four, std::int64_t Width, std::int64_t Height,
                     std::int64_t Stride, std::uint8_t* Rows) {
  // Between codes X stays within 0..Width. Y may run past Height through end-of-line codes, and
  // Put then drops the pixels.
  std::int64_t X = 0, Y = 0;
  // X advances even for a dropped pixel. In 4-bit rows an even X is the high half of its byte, so
  // X = 5 changes the low half of Row[2] and keeps its neighbour.
  auto Put = [&](unsigned Index) {
    if (X < Width && Y < Height) {
      std::uint8_t* Row = Rows + Y * Stride;
      if (!Four)
        Row[X] = static_cast<std::uint8_t>(Index);
      else if (X % 2 == 0)
        Row[X / 2] = static_cast<std::uint8_t>((Row[X / 2] & 0x0F) | Index << 4);
      else
        Row[X / 2] = static_cast<std::uint8_t>((Row[X / 2] & 0xF0) | Index);
    }
    ++X;
  };
  std::uint8_t Count, Code;
  while (Data.Next(Count) && Data.Next(Code)) {
    if (Count > 0) {
      // A 4-bit run alternates the two halves of Code, starting with the high one whatever the
      // parity of X: Count 5 with Code 0x3A gives 3, A, 3, A, 3.
      for (unsigned i = 0; i < Count; ++i)
        Put(!Four ? Code : (i % 2 == 0 ? Code >> 4 : Code & 15));
      // Without the clamp an overlong run would make a later delta fail. At Width 10, a run of 5
      // from X = 8 reaches 13 and is pulled back to 10, so a delta of (0, 1) still passes.
      X = std::min(X, Width);
      continue;
    }
    switch (Code) {
    case 0: // end of line
      X = 0;
      ++Y;
      break;
    case 1: // end of bitmap
      return;
    case 2: { // delta
      std::uint8_t DX, DY;
      // Data that ends inside a code stops the decoding without an error, and the pixels placed so
      // far stand.
      if (!Data.Next(DX) || !Data.Next(DY)) return;
      X += DX;
      Y += DY;
      // X == Width and Y == Height are allowed as positions just past the image, since Put writes
      // nothing there.
      if (X > Width || Y > Height) Invalid();
      break;
    }
    default: { // absolute run of Code pixels, padded to a 16-bit boundary
      // Code is at least 3 here because 0 to 2 are the escapes above. Five 4-bit pixels take (5 +
      // 1) / 2 = 3 bytes, an odd number, so one padding byte follows.
      const unsigned Bytes = Four ? (Code + 1u) / 2 : Code;
      std::uint8_t Byte = 0;
      for (unsigned i = 0; i < Code; ++i) {
        if (!Four || i % 2 == 0)
          if (!Data.Next(Byte)) return;
        Put(!Four ? Byte : (i % 2 == 0 ? Byte >> 4 : Byte & 15));
      }
      // The padding byte has to be consumed, or the next Count and Code would be read one byte out
      // of step.
      if (Bytes % 2 == 1 && !Data.Next(Byte)) return;
      X = std::min(X, Width);
      break;
    }
    }
  }
}

// One colour channel of a bit-field pixel.
struct Channel {
  std::uint32_t Mask = 0;
  int Shift = 0;
  // Zero marks an absent channel, which Scale turns into 0 for each pixel.
  int Width = 0;
};

// Splits a mask into shift and width for Scale. The test for bits above the pixel is skipped at 32
// bits, where shifting a 32-bit value by 32 would be undefined.
Channel MakeChannel(std::uint32_t Mask, unsigned Bits) {
  // A mask must be one run of bits inside the pixel.
  if (Bits < 32 && (Mask >> Bits) != 0) Invalid();
  if (Mask == 0) return {};
  const int Shift = std::countr_zero(Mask);
  const int Width = std::popcount(Mask);
  // Shifted down, a single run of bits equals 2^Width - 1: 0x07E0 gives 0x3F with width 6 and
  // passes, while 0x0500 gives 5 with width 2, not 3, and is refused. The 64-bit arithmetic keeps
  // the shift defined for a full 32-bit mask.
  if ((std::uint64_t{Mask} >> Shift) != (std::uint64_t{1} << Width) - 1) Invalid();
  return {Mask, Shift, Width};
}

std::uint8_t Scale(std::uint32_t Pixel, const Channel& C) {
  if (C.Width == 0) return 0;
  const std::uint32_t Value = (Pixel & C.Mask) >> C.Shift;
  // Wide channels keep their top eight bits, so a 10-bit 1023 becomes 255.
  if (C.Width >= 8) return static_cast<std::uint8_t>(Value >> (C.Width - 8));
  const std::uint32_t Max = (1u << C.Width) - 1;
  // Adding Max / 2 rounds to nearest and maps the full range onto 0..255: for 5 bits, 16 becomes
  // (4080 + 15) / 31 = 132 and 31 becomes 255.
  return static_cast<std::uint8_t>((Value * 255 + Max / 2) / Max);
}

// Rows of 16- or 32-bit bit-field pixels to 32-bit rows of blue, green, red, 0.
std::vector<std::uint8_t> ConvertBitFields(const std::vector<std::uint8_t>& Source, unsigned Bits,
                                           const std::array<Channel, 3>& RGB, std::int64_t Width,
                                           std::int64_t Height) {
  // The strides differ because each pads its own row length: three 16-bit pixels take 8 bytes per
  // row coming in and 12 going out.
  const std::int64_t InStride = BytesPerScanline(Width, static_cast<int>(Bits));
  const std::int64_t OutStride = BytesPerScanline(Width, 32);
  std::vector<std::uint8_t> Result(static_cast<std::size_t>(OutStride * Height));
  for (std::int64_t Y = 0; Y < Height; ++Y) {
    const std::uint8_t* In = Source.data() + Y * InStride;
    std::uint8_t* Out = Result.data() + Y * OutStride;
    for (std::int64_t X = 0; X < Width; ++X, Out += 4) {
      const std::uint32_t Pixel = Bits == 16 ? GetLE16(In + X * 2) : GetLE32(In + X * 4);
      // RGB holds the channels in red, green, blue order, so the indices run backwards to store
      // blue first.
      Out[0] = Scale(Pixel, RGB[2]);
      Out[1] = Scale(Pixel, RGB[1]);
      Out[2] = Scale(Pixel, RGB[0]);
      Out[3] = 0;
    }
  }
  return Result;
}

// Swaps rows in place from both ends inwards. With 5 rows, 0 and 4 then 1 and 3 change places, and
// row 2 stays.
void FlipRows(std::vector<std::uint8_t>& Rows, std::int64_t Stride, std::int64_t Height) {
  for (std::int64_t Top = 0, Bottom = Height - 1; Top < Bottom; ++Top, --Bottom)
    std::swap_ranges(Rows.begin() + Top * Stride, Rows.begin() + (Top + 1) * Stride,
                     Rows.begin() + Bottom * Stride);
}

} // namespace

BitmapFileImage ReadBitmapFile(TStream& Stream) {
  Source In(Stream);

  std::uint8_t FileHeader[BitmapFileHeaderSize];
  In.ReadAt(0, FileHeader, BitmapFileHeaderSize);
  if (FileHeader[0] != 'B' || FileHeader[1] != 'M') Invalid();
  // Held in 64 bits, the unsigned field cannot turn negative. The file size field is not
  // consulted; the range kept by Source limits the reads instead.
  const std::int64_t BitsOffset = GetLE32(FileHeader + 10);

  std::uint8_t Info[LargestHeaderSize] = {};
  // Only the size field is read at first. It must match an accepted size before it is used as a
  // count, so the second read cannot overrun Info.
  In.ReadAt(BitmapFileHeaderSize, Info, 4);
  const std::uint32_t HeaderSize = GetLE32(Info);
  if (HeaderSize != CoreHeaderSize && HeaderSize != 40 && HeaderSize != 52 && HeaderSize != 56 &&
      HeaderSize != 108 && HeaderSize != 124)
    Invalid();
  In.ReadAt(BitmapFileHeaderSize, Info, HeaderSize);

  const bool Core = HeaderSize == CoreHeaderSize;
  std::int64_t Width, Height;
  unsigned Planes, Bits;
  std::uint32_t Compression = BI_RGB, ColorsUsed = 0, ColorsImportant = 0;
  std::int32_t XPels = 0, YPels = 0;
  if (Core) {
    // Core headers store unsigned 16-bit sides, so these images cannot be top-down, and
    // compression, resolution and colour counts keep their defaults.
    Width = GetLE16(Info + 4);
    Height = GetLE16(Info + 6);
    Planes = GetLE16(Info + 8);
    Bits = GetLE16(Info + 10);
  } else {
    // The cast to a signed 32-bit value keeps the sign: a stored height of 0xFFFFFFF6 becomes -10,
    // meaning ten rows stored top-down.
    Width = static_cast<std::int32_t>(GetLE32(Info + 4));
    Height = static_cast<std::int32_t>(GetLE32(Info + 8));
    Planes = GetLE16(Info + 12);
    Bits = GetLE16(Info + 14);
    Compression = GetLE32(Info + 16);
    XPels = static_cast<std::int32_t>(GetLE32(Info + 24));
    YPels = static_cast<std::int32_t>(GetLE32(Info + 28));
    ColorsUsed = GetLE32(Info + 32);
    ColorsImportant = GetLE32(Info + 36);
  }
  const bool TopDown = Height < 0;
  // Negating in 64 bits is defined even for the smallest 32-bit height.
  Height = TopDown ? -Height : Height;

  if (Planes != 1 || !IsKnownBitCount(Bits)) Invalid();
  const bool Supported = Compression == BI_RGB || (Compression == CompressionRle8 && Bits == 8) ||
                         (Compression == CompressionRle4 && Bits == 4) ||
                         (Compression == CompressionBitFields && (Bits == 16 || Bits == 32));
  if (!Supported || Width < 1 || Height < 1 || ColorsUsed > MaxColors) Invalid();
  // This has to come before the row buffers are sized, since run-length images are allocated from
  // the header's dimensions alone.
  if (Width > MaxBitmapSide || Height > MaxBitmapSide || Width * Height > MaxBitmapPixels)
    throw EOutOfResources(msg::OutOfResources);

  // Bit fields follow a 40-byte header and are part of the larger ones.
  std::int64_t TableOffset = BitmapFileHeaderSize + HeaderSize;
  std::array<Channel, 3> RGB{};
  bool Convert = false;
  if (Compression == CompressionBitFields) {
    std::uint8_t MaskBytes[12];
    // Masks that follow the header push the colour table 12 bytes further on; in larger headers
    // they lie at byte 40 and TableOffset already skips them.
    if (HeaderSize == InfoHeaderSize) {
      In.ReadAt(TableOffset, MaskBytes, 12);
      TableOffset += 12;
    } else {
      std::memcpy(MaskBytes, Info + 40, 12);
    }
    const std::uint32_t Masks[3] = {GetLE32(MaskBytes), GetLE32(MaskBytes + 4),
                                    GetLE32(MaskBytes + 8)};
    for (int i = 0; i < 3; ++i)
      RGB[static_cast<std::size_t>(i)] = MakeChannel(Masks[i], Bits);
    // These masks match the uncompressed layout, so the rows can be kept as stored. Others, such
    // as 5-6-5 with a red mask of 0xF800, go through ConvertBitFields.
    const bool Plain = Bits == 16 ? Masks[0] == 0x7C00 && Masks[1] == 0x03E0 && Masks[2] == 0x001F
                                  : Masks[0] == 0xFF0000 && Masks[1] == 0xFF00 && Masks[2] == 0xFF;
    Convert = !Plain;
  }

  // The table as stored, and the part of it an image of this depth can use.
  const std::int64_t EntrySize = Core ? 3 : 4;
  const std::int64_t FullTable = IsIndexed(Bits) ? std::int64_t{1} << Bits : 0;
  // A 4-bit file listing 20 colours has 20 entries to skip but only 16 to load. A 24-bit file may
  // also list colours: none are loaded, yet TableEnd still passes over them.
  const std::int64_t StoredColors = !Core && ColorsUsed != 0 ? ColorsUsed : FullTable;
  const std::int64_t TableColors = std::min(StoredColors, FullTable);
  const std::int64_t TableEnd = TableOffset + StoredColors * EntrySize;

  BitmapFileImage Image;
  if (TableColors > 0) {
    std::vector<std::uint8_t> Table(static_cast<std::size_t>(TableColors * EntrySize));
    In.ReadAt(TableOffset, Table.data(), static_cast<std::int64_t>(Table.size()));
    Image.Colors.resize(static_cast<std::size_t>(TableColors));
    for (std::size_t i = 0; i < Image.Colors.size(); ++i) {
      const std::uint8_t* Entry = Table.data() + i * static_cast<std::size_t>(EntrySize);
      Image.Colors[i] = {Entry[0], Entry[1], Entry[2], Core ? std::uint8_t{0} : Entry[3]};
    }
  }

  // An offset into the headers is a writer's mistake: the rows then follow the table.
  const std::int64_t RowsOffset = BitsOffset >= TableEnd ? BitsOffset : TableEnd;
  if (RowsOffset >= In.Available()) Invalid();

  const std::int64_t Stride = BytesPerScanline(Width, static_cast<int>(Bits));
  std::int64_t End;
  if (Compression == CompressionRle8 || Compression == CompressionRle4) {
    // Zero filling matters because pixels skipped by a delta or missing from cut-off data are not
    // written and so read as index 0.
    Image.Rows.assign(static_cast<std::size_t>(Stride * Height), 0);
    ByteReader Data(In, RowsOffset);
    DecodeRunLength(Data, Compression == CompressionRle4, Width, Height, Stride, Image.Rows.data());
    End = Data.Offset();
  } else {
    const std::int64_t Size = Stride * Height;
    // Checked before the resize, so a short file claiming large dimensions fails without
    // allocating its rows.
    if (Size > In.Available() - RowsOffset) Invalid();
    Image.Rows.resize(static_cast<std::size_t>(Size));
    In.ReadAt(RowsOffset, Image.Rows.data(), Size);
    End = RowsOffset + Size;
    if (Convert) {
      // End already holds the stored size, so the conversion does not affect where the stream is
      // left. Bits must change with the rows, as the stride and header below are derived from it.
      Image.Rows = ConvertBitFields(Image.Rows, Bits, RGB, Width, Height);
      Bits = 32;
    }
  }
  const std::int64_t OutStride = BytesPerScanline(Width, static_cast<int>(Bits));
  // Flipping comes after decoding and conversion, so it needs the stride of the final rows.
  if (TopDown) FlipRows(Image.Rows, OutStride, Height);

  BITMAPINFOHEADER& H = Image.Header;
  H.biSize = InfoHeaderSize;
  H.biWidth = static_cast<std::int32_t>(Width);
  H.biHeight = static_cast<std::int32_t>(Height);
  H.biPlanes = 1;
  H.biBitCount = static_cast<std::uint16_t>(Bits);
  H.biCompression = BI_RGB;
  H.biSizeImage = static_cast<std::uint32_t>(Image.Rows.size());
  H.biXPelsPerMeter = XPels;
  H.biYPelsPerMeter = YPels;
  H.biClrUsed = static_cast<std::uint32_t>(Image.Colors.size());
  // An image without a colour table has biClrUsed 0, which brings this to 0 as well.
  H.biClrImportant = std::min<std::uint32_t>(ColorsImportant, H.biClrUsed);
  // Done last because the reads above move the stream, and run-length reading may have gone beyond
  // the image.
  In.Leave(End);
  return Image;
}

// Fills 14 + 40 bytes at At, which the caller must provide. RowsOffset and FileSize are cut to 32
// bits here, so WriteBitmapFile checks the range beforehand.
void PutBitmapHeaders(std::uint8_t* At, const BITMAPINFOHEADER& Header, std::int64_t RowsOffset,
                      std::int64_t FileSize) {
  At[0] = 'B';
  At[1] = 'M';
  std::uint8_t* P = PutLE32(At + 2, static_cast<std::uint32_t>(FileSize));
  P = PutLE32(P, 0); // reserved
  P = PutLE32(P, static_cast<std::uint32_t>(RowsOffset));
  P = PutLE32(P, Header.biSize);
  P = PutLE32(P, static_cast<std::uint32_t>(Header.biWidth));
  P = PutLE32(P, static_cast<std::uint32_t>(Header.biHeight));
  P = PutLE16(P, Header.biPlanes);
  P = PutLE16(P, Header.biBitCount);
  P = PutLE32(P, Header.biCompression);
  P = PutLE32(P, Header.biSizeImage);
  P = PutLE32(P, static_cast<std::uint32_t>(Header.biXPelsPerMeter));
  P = PutLE32(P, static_cast<std::uint32_t>(Header.biYPelsPerMeter));
  P = PutLE32(P, Header.biClrUsed);
  PutLE32(P, Header.biClrImportant);
}

// The checks all come before the first write, so a refused image leaves the stream untouched.
void WriteBitmapFile(TStream& Stream, const BitmapFileImage& Image) {
  const BITMAPINFOHEADER& H = Image.Header;
  const unsigned Bits = H.biBitCount;
  if (!IsKnownBitCount(Bits) || H.biWidth < 1 || H.biHeight < 1 || H.biWidth > MaxBitmapSide ||
      H.biHeight > MaxBitmapSide)
    Invalid();
  const std::int64_t Stride = BytesPerScanline(H.biWidth, static_cast<int>(Bits));
  const std::int64_t RowsSize = Stride * H.biHeight;
  if (static_cast<std::int64_t>(Image.Rows.size()) != RowsSize) Invalid();
  // Stays 0 above 8 bits, so entries in Image.Colors are then neither written nor counted.
  std::int64_t Colors = 0;
  if (IsIndexed(Bits)) {
    Colors = static_cast<std::int64_t>(Image.Colors.size());
    // With no colours the header would claim a full table that is not there.
    if (Colors < 1 || Colors > (std::int64_t{1} << Bits)) Invalid();
  }
  const std::int64_t RowsOffset = BitmapHeadersSize + 4 * Colors;
  const std::int64_t FileSize = RowsOffset + RowsSize;
  // The header stores sizes in 32 bits; a larger total would be cut off silently.
  if (FileSize > std::numeric_limits<std::uint32_t>::max()) Invalid();

  // Sizes, planes, compression and table counts are the image's own, whatever
  // its header says.
  BITMAPINFOHEADER Stored;
  // biSize, biPlanes and biCompression are not assigned here, so the file gets the values
  // BITMAPINFOHEADER initialises them with.
  Stored.biWidth = H.biWidth;
  Stored.biHeight = H.biHeight;
  Stored.biBitCount = static_cast<std::uint16_t>(Bits);
  Stored.biSizeImage = static_cast<std::uint32_t>(RowsSize);
  Stored.biXPelsPerMeter = H.biXPelsPerMeter;
  Stored.biYPelsPerMeter = H.biYPelsPerMeter;
  Stored.biClrUsed = static_cast<std::uint32_t>(Colors);
  Stored.biClrImportant = std::min(H.biClrImportant, Stored.biClrUsed);
  std::vector<std::uint8_t> Head(static_cast<std::size_t>(RowsOffset));
  PutBitmapHeaders(Head.data(), Stored, RowsOffset, FileSize);
  std::uint8_t* P = Head.data() + BitmapHeadersSize;
  for (std::int64_t i = 0; i < Colors; ++i) {
    const RGBQUAD& C = Image.Colors[static_cast<std::size_t>(i)];
    *P++ = C.rgbBlue;
    *P++ = C.rgbGreen;
    *P++ = C.rgbRed;
    *P++ = C.rgbReserved;
  }
  Stream.WriteBuffer(Head.data(), static_cast<std::int64_t>(Head.size()));
  Stream.WriteBuffer(Image.Rows.data(), RowsSize);
}

} // namespace rx
