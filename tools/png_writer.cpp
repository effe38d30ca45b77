// PNG writing through libpng's simplified interface, checksums through zlib.
#include "tools/PngWriter.h"

#include "platform/core/Core.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace rx::tools {

// Crc is the running value: pass 0 to start, or the previous result to continue over further data.
// A Size of 0 returns it unchanged.
std::uint32_t Crc32(const std::uint8_t* Data, std::size_t Size, std::uint32_t Crc) {
  // zlib takes at most uInt bytes a call.
  uLong Value = Crc;
  while (Size > 0) {
    const auto Part = static_cast<uInt>(std::min<std::size_t>(Size, 1u << 30));
    Value = crc32(Value, Data, Part);
    Data += Part;
    Size -= Part;
  }
  return static_cast<std::uint32_t>(Value);
}

std::uint32_t Adler32(const std::uint8_t* Data, std::size_t Size) {
  // With a null buffer zlib returns the starting value, 1, which is also the result for empty
  // data.
  uLong Value = adler32(0, nullptr, 0);
  while (Size > 0) {
    const auto Part = static_cast<uInt>(std::min<std::size_t>(Size, 1u << 30));
    Value = adler32(Value, Data, Part);
    Data += Part;
    Size -= Part;
  }
  return static_cast<std::uint32_t>(Value);
}

std::string EncodePng(int Width, int Height, const std::vector<std::uint8_t>& Rgba) {
  const std::size_t Stride = static_cast<std::size_t>(Width) * 4;
  // Four bytes a pixel with no row padding: 2 by 3 needs exactly 24 bytes. The sign tests come
  // first, so a negative size is refused before its wrapped Stride is compared.
  if (Width < 1 || Height < 1 || Rgba.size() != Stride * static_cast<std::size_t>(Height))
    throw EInvalidGraphic("PNG image size does not match its pixels");

  png_image Image;
  std::memset(&Image, 0, sizeof Image);
  Image.version = PNG_IMAGE_VERSION;
  Image.width = static_cast<png_uint_32>(Width);
  Image.height = static_cast<png_uint_32>(Height);
  Image.format = PNG_FORMAT_RGBA;
  // The first call only measures; the second writes into a buffer of that size.
  png_alloc_size_t Size = 0;
  // A null buffer makes libpng store the needed byte count in Size. The row stride of 0 means
  // packed rows, top row first.
  if (!png_image_write_to_memory(&Image, nullptr, &Size, 0, Rgba.data(), 0, nullptr))
    throw EInvalidGraphic(std::string("PNG encoding failed: ") + Image.message);
  std::string Png(Size, '\0');
  if (!png_image_write_to_memory(&Image, Png.data(), &Size, 0, Rgba.data(), 0, nullptr))
    throw EInvalidGraphic(std::string("PNG encoding failed: ") + Image.message);
  // The second call sets Size to the bytes it wrote, so the string ends where the PNG does.
  Png.resize(Size);
  return Png;
}

void WritePng(const std::string& Path, int Width, int Height,
              const std::vector<std::uint8_t>& Rgba) {
  // Encoding comes before the file is opened, since opening truncates it: if encoding throws, an
  // existing file keeps its contents.
  const std::string Png = EncodePng(Width, Height, Rgba);
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  if (!File) throw EFCreateError(Format(msg::FCreate, Path));
  File.write(Png.data(), static_cast<std::streamsize>(Png.size()));
  if (!File) throw EWriteError(msg::StreamWrite);
}

} // namespace rx::tools
