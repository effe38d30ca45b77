// The tools' PNG writer: checksums, pixels read back by ImageMagick, refusals.
#include "tools/PngWriter.h"

#include "platform/core/Core.h"

#include "support/Oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace rx::tools {
namespace {

namespace fs = std::filesystem;

std::uint32_t Of(std::uint32_t (*Sum)(const std::uint8_t*, std::size_t), const std::string& Text) {
  return Sum(reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size());
}

TEST(PngWriter, Checksums) {
  // A function pointer type carries no default arguments, so Crc32 with its third parameter does
  // not fit Of directly; the lambda supplies the two-parameter form.
  EXPECT_EQ(Of([](const std::uint8_t* D, std::size_t N) { return Crc32(D, N); }, "123456789"),
            0xCBF43926u);
  EXPECT_EQ(Of(Adler32, "Wikipedia"), 0x11E60398u);
  // With no bytes Adler-32 stays at its starting state, low sum 1 and high sum 0.
  EXPECT_EQ(Of(Adler32, ""), 1u);
}

TEST(PngWriter, ImageMagickReadsBackTheSamePixels) {
  if (!fs::exists("/usr/bin/convert")) RXGIF_MISSING_ORACLE() << "ImageMagick is not installed";
  // The second image needs more than one stored block (65535 bytes each).
  for (const auto& [Width, Height] : {std::pair{3, 2}, {301, 57}}) {
    std::vector<std::uint8_t> Rgba;
    // The casts wrap at 256 and every third pixel gets alpha 0: pixel 3 is (3, 21, 252, 0), pixel
    // 4 is (4, 28, 251, 255).
    for (int I = 0; I < Width * Height; ++I)
      Rgba.insert(Rgba.end(),
                  {static_cast<std::uint8_t>(I), static_cast<std::uint8_t>(I * 7),
                   static_cast<std::uint8_t>(255 - I), static_cast<std::uint8_t>(I % 3 ? 255 : 0)});
    // The process id and the width keep parallel runs and the two images from sharing a file.
    const fs::path Png = fs::temp_directory_path() / ("rxgif-png-" + std::to_string(getpid()) +
                                                      "-" + std::to_string(Width) + ".png");
    const fs::path Raw = fs::path(Png).replace_extension(".rgba");
    WritePng(Png.string(), Width, Height, Rgba);
    // The rgba: prefix with -depth 8 asks for raw samples without a header, 4 bytes per pixel, the
    // same layout as Rgba.
    const std::string Command =
        "/usr/bin/convert '" + Png.string() + "' -depth 8 rgba:'" + Raw.string() + "'";
    ASSERT_EQ(std::system(Command.c_str()), 0);
    std::ifstream In(Raw, std::ios::binary);
    // The extra parentheses round the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> Back((std::istreambuf_iterator<char>(In)),
                                         std::istreambuf_iterator<char>());
    // Fully transparent pixels may come back with any colour.
    ASSERT_EQ(Back.size(), Rgba.size());
    for (std::size_t I = 0; I < Rgba.size(); I += 4) {
      if (Rgba[I + 3] == 0)
        EXPECT_EQ(Back[I + 3], 0) << I / 4;
      else
        EXPECT_TRUE(std::equal(Rgba.begin() + I, Rgba.begin() + I + 4, Back.begin() + I)) << I / 4;
    }
    fs::remove(Png);
    fs::remove(Raw);
  }
}

TEST(PngWriter, RefusesPixelsThatDoNotMatchTheSize) {
  // 2 x 2 pixels need 16 bytes, not 12. In the next case the empty buffer does match 0 x 1, so the
  // zero width itself must be refused.
  EXPECT_THROW(EncodePng(2, 2, std::vector<std::uint8_t>(12)), EInvalidGraphic);
  EXPECT_THROW(EncodePng(0, 1, {}), EInvalidGraphic);
}

} // namespace
} // namespace rx::tools
