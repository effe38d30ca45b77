#include "tools/PngWriter.h"

#include "platform/core/Core.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace rx::tools {

namespace {

const std::array<std::uint32_t, 256>& CrcTable() {
  static const auto Table = [] {
    std::array<std::uint32_t, 256> T{};
    for (std::uint32_t N = 0; N < 256; ++N) {
      std::uint32_t C = N;
      for (int K = 0; K < 8; ++K)
        C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
      T[N] = C;
    }
    return T;
  }();
  return Table;
}

void Put32(std::string& Out, std::uint32_t Value) {
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    Out += static_cast<char>((Value >> Shift) & 0xFF);
}

void Chunk(std::string& Out, const char* Type, const std::string& Data) {
  Put32(Out, static_cast<std::uint32_t>(Data.size()));
  const std::string Body = std::string(Type, 4) + Data;
  Out += Body;
  Put32(Out, Crc32(reinterpret_cast<const std::uint8_t*>(Body.data()), Body.size()));
}

// A zlib stream of stored deflate blocks (at most 65535 bytes each).
std::string StoredZlib(const std::vector<std::uint8_t>& Raw) {
  std::string Out = "\x78\x01";
  std::size_t At = 0;
  do {
    const std::size_t N = std::min<std::size_t>(Raw.size() - At, 65535);
    const bool Last = At + N == Raw.size();
    Out += static_cast<char>(Last ? 1 : 0);
    Out += static_cast<char>(N & 0xFF);
    Out += static_cast<char>(N >> 8);
    Out += static_cast<char>(~N & 0xFF);
    Out += static_cast<char>((~N >> 8) & 0xFF);
    Out.append(reinterpret_cast<const char*>(Raw.data() + At), N);
    At += N;
  } while (At < Raw.size());
  Put32(Out, Adler32(Raw.data(), Raw.size()));
  return Out;
}

} // namespace

std::uint32_t Crc32(const std::uint8_t* Data, std::size_t Size, std::uint32_t Crc) {
  const auto& Table = CrcTable();
  Crc = ~Crc;
  for (std::size_t I = 0; I < Size; ++I)
    Crc = Table[(Crc ^ Data[I]) & 0xFF] ^ (Crc >> 8);
  return ~Crc;
}

std::uint32_t Adler32(const std::uint8_t* Data, std::size_t Size) {
  std::uint32_t A = 1, B = 0;
  for (std::size_t I = 0; I < Size; ++I) {
    A = (A + Data[I]) % 65521;
    B = (B + A) % 65521;
  }
  return B << 16 | A;
}

std::string EncodePng(int Width, int Height, const std::vector<std::uint8_t>& Rgba) {
  const std::size_t Stride = static_cast<std::size_t>(Width) * 4;
  if (Width < 1 || Height < 1 || Rgba.size() != Stride * static_cast<std::size_t>(Height))
    throw EInvalidGraphic("PNG image size does not match its pixels");
  // Each row starts with filter type 0 (none).
  std::vector<std::uint8_t> Raw;
  Raw.reserve((Stride + 1) * static_cast<std::size_t>(Height));
  for (int Y = 0; Y < Height; ++Y) {
    Raw.push_back(0);
    const auto Row =
        Rgba.begin() + static_cast<std::ptrdiff_t>(Stride * static_cast<std::size_t>(Y));
    Raw.insert(Raw.end(), Row, Row + static_cast<std::ptrdiff_t>(Stride));
  }
  std::string Header;
  Put32(Header, static_cast<std::uint32_t>(Width));
  Put32(Header, static_cast<std::uint32_t>(Height));
  Header +=
      std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no filter, no interlace

  std::string Png = "\x89PNG\r\n\x1A\n";
  Chunk(Png, "IHDR", Header);
  Chunk(Png, "IDAT", StoredZlib(Raw));
  Chunk(Png, "IEND", "");
  return Png;
}

void WritePng(const std::string& Path, int Width, int Height,
              const std::vector<std::uint8_t>& Rgba) {
  const std::string Png = EncodePng(Width, Height, Rgba);
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  if (!File) throw EFCreateError(Format(msg::FCreate, Path));
  File.write(Png.data(), static_cast<std::streamsize>(Png.size()));
  if (!File) throw EWriteError(msg::StreamWrite);
}

} // namespace rx::tools
