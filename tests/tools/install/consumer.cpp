// A program of someone else's, built against the installed library: writes a
// two-frame GIF from true-colour bitmaps, reads it back and plays it in an
// animation control on the headless backend.
#include <display/GIFCtrl.h>
#include <gif/RxGIF.h>
#include <platform/headless/Headless.h>
#include <platform/ui/Forms.h>
#include <reduce/RxGraph.h>

#include <iostream>
#include <memory>

int main() {
  using namespace rx;
  TGIFImage Written;
  for (TColor Color : {clRed, clBlue}) {
    TBitmap Frame;
    Frame.SetPixelFormat(TPixelFormat::pf24bit);
    Frame.SetWidth(5);
    Frame.SetHeight(4);
    Frame.Canvas()->Brush().Color = Color;
    Frame.Canvas()->FillRect(TRect{0, 0, 5, 4});
    Written.AppendFrame(&Frame);
  }
  DefaultReduction = rmPopular; // keeps pictures of up to 256 colours exact
  TMemoryStream Stream;
  Written.SaveToStream(Stream);
  Stream.SetPosition(0);

  THeadlessBackend::Install();
  ComponentPtr<TRxGIFAnimator> Control(new TRxGIFAnimator(nullptr));
  Control->Image()->LoadFromStream(Stream);
  TBitmap* Second = Control->Image()->FrameAt(1)->FrameBitmap();
  const bool Ok = Control->Image()->FrameCount() == 2 && Second->Width() == 5 &&
                  Second->Canvas()->Pixels(2, 2) == clBlue;
  std::cout << (Ok ? "frames 2" : "wrong picture") << "\n";
  return Ok ? 0 : 1;
}
