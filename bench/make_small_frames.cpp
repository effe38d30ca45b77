// make_small_frames OUT.gif [FRAMES WIDTH HEIGHT]: writes the small-frame
// animation of the bench set (15 frames of 30 x 20 by default, each covering
// the whole screen), where the work per frame and per file, not the pixels,
// decides the speed. The frames pan across the synthetic photo of the tests,
// mapped to a 6-6-6 colour cube; as an optimising writer stores them, every
// frame after the first is see-through wherever it shows the colour already
// there, and stays in place (disposal 1) for the next one to draw over.
#include "support/Photo.h"

#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The see-through index, outside the 216 colours of the cube.
constexpr int Clear = 216;

GifPixelType CubeIndex(const rx::test::TRgb& C) {
  return static_cast<GifPixelType>(C.R * 6 / 256 * 36 + C.G * 6 / 256 * 6 + C.B * 6 / 256);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: make_small_frames OUT.gif [FRAMES WIDTH HEIGHT]\n");
    return 2;
  }
  const int Frames = argc == 5 ? std::atoi(argv[2]) : 15;
  const int Width = argc == 5 ? std::atoi(argv[3]) : 30;
  const int Height = argc == 5 ? std::atoi(argv[4]) : 20;
  if (Frames < 1 || Frames > 1000 || Width < 1 || Height < 1 || Width > 4096 || Height > 4096) {
    std::fprintf(stderr, "make_small_frames: size out of range\n");
    return 2;
  }

  GifColorType Colors[256] = {};
  for (int I = 0; I < Clear; ++I)
    Colors[I] = {static_cast<GifByteType>(I / 36 * 51), static_cast<GifByteType>(I / 6 % 6 * 51),
                 static_cast<GifByteType>(I % 6 * 51)};
  // One column more per frame, for the pan.
  const rx::test::TPicture24 Photo = rx::test::SyntheticPhoto(Width + Frames, Height);

  int Error = 0;
  GifFileType* File = EGifOpenFileName(argv[1], false, &Error);
  if (!File) {
    std::fprintf(stderr, "make_small_frames: %s\n", GifErrorString(Error));
    return 1;
  }
  EGifSetGifVersion(File, true);
  const std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> Map(
      GifMakeMapObject(256, Colors), GifFreeMapObject);
  bool Ok = Map && EGifPutScreenDesc(File, Width, Height, 8, 0, Map.get()) == GIF_OK;
  const auto Pixels = static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height);
  std::vector<GifPixelType> Shown(Pixels), Stored(Pixels);
  for (int F = 0; F < Frames && Ok; ++F) {
    for (int Y = 0; Y < Height; ++Y)
      for (int X = 0; X < Width; ++X) {
        const std::size_t P = static_cast<std::size_t>(Y) * Width + X;
        const GifPixelType Index = CubeIndex(Photo.Get(X + F, Y));
        Stored[P] = F > 0 && Index == Shown[P] ? Clear : Index;
        Shown[P] = Index;
      }
    GraphicsControlBlock Control{};
    Control.DisposalMode = DISPOSE_DO_NOT;
    Control.DelayTime = 10;
    Control.TransparentColor = F > 0 ? Clear : NO_TRANSPARENT_COLOR;
    GifByteType Extension[4];
    const std::size_t Length = EGifGCBToExtension(&Control, Extension);
    Ok = EGifPutExtension(File, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(Length), Extension) ==
             GIF_OK &&
         EGifPutImageDesc(File, 0, 0, Width, Height, false, nullptr) == GIF_OK;
    for (int Y = 0; Y < Height && Ok; ++Y)
      Ok = EGifPutLine(File, &Stored[static_cast<std::size_t>(Y) * Width], Width) == GIF_OK;
  }
  if (EGifCloseFile(File, &Error) != GIF_OK || !Ok) {
    std::fprintf(stderr, "make_small_frames: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
