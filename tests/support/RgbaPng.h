// Reading back the PNG files the developer tools write, through the tools' own
// libpng reader.
#pragma once

#include "tools/PngReader.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace rx::test {

using RgbaImage = tools::TRgbaPicture;

// An image of 0 x 0 when the file is missing or not a PNG file.
inline RgbaImage ReadToolPng(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  const std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (!tools::LooksLikePng(Data)) return {};
  try {
    return tools::DecodePng(Data);
  } catch (const std::exception&) {
    return {};
  }
}

} // namespace rx::test
