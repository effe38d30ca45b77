// Arbitrary bytes into the bitmap-file reader and the bitmap class. Errors of
// the platform are the expected outcome; anything the reader accepts must load
// and draw, write out and read back as the same image, and the second write
// must repeat the first byte for byte.
#include "platform/graphics/Graphics.h"
#include "platform/graphics/bitmap_file_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

bool SameHeader(const rx::BITMAPINFOHEADER& A, const rx::BITMAPINFOHEADER& B) {
  return A.biSize == B.biSize && A.biWidth == B.biWidth && A.biHeight == B.biHeight &&
         A.biPlanes == B.biPlanes && A.biBitCount == B.biBitCount &&
         A.biCompression == B.biCompression && A.biSizeImage == B.biSizeImage &&
         A.biXPelsPerMeter == B.biXPelsPerMeter && A.biYPelsPerMeter == B.biYPelsPerMeter &&
         A.biClrUsed == B.biClrUsed && A.biClrImportant == B.biClrImportant;
}

bool SameColors(const std::vector<rx::RGBQUAD>& A, const std::vector<rx::RGBQUAD>& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (A[i].rgbBlue != B[i].rgbBlue || A[i].rgbGreen != B[i].rgbGreen ||
        A[i].rgbRed != B[i].rgbRed || A[i].rgbReserved != B[i].rgbReserved)
      return false;
  return true;
}

void Check(bool Condition) {
  if (!Condition) std::abort();
}

// Images are bounded by the size their header declares, so that no single
// input takes long: larger ones only repeat the paths of small ones.
constexpr std::int64_t MaxPixels = std::int64_t{1} << 18;

std::int64_t DeclaredPixels(const std::uint8_t* Data, std::size_t Size) {
  const auto Get = [&](std::size_t At, int Bytes) {
    std::int64_t Value = 0;
    for (int I = Bytes - 1; I >= 0; --I)
      Value = Value << 8 | Data[At + static_cast<std::size_t>(I)];
    return Bytes == 4 ? std::int64_t{static_cast<std::int32_t>(Value)} : Value;
  };
  if (Size < 18) return 0;
  if (Get(14, 4) == 12) return Size < 22 ? 0 : Get(18, 2) * Get(20, 2);
  if (Size < 26) return 0;
  const std::int64_t Width = Get(18, 4), Height = Get(22, 4);
  return (Width < 0 ? -Width : Width) * (Height < 0 ? -Height : Height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (DeclaredPixels(Data, Size) > MaxPixels) return 0;
  rx::TMemoryStream Input;
  if (Size != 0) Input.WriteBuffer(Data, static_cast<std::int64_t>(Size));
  Input.SetPosition(0);
  rx::BitmapFileImage First;
  try {
    First = rx::ReadBitmapFile(Input);
  } catch (const rx::Exception&) {
    return 0;
  }
  Check(Input.Position() > 0 && Input.Position() <= static_cast<std::int64_t>(Size));
  const rx::BITMAPINFOHEADER& H = First.Header;
  Check(H.biSize == 40 && H.biHeight > 0 && H.biCompression == rx::BI_RGB);
  Check(H.biSizeImage == First.Rows.size() &&
        First.Rows.size() ==
            static_cast<std::size_t>(rx::BytesPerScanline(H.biWidth, H.biBitCount) * H.biHeight));

  rx::TMemoryStream Written;
  rx::WriteBitmapFile(Written, First);
  Written.SetPosition(0);
  const rx::BitmapFileImage Second = rx::ReadBitmapFile(Written);
  Check(Written.Position() == Written.Size());
  Check(SameHeader(First.Header, Second.Header) && SameColors(First.Colors, Second.Colors) &&
        First.Rows == Second.Rows);

  // The same bytes through the bitmap class, drawn somewhere small: the loader
  // must take whatever the reader accepts.
  {
    rx::TBitmap Bitmap;
    Input.SetPosition(0);
    Bitmap.LoadFromStream(Input);
    Check(Bitmap.Width() == H.biWidth && Bitmap.Height() == H.biHeight);
    rx::TBitmap Target;
    Target.SetWidth(7);
    Target.SetHeight(5);
    Target.Canvas()->StretchDraw(rx::Rect(0, 0, 7, 5), &Bitmap);
  }

  rx::TMemoryStream Again;
  rx::WriteBitmapFile(Again, Second);
  Check(Again.Size() == Written.Size() &&
        std::memcmp(Again.Memory(), Written.Memory(), static_cast<std::size_t>(Again.Size())) == 0);
  return 0;
}
