// Writes every frame of a GIF as an animation shows it, composed over the
// frames before it, as raw RGBA (width x height x 4 bytes, top row first,
// see-through pixels 0, 0, 0, 0):
//
//   composed_frames IN.gif OUTDIR
//
// and prints one line per frame: "frame I WxH delay MS OUTDIR/frame-I.rgba".
// No window and no backend: the codec's TGIFComposer does the composing.
#include <gif/RxGIF.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: composed_frames IN.gif OUTDIR\n";
    return 2;
  }
  using namespace rx;
  try {
    TGIFImage Image;
    Image.LoadFromFile(argv[1]);
    TGIFComposer Composer(Image);
    for (int I = 0; I < Image.FrameCount(); ++I) {
      // Frame by frame, each composition extends the one before it.
      TColor SeeThrough = clNone;
      TBitmap& Frame = *Composer.Compose(I, SeeThrough);
      const int W = Frame.Width(), H = Frame.Height();
      std::vector<unsigned char> Rgba;
      Rgba.reserve(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4);
      TCanvas& Canvas = *Frame.Canvas();
      for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
          const COLORREF C = ColorToRGB(Canvas.Pixels(X, Y)); // red in the low byte
          if (SeeThrough != clNone && C == ColorToRGB(SeeThrough))
            Rgba.insert(Rgba.end(), {0, 0, 0, 0});
          else
            Rgba.insert(Rgba.end(),
                        {static_cast<unsigned char>(C), static_cast<unsigned char>(C >> 8),
                         static_cast<unsigned char>(C >> 16), 255});
        }
      const std::string Name = std::string(argv[2]) + "/frame-" + std::to_string(I) + ".rgba";
      std::ofstream Out(Name, std::ios::binary);
      Out.write(reinterpret_cast<const char*>(Rgba.data()),
                static_cast<std::streamsize>(Rgba.size()));
      if (!Out.flush()) throw Exception("cannot write " + Name);
      std::cout << "frame " << I << " " << W << "x" << H << " delay " << Image.FrameAt(I)->DelayMs()
                << " " << Name << "\n";
    }
  } catch (const Exception& Error) {
    std::cerr << Error.Message() << "\n";
    return 1;
  }
  return 0;
}
