// Colour reduction of a bitmap to 8 bits by the chosen method, in place or into another.
#include "reduce/reduce_internal.h"

#include <cstring>
#include <limits>

namespace rx {

using reduce::TZeroedBlock;

namespace {

constexpr std::int64_t FileHeaderSize = 14;
constexpr std::int64_t InfoHeaderSize = 40;
constexpr std::int64_t WorkRowsOffset = FileHeaderSize + InfoHeaderSize;
constexpr std::int64_t ResultRowsOffset = WorkRowsOffset + 256 * 4;

void Put16(std::uint8_t* At, std::uint32_t Value) {
  At[0] = static_cast<std::uint8_t>(Value);
  At[1] = static_cast<std::uint8_t>(Value >> 8);
}

void Put32(std::uint8_t* At, std::uint32_t Value) {
  Put16(At, Value);
  Put16(At + 2, Value >> 16);
}

void PutFileHeader(std::uint8_t* At, std::int64_t FileSize, std::int64_t RowsOffset) {
  At[0] = 0x42;
  At[1] = 0x4D;
  Put32(At + 2, static_cast<std::uint32_t>(FileSize));
  Put32(At + 10, static_cast<std::uint32_t>(RowsOffset));
}

void PutInfoHeader(std::uint8_t* At, const BITMAPINFOHEADER& H) {
  Put32(At, H.biSize);
  Put32(At + 4, static_cast<std::uint32_t>(H.biWidth));
  Put32(At + 8, static_cast<std::uint32_t>(H.biHeight));
  Put16(At + 12, H.biPlanes);
  Put16(At + 14, H.biBitCount);
  Put32(At + 16, H.biCompression);
  Put32(At + 20, H.biSizeImage);
  Put32(At + 24, static_cast<std::uint32_t>(H.biXPelsPerMeter));
  Put32(At + 28, static_cast<std::uint32_t>(H.biYPelsPerMeter));
  Put32(At + 32, H.biClrUsed);
  Put32(At + 36, H.biClrImportant);
}

BITMAPINFOHEADER InfoHeader(int Width, int Height, int Bits) {
  BITMAPINFOHEADER H;
  H.biWidth = Width;
  H.biHeight = Height;
  H.biBitCount = static_cast<std::uint16_t>(Bits);
  return H;
}

// A screen-compatible memory context with the bitmap's palette selected and
// realised; the former palette goes back and the context goes, on every path.
class TPaletteContext {
public:
  explicit TPaletteContext(HPALETTE Palette) : FDC(CreateCompatibleDC(0)) {
    if (!FDC) throw EOutOfResources(msg::OutOfResources);
    if (Palette) {
      FFormer = SelectPalette(FDC, Palette, false);
      FSelected = true;
      RealizePalette(FDC);
    }
  }
  ~TPaletteContext() {
    if (FSelected) SelectPalette(FDC, FFormer, false);
    DeleteDC(FDC);
  }
  TPaletteContext(const TPaletteContext&) = delete;
  TPaletteContext& operator=(const TPaletteContext&) = delete;
  HDC Handle() const { return FDC; }

private:
  HDC FDC;
  HPALETTE FFormer = 0;
  bool FSelected = false;
};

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
  PutFileHeader(Work.Bytes(), WorkSize, WorkRowsOffset);
  PutInfoHeader(Work.Bytes() + FileHeaderSize, WorkHeader);
  std::uint8_t* Pixels = Work.Bytes() + WorkRowsOffset;
  {
    TPaletteContext Context(Bitmap.Palette());
    BITMAPINFO Request{};
    Request.bmiHeader = WorkHeader;
    // A copy that comes out short would pass for a picture with black rows.
    if (GetDIBits(Context.Handle(), Handle, 0, static_cast<unsigned>(Height), Pixels, Request,
                  DIB_RGB_COLORS) != Height)
      throw EInvalidGraphic(msg::InvalidBitmap);
  }

  TZeroedBlock Result(ResultRowsOffset);
  PutInfoHeader(Result.Bytes() + FileHeaderSize, InfoHeader(Width, Height, 8));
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
  PutFileHeader(Result.Bytes(), ResultRowsOffset + IndexRows, ResultRowsOffset);

  auto Stream = std::make_unique<TMemoryStream>();
  Stream->WriteBuffer(Result.Bytes(), ResultRowsOffset);
  Stream->WriteBuffer(Pixels, IndexRows);
  Stream->SetPosition(0);
  return Stream;
}

} // namespace rx
