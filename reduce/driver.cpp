// Colour reduction of a bitmap to 8 bits by the chosen method, in place or into another.
#include "reduce/reduce_internal.h"

#include <cstring>
#include <limits>

namespace rx {

using reduce::TZeroedBlock;

namespace {

constexpr std::int64_t WorkRowsOffset = BitmapHeadersSize;
constexpr std::int64_t ResultRowsOffset = WorkRowsOffset + 256 * 4;

BITMAPINFOHEADER InfoHeader(int Width, int Height, int Bits) {
  BITMAPINFOHEADER H;
  H.biWidth = Width;
  H.biHeight = Height;
  H.biBitCount = static_cast<std::uint16_t>(Bits);
  return H;
}

// Reduces the 24-bit rows of a picture in place to 8-bit rows by Method,
// filling Table.
void RunMethod(ReductionMethod Method, const BITMAPINFOHEADER& Header, std::uint8_t* Pixels,
               RGBQUAD* Table) {
  switch (Method) {
  case rmPopular:
    PopularityReduce(Header, Table, Pixels, Pixels, 256, 0xFF, 0xFF, 0xFF);
    break;
  case rmMedianCut: {
    int Count = 256;
    MedianCutReduce(Header, Pixels, Pixels, Table, Count);
    break;
  }
  case rmLevels784:
    ReduceLevels784(Header, Pixels, Pixels, Table);
    break;
  case rmLevels666:
    ReduceLevels666(Header, Pixels, Pixels, Table);
    break;
  case rmChannelDiagonal:
    ReduceChannelDiagonal(Header, Pixels, Pixels, Table);
    break;
  case rmGrey:
    ReduceGrey(Header, Pixels, Pixels, Table);
    break;
  }
}

} // namespace

std::unique_ptr<TMemoryStream> ReduceBitmap(TBitmap& Bitmap, TPixelFormat /*TargetFormat*/,
                                            ReductionMethod Method) {
  const HBITMAP Handle = Bitmap.Handle();
  if (!Handle) throw EInvalidGraphic(msg::InvalidBitmap);
  BITMAP Info{};
  if (!GetObject(Handle, Info) || Info.bmWidth <= 0 || Info.bmHeight <= 0)
    throw EInvalidGraphic(msg::InvalidBitmap);
  const int Width = Info.bmWidth;
  const int Height = Info.bmHeight;

  // The working copy must be describable by a bitmap file header (32-bit size);
  // checked before multiplying.
  const std::int64_t SourceRow = BytesPerScanline(Width, 24);
  if (SourceRow > (std::numeric_limits<std::uint32_t>::max() - WorkRowsOffset) / Height)
    throw EOutOfMemory(msg::OutOfMemory);
  const std::int64_t WorkSize = WorkRowsOffset + SourceRow * Height;
  const std::int64_t IndexRows = BytesPerScanline(Width, 8) * Height;

  TZeroedBlock Work(WorkSize);
  const BITMAPINFOHEADER WorkHeader = InfoHeader(Width, Height, 24);
  PutBitmapHeaders(Work.Bytes(), WorkHeader, WorkRowsOffset, WorkSize);
  std::uint8_t* Pixels = Work.Bytes() + WorkRowsOffset;
  {
    // A screen-compatible context, with the bitmap's palette realised.
    const TDCHandle Context(CreateCompatibleDC(0));
    if (!Context.Handle()) throw EOutOfResources(msg::OutOfResources);
    const TRealizedPalette Palette(Context.Handle(), Bitmap.Palette());
    BITMAPINFO Request{};
    Request.bmiHeader = WorkHeader;
    // A copy that comes out short would pass for a picture with black rows.
    if (GetDIBits(Context.Handle(), Handle, 0, static_cast<unsigned>(Height), Pixels, Request,
                  DIB_RGB_COLORS) != Height)
      throw EInvalidGraphic(msg::InvalidBitmap);
  }

  TZeroedBlock Result(ResultRowsOffset);
  PutBitmapHeaders(Result.Bytes(), InfoHeader(Width, Height, 8), ResultRowsOffset,
                   ResultRowsOffset + IndexRows);
  auto* Table = reinterpret_cast<RGBQUAD*>(Result.Bytes() + WorkRowsOffset);
  RunMethod(Method, WorkHeader, Pixels, Table);

  auto Stream = std::make_unique<TMemoryStream>();
  Stream->WriteBuffer(Result.Bytes(), ResultRowsOffset);
  Stream->WriteBuffer(Pixels, IndexRows);
  Stream->SetPosition(0);
  return Stream;
}

} // namespace rx

namespace rx {

TGIFIndexedImage ReduceToIndexed(int Width, int Height, const std::uint8_t* Rgb,
                                 ReductionMethod Method) {
  if (Width <= 0 || Height <= 0) throw EInvalidGraphic(msg::InvalidBitmap);
  const std::int64_t SourceRow = BytesPerScanline(Width, 24);
  if (SourceRow > std::numeric_limits<std::int32_t>::max() / Height)
    throw EOutOfMemory(msg::OutOfMemory);
  // The methods take bottom-up rows of blue, green, red, and leave 8-bit rows
  // from the start of the same memory.
  TZeroedBlock Work(SourceRow * Height);
  std::uint8_t* Pixels = Work.Bytes();
  for (int Y = 0; Y < Height; ++Y) {
    const std::uint8_t* From = Rgb + static_cast<std::size_t>(Y) * Width * 3;
    std::uint8_t* To = Pixels + (Height - 1 - Y) * SourceRow;
    for (int X = 0; X < Width; ++X, From += 3, To += 3) {
      To[0] = From[2];
      To[1] = From[1];
      To[2] = From[0];
    }
  }
  RGBQUAD Quads[256] = {};
  RunMethod(Method, InfoHeader(Width, Height, 24), Pixels, Quads);

  TGIFIndexedImage Image;
  Image.Width = Width;
  Image.Height = Height;
  Image.Table.TripleCount = 256;
  for (int I = 0; I < 256; ++I)
    Image.Table.Triples[I] = {Quads[I].rgbRed, Quads[I].rgbGreen, Quads[I].rgbBlue};
  const std::int64_t IndexRow = BytesPerScanline(Width, 8);
  Image.Indices.resize(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height));
  for (int Y = 0; Y < Height; ++Y)
    std::memcpy(&Image.Indices[static_cast<std::size_t>(Y) * Width],
                Pixels + (Height - 1 - Y) * IndexRow, static_cast<std::size_t>(Width));
  return Image;
}

} // namespace rx
