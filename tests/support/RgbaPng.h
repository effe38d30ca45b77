// Reading back the PNG files the developer tools write (8-bit RGBA, stored
// deflate blocks, filter 0 on every row), without a PNG library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rx::test {

struct RgbaImage {
  int Width = 0, Height = 0;
  // Top row first, 4 bytes a pixel: red, green, blue, alpha.
  std::vector<std::uint8_t> Pixels;
};

inline std::uint32_t PngBig32(const std::string& Data, std::size_t At) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(Data[At])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(Data[At + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(Data[At + 2])) << 8 |
         static_cast<std::uint8_t>(Data[At + 3]);
}

// An image of 0 x 0 when the file is missing; the result is sized to what the
// header declares, whatever the data holds.
inline RgbaImage ReadToolPng(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  const std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  RgbaImage Image;
  std::string Zlib;
  for (std::size_t At = 8; At + 12 <= Data.size();) {
    const std::uint32_t Length = PngBig32(Data, At);
    if (Length > Data.size() - At - 12) break;
    const std::string Type = Data.substr(At + 4, 4);
    if (Type == "IHDR" && Length >= 8) {
      Image.Width = static_cast<int>(PngBig32(Data, At + 8));
      Image.Height = static_cast<int>(PngBig32(Data, At + 12));
    } else if (Type == "IDAT") {
      Zlib += Data.substr(At + 8, Length);
    }
    At += 12 + Length;
  }
  std::vector<std::uint8_t> Raw;
  for (std::size_t At = 2; At + 5 <= Zlib.size();) {
    const bool Last = Zlib[At] & 1;
    const std::size_t N = static_cast<std::uint8_t>(Zlib[At + 1]) |
                          static_cast<std::size_t>(static_cast<std::uint8_t>(Zlib[At + 2])) << 8;
    if (N > Zlib.size() - At - 5) break;
    Raw.insert(Raw.end(), Zlib.begin() + static_cast<long>(At + 5),
               Zlib.begin() + static_cast<long>(At + 5 + N));
    At += 5 + N;
    if (Last) break;
  }
  const std::size_t Stride = static_cast<std::size_t>(Image.Width) * 4;
  for (std::size_t Row = 0; (Row + 1) * (Stride + 1) <= Raw.size(); ++Row)
    Image.Pixels.insert(Image.Pixels.end(), Raw.begin() + static_cast<long>(Row * (Stride + 1) + 1),
                        Raw.begin() + static_cast<long>((Row + 1) * (Stride + 1)));
  Image.Pixels.resize(Stride * static_cast<std::size_t>(Image.Height));
  return Image;
}

} // namespace rx::test
