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
  switch (Method) {
  case rmPopular:
    PopularityReduce(WorkHeader, Table, Pixels, Pixels, 256, 0xFF, 0xFF, 0xFF);
    break;
  case rmMedianCut: {
    int Count = 256;
    MedianCutReduce(WorkHeader, Pixels, Pixels, Table, Count);
    break;
  }
  case rmLevels784:
    ReduceLevels784(WorkHeader, Pixels, Pixels, Table);
    break;
  case rmLevels666:
    ReduceLevels666(WorkHeader, Pixels, Pixels, Table);
    break;
  case rmChannelDiagonal:
    ReduceChannelDiagonal(WorkHeader, Pixels, Pixels, Table);
    break;
  case rmGrey:
    ReduceGrey(WorkHeader, Pixels, Pixels, Table);
    break;
  }

  auto Stream = std::make_unique<TMemoryStream>();
  Stream->WriteBuffer(Result.Bytes(), ResultRowsOffset);
  Stream->WriteBuffer(Pixels, IndexRows);
  Stream->SetPosition(0);
  return Stream;
}

} // namespace rx
