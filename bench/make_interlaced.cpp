// make_interlaced OUT.gif [WIDTH HEIGHT]: writes a small interlaced still for
// the bench set (320 x 240 by default): the synthetic photo of the tests, mapped
// to a 3-3-2 colour cube and stored interlaced by giflib, so that its rows come
// in the four passes of the interlaced order.
#include "support/Photo.h"

#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: make_interlaced OUT.gif [WIDTH HEIGHT]\n");
    return 2;
  }
  const int Width = argc == 4 ? std::atoi(argv[2]) : 320;
  const int Height = argc == 4 ? std::atoi(argv[3]) : 240;
  if (Width < 1 || Height < 1 || Width > 4096 || Height > 4096) {
    std::fprintf(stderr, "make_interlaced: size out of range\n");
    return 2;
  }

  GifColorType Colors[256];
  for (int I = 0; I < 256; ++I)
    Colors[I] = {static_cast<GifByteType>((I >> 5) * 255 / 7),
                 static_cast<GifByteType>(((I >> 2) & 7) * 255 / 7),
                 static_cast<GifByteType>((I & 3) * 255 / 3)};
  const rx::test::TPicture24 Photo = rx::test::SyntheticPhoto(Width, Height);
  std::vector<GifPixelType> Indices(static_cast<std::size_t>(Width) * Height);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const rx::test::TRgb C = Photo.Get(X, Y);
      Indices[static_cast<std::size_t>(Y) * Width + X] =
          static_cast<GifPixelType>((C.R >> 5) << 5 | (C.G >> 5) << 2 | C.B >> 6);
    }

  int Error = 0;
  GifFileType* File = EGifOpenFileName(argv[1], false, &Error);
  if (!File) {
    std::fprintf(stderr, "make_interlaced: %s\n", GifErrorString(Error));
    return 1;
  }
  const std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> Map(
      GifMakeMapObject(256, Colors), GifFreeMapObject);
  bool Ok = Map && EGifPutScreenDesc(File, Width, Height, 8, 0, Map.get()) == GIF_OK &&
            EGifPutImageDesc(File, 0, 0, Width, Height, true, nullptr) == GIF_OK;
  // The four passes: every 8th row from 0, every 8th from 4, every 4th from 2,
  // every 2nd from 1.
  const int Starts[] = {0, 4, 2, 1}, Steps[] = {8, 8, 4, 2};
  for (int Pass = 0; Pass < 4 && Ok; ++Pass)
    for (int Y = Starts[Pass]; Y < Height && Ok; Y += Steps[Pass])
      Ok = EGifPutLine(File, &Indices[static_cast<std::size_t>(Y) * Width], Width) == GIF_OK;
  if (EGifCloseFile(File, &Error) != GIF_OK || !Ok) {
    std::fprintf(stderr, "make_interlaced: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
