// The player's embedded files: the built-in animation, its icon and cursors.
#include "app/Resources.h"

#include <array>
#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// The resource files, placed in read-only data by the assembler at build time.
#define RX_EMBED(Name, Path)                                                                       \
  __asm__(".section .rodata\n"                                                                     \
          ".balign 16\n"                                                                           \
          ".global " #Name "_begin\n" #Name "_begin:\n"                                            \
          ".incbin \"" Path "\"\n"                                                                 \
          ".global " #Name "_end\n" #Name "_end:\n"                                                \
          ".previous\n");                                                                          \
  extern "C" const std::uint8_t Name##_begin[];                                                    \
  extern "C" const std::uint8_t Name##_end[];

// Each use defines a begin and an end symbol around the file's bytes. The length is their
// difference, as nothing terminates the data, and a file the assembler cannot find fails the
// build.
RX_EMBED(rx_animation, RXGIF_ANIMATION_FILE)
RX_EMBED(rx_icon, RXGIF_RESOURCE_DIR "/icon.txt")
RX_EMBED(rx_hand_cursor, RXGIF_RESOURCE_DIR "/hand_cursor.txt")
RX_EMBED(rx_drag_cursor, RXGIF_RESOURCE_DIR "/drag_cursor.txt")

namespace rx {

namespace {

// A view of the embedded bytes themselves, valid for the whole run; it has no terminating zero, so
// its data must not be used as a C string.
std::string_view Text(const std::uint8_t* Begin, const std::uint8_t* End) {
  return {reinterpret_cast<const char*>(Begin), static_cast<std::size_t>(End - Begin)};
}

// Rows of a text drawing, each padded with see-through spaces to 32 characters.
std::vector<std::string> Rows(std::string_view Art, std::size_t Skip = 0) {
  std::vector<std::string> Result;
  std::istringstream Lines{std::string(Art)};
  std::string Line;
  for (std::size_t I = 0; std::getline(Lines, Line); ++I)
    if (I >= Skip && Result.size() < 32) Result.push_back(Line + std::string(32, ' '));
  // A drawing with fewer lines is filled up with see-through rows, so callers may index all 32
  // without checks.
  Result.resize(32, std::string(32, ' '));
  return Result;
}

// A 32 x 32 cursor from its drawing: X black, . white, anything else see-through.
TCursorImage CursorFromArt(std::string_view Art, TPoint HotSpot) {
  TCursorImage Cursor;
  Cursor.Width = Cursor.Height = 32;
  Cursor.HotSpot = HotSpot;
  // One bit per pixel, 4 bytes a row. And-bit 1 with xor-bit 0 keeps the screen's pixel, so the
  // cursor starts wholly see-through; and-bit 0 gives black with xor-bit 0 and white with xor-bit
  // 1.
  Cursor.AndMask.assign(32 * 4, 0xFF);
  Cursor.XorMask.assign(32 * 4, 0x00);
  const auto Art32 = Rows(Art);
  for (int Y = 0; Y < 32; ++Y)
    for (int X = 0; X < 32; ++X) {
      const char C = Art32[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)];
      if (C != 'X' && C != '.') continue;
      // The leftmost pixel is the highest bit of its byte: X = 10, Y = 2 lies in byte 2 * 4 + 1 =
      // 9, bit 0x80 >> 2 = 0x20.
      const std::size_t Byte = static_cast<std::size_t>(Y * 4 + X / 8);
      const auto Bit = static_cast<std::uint8_t>(0x80 >> (X % 8));
      Cursor.AndMask[Byte] &= static_cast<std::uint8_t>(~Bit);
      if (C == '.') Cursor.XorMask[Byte] |= Bit;
    }
  return Cursor;
}

} // namespace

std::span<const std::uint8_t> AnimationResource() {
  return {rx_animation_begin, static_cast<std::size_t>(rx_animation_end - rx_animation_begin)};
}

std::unique_ptr<TMemoryStream> AnimationData() {
  auto Data = std::make_unique<TMemoryStream>();
  const auto Stream = AnimationResource();
  const auto Length = static_cast<std::uint32_t>(Stream.size());
  // Lowest byte first on any machine: a length of 70000, 0x11170, is written as 70 11 01 00 in
  // hexadecimal.
  const std::uint8_t Prefix[4] = {
      static_cast<std::uint8_t>(Length), static_cast<std::uint8_t>(Length >> 8),
      static_cast<std::uint8_t>(Length >> 16), static_cast<std::uint8_t>(Length >> 24)};
  Data->WriteBuffer(Prefix, 4);
  Data->WriteBuffer(Stream.data(), static_cast<std::int64_t>(Stream.size()));
  // Back to the start, so that a reader meets the length first.
  Data->SetPosition(0);
  return Data;
}

std::unique_ptr<TIcon> LoadMainIcon() {
  // 16 palette lines "index RRGGBB", then the 32 rows of indices.
  const std::string_view Art = Text(rx_icon_begin, rx_icon_end);
  std::array<TColor, 16> Palette{};
  std::istringstream Lines{std::string(Art)};
  // Colours are stored in the order of their lines; the index is read only to get past it, so the
  // lines must stand in order from 0 to 15.
  for (auto& Entry : Palette) {
    int Index = 0;
    std::string Hex;
    Lines >> std::hex >> Index >> Hex;
    // Red is the highest byte: FF8000 gives red 255, green 128, blue 0. Text that is no
    // hexadecimal number makes stoul throw.
    const unsigned long Rgb = std::stoul(Hex, nullptr, 16);
    Entry = static_cast<TColor>(RGB(static_cast<std::uint8_t>(Rgb >> 16),
                                    static_cast<std::uint8_t>(Rgb >> 8),
                                    static_cast<std::uint8_t>(Rgb)));
  }
  TBitmap Color, Mask;
  for (TBitmap* B : {&Color, &Mask}) {
    B->SetPixelFormat(TPixelFormat::pf24bit);
    B->SetWidth(32);
    B->SetHeight(32);
  }
  // Rows reads the text from its beginning again, so the 16 palette lines have to be skipped here.
  const auto Art32 = Rows(Art, 16);
  for (int Y = 0; Y < 32; ++Y)
    for (int X = 0; X < 32; ++X) {
      const char C = Art32[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)];
      // Any hexadecimal digit, in either case, is a palette index; everything else, the padding of
      // short rows included, is see-through.
      const bool Opaque = std::isxdigit(static_cast<unsigned char>(C)) != 0;
      // The mask is black where the icon covers the screen and white where the screen shows
      // through; there the colour is black, which leaves the screen's pixel unchanged when
      // combined with it.
      Mask.Canvas()->SetPixels(X, Y, Opaque ? clBlack : clWhite);
      Color.Canvas()->SetPixels(
          X, Y,
          Opaque ? Palette[static_cast<std::size_t>(std::stoi(std::string(1, C), nullptr, 16))]
                 : clBlack);
    }
  auto Icon = std::make_unique<TIcon>();
  Icon->SetImage(Color, Mask);
  return Icon;
}

TCursorImage LoadHandCursor() {
  // The hot spot is column 6, row 16 of the drawing, counted from 0 at the top left; it has to
  // follow when the drawing is moved.
  return CursorFromArt(Text(rx_hand_cursor_begin, rx_hand_cursor_end), {6, 16});
}

TCursorImage LoadDragCursor() {
  return CursorFromArt(Text(rx_drag_cursor_begin, rx_drag_cursor_end), {15, 16});
}

} // namespace rx
