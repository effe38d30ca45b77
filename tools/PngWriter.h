// PNG files for the developer tools: 8-bit RGBA images written through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rx::tools {

// CRC-32 as PNG chunks use it; pass the former result to continue a running value.
std::uint32_t Crc32(const std::uint8_t* Data, std::size_t Size, std::uint32_t Crc = 0);
// Adler-32 as zlib streams end with it.
std::uint32_t Adler32(const std::uint8_t* Data, std::size_t Size);

// A complete PNG file of Width x Height pixels; Rgba holds the rows top first,
// 4 bytes per pixel (red, green, blue, alpha).
std::string EncodePng(int Width, int Height, const std::vector<std::uint8_t>& Rgba);
// Writes EncodePng's result to Path; raises EFCreateError or EWriteError.
void WritePng(const std::string& Path, int Width, int Height,
              const std::vector<std::uint8_t>& Rgba);

} // namespace rx::tools
