// A program of someone else's that only reads GIFs, built against the
// installed GIF core alone: composes a two-frame GIF held in memory.
#include <gifcore/GIFCore.h>

#include <iostream>
#include <vector>

int main() {
  // 1 x 1, two-entry global table; two frames of one pixel, index 1 then 0.
  const unsigned char Gif[] = {'G', 'I', 'F', '8', '9', 'a',  1,    0,    1,    0, 0x80, 0, 0,
                               0,   0,   0,   255, 255, 255,  0x2C, 0,    0,    0, 0,    1, 0,
                               1,   0,   0,   2,   2,   0x4C, 0x01, 0,    0x2C, 0, 0,    0, 0,
                               1,   0,   1,   0,   0,   2,    2,    0x44, 0x01, 0, 0x3B};
  rx::TGIFFile File;
  File.LoadFromMemory(Gif, sizeof Gif);
  rx::TRGBAComposer Composer(File);
  std::vector<unsigned char> Canvas(4);
  Composer.Compose(0, Canvas.data(), 4);
  const int First = Canvas[0];
  Composer.Compose(1, Canvas.data(), 4);
  std::cout << "frames " << File.FrameCount() << " " << First << " " << int(Canvas[0]) << "\n";
  return 0;
}
