// PNG reading through libpng's simplified interface, which reports failures
// as a message instead of a jump out of the caller.
#include "tools/PngReader.h"

#include "platform/core/Core.h"

#include <png.h>

#include <cstring>
#include <string>

namespace rx::tools {

namespace {

// Frees libpng's reading state on every path.
class TPngImageGuard {
public:
  explicit TPngImageGuard(png_image& Image) : FImage(Image) {}
  ~TPngImageGuard() { png_image_free(&FImage); }
  TPngImageGuard(const TPngImageGuard&) = delete;
  TPngImageGuard& operator=(const TPngImageGuard&) = delete;

private:
  // A reference, because the guard is built before libpng stores its state in the image. The image
  // must therefore outlive the guard.
  png_image& FImage;
};

} // namespace

// The length is tested first so that a short string is never read past its end; png_sig_cmp
// returns 0 on a match.
bool LooksLikePng(const std::string& Bytes) {
  return Bytes.size() >= 8 &&
         png_sig_cmp(reinterpret_cast<png_const_bytep>(Bytes.data()), 0, 8) == 0;
}

TRgbaPicture DecodePng(const std::string& Bytes) {
  png_image Image;
  std::memset(&Image, 0, sizeof Image);
  Image.version = PNG_IMAGE_VERSION;
  TPngImageGuard Guard(Image);
  if (!png_image_begin_read_from_memory(&Image, Bytes.data(), Bytes.size()))
    throw EInvalidGraphic(std::string("bad PNG file: ") + Image.message);
  // The size is checked before any pixel memory is reserved. 8192 by 8192 is exactly 1 << 26
  // pixels and passes; 10000 by 10000 is refused.
  if (Image.width == 0 || Image.height == 0 || Image.width > 65535 || Image.height > 65535 ||
      static_cast<std::uint64_t>(Image.width) * Image.height > (1u << 26))
    throw EOutOfResources(msg::OutOfResources);

  // Set after the header is read, which fills in the file's own format; libpng then converts to
  // four bytes a pixel.
  Image.format = PNG_FORMAT_RGBA;
  TRgbaPicture Picture;
  Picture.Width = static_cast<int>(Image.width);
  Picture.Height = static_cast<int>(Image.height);
  Picture.Pixels.resize(PNG_IMAGE_SIZE(Image));
  if (!png_image_finish_read(&Image, nullptr, Picture.Pixels.data(), 0, nullptr))
    throw EInvalidGraphic(std::string("bad PNG file: ") + Image.message);
  return Picture;
}

} // namespace rx::tools
