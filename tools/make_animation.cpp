// Writes the player's built-in animation: the scene's frames encoded by our own
// codec into one GIF89a stream. Usage: make_animation OUTPUT.gif
#include "gif/RxGIF.h"
#include "tools/animation_scene.h"

#include <cstdio>
#include <cstring>
#include <fstream>

using namespace rx;

namespace {

// An 8-bit bitmap holding a frame's indices with the frame's table as palette.
void FillBitmap(TBitmap& Bitmap, const scene::SceneFrame& Frame) {
  Bitmap.SetPixelFormat(TPixelFormat::pf8bit);
  Bitmap.SetWidth(Frame.Width);
  Bitmap.SetHeight(Frame.Height);
  std::vector<PALETTEENTRY> Entries;
  // Table order is kept, so pixel value N still selects colour N of the palette.
  for (const auto& C : Frame.Table)
    Entries.push_back({C.R, C.G, C.B, 0});
  Bitmap.SetPalette(CreatePalette(Entries));
  DIBSECTION Dib{};
  if (!GetObject(Bitmap.Handle(), Dib)) throw Exception("the frame bitmap has no pixels");
  auto* Rows = static_cast<std::uint8_t*>(Dib.dsBm.bmBits);
  const auto Stride = static_cast<std::size_t>(BytesPerScanline(Frame.Width, 8));
  // The bitmap stores its bottom row first, so rows are written in reverse: with a height of 3,
  // frame row 0 goes to bitmap row 2. They are copied one at a time because bitmap rows are padded
  // to four bytes while the indices are packed: a width of 5 takes 5 bytes in the frame but 8 in
  // the bitmap.
  for (int Y = 0; Y < Frame.Height; ++Y)
    std::memcpy(Rows + static_cast<std::size_t>(Frame.Height - 1 - Y) * Stride,
                Frame.Indices.data() + static_cast<std::size_t>(Y) * Frame.Width,
                static_cast<std::size_t>(Frame.Width));
}

} // namespace

int main(int Argc, char** Argv) {
  // The program name counts as an argument, so 2 means exactly one path. Wrong usage exits with 2,
  // a caught failure with 1.
  if (Argc != 2) {
    std::fprintf(stderr, "usage: make_animation OUTPUT.gif\n");
    return 2;
  }
  try {
    TGIFImage Image;
    const auto Frames = scene::RenderAnimation();
    for (std::size_t N = 0; N < Frames.size(); ++N) {
      TBitmap Bitmap;
      FillBitmap(Bitmap, Frames[N]);
      TGIFFrame* Frame = Image.FrameAt(Image.AppendFrame(&Bitmap));
      Frame->SetOrigin({Frames[N].Left, Frames[N].Top});
      // GIF stores delays in hundredths of a second, so 40 ms is kept exactly as 4, which gives 25
      // frames a second.
      Frame->SetDelayMs(40);
      Frame->SetDisposal(static_cast<std::uint8_t>(Frames[N].Disposal));
      // Later frames leave index 0, black, see-through where nothing changes.
      if (N > 0) Frame->SetTransparentKey(clBlack);
    }
    Image.SetLoopPresent(true);
    // In the GIF loop extension a count of 0 means repeat without end.
    Image.SetLoopCount(0);
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    std::ofstream Out(Argv[1], std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Stream.Memory()), Stream.Size());
    // A file that could not be opened is caught here too, since the stream stays failed through
    // the write.
    if (!Out) throw Exception(std::string("cannot write ") + Argv[1]);
    std::printf("%s: %lld bytes, %zu frames\n", Argv[1], static_cast<long long>(Stream.Size()),
                Frames.size());
  } catch (const Exception& Error) {
    std::fprintf(stderr, "%s\n", Error.Message().c_str());
    return 1;
  }
  return 0;
}
