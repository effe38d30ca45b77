// Writes every frame of a GIF as an animation shows it, composed over the
// frames before it, as raw RGBA (width x height x 4 bytes, top row first,
// see-through pixels 0, 0, 0, 0):
//
//   composed_frames IN.gif OUTDIR
//
// and prints one line per frame: "frame I WxH delay MS OUTDIR/frame-I.rgba".
// The GIF core alone: no window, no bitmaps, no graphics library.
#include <gifcore/GIFCore.h>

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
    TGIFFile File;
    File.LoadFromFile(argv[1]);
    const int W = File.Screen.Width, H = File.Screen.Height;
    std::vector<unsigned char> Canvas(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) *
                                      4);
    TRGBAComposer Composer(File);
    for (int I = 0; I < File.FrameCount(); ++I) {
      // Frame by frame, each composition extends the one before it in Canvas.
      Composer.Compose(I, Canvas.data(), std::ptrdiff_t{W} * 4);
      const std::string Name = std::string(argv[2]) + "/frame-" + std::to_string(I) + ".rgba";
      std::ofstream Out(Name, std::ios::binary);
      Out.write(reinterpret_cast<const char*>(Canvas.data()),
                static_cast<std::streamsize>(Canvas.size()));
      if (!Out.flush()) throw Exception("cannot write " + Name);
      std::cout << "frame " << I << " " << W << "x" << H << " delay " << File.Frames[I].DelayMs
                << " " << Name << "\n";
    }
  } catch (const Exception& Error) {
    std::cerr << Error.Message() << "\n";
    return 1;
  }
  return 0;
}
