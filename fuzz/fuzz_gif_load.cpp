// Arbitrary bytes into the GIF reader, then every frame decoded and the first
// ones drawn. Errors of the codec and the platform are the expected outcome;
// whatever loads must keep the model's promises: the current frame, and frame
// bitmaps of the frame's own size.
#include "gif/RxGIF.h"

#include <cstdlib>

namespace {

// Inputs are bounded by the sizes they declare, so that no single input takes
// long: larger pictures only repeat the paths of small ones. The screen is
// checked before loading; the frames, all together, before decoding. Rows
// are bounded apart from pixels, as each row costs a pass of its own: a frame
// one pixel wide and thousands high takes longer than a square of its size.
constexpr std::int64_t MaxScreenPixels = std::int64_t{1} << 18;
constexpr std::int64_t MaxDecodedPixels = std::int64_t{1} << 17;
constexpr std::int64_t MaxDecodedRows = std::int64_t{1} << 11;
// Drawing takes several passes over the frame, each traced pixel by pixel,
// and the frames drawn share one budget: 16 x 16 pixels drawn onto 8 x 8
// reach the drawing's paths as larger frames do.
constexpr std::int64_t MaxDrawnPixels = std::int64_t{1} << 8;

void Check(bool Condition) {
  if (!Condition) std::abort();
}

std::int64_t PixelsOf(rx::TGIFFrame& Frame) {
  const rx::TPoint Size = Frame.SharedItem()->Dimensions;
  return std::int64_t{Size.X} * Size.Y;
}

std::int64_t RowsOf(rx::TGIFFrame& Frame) {
  return Frame.SharedItem()->Dimensions.Y;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size >= 10 &&
      std::int64_t{Data[6] | Data[7] << 8} * (Data[8] | Data[9] << 8) > MaxScreenPixels)
    return 0;
  rx::TMemoryStream Input;
  if (Size != 0) Input.WriteBuffer(Data, static_cast<std::int64_t>(Size));

  rx::TGIFImage Image;
  bool Loaded = true;
  try {
    Input.SetPosition(0);
    Image.LoadGIFStream(static_cast<std::int32_t>(Size), Input, false);
  } catch (const rx::Exception&) {
    Loaded = false;
    Check(Image.CurrentIndex() == -1);
  }
  // The loader takes all its bytes first, whatever happens after.
  Check(Input.Position() == static_cast<std::int64_t>(Size));
  if (Loaded) Check(Image.CurrentIndex() == (Image.FrameCount() > 0 ? 0 : -1));

  std::int64_t Pixels = 0;
  std::int64_t Rows = 0;
  for (int I = 0; I < Image.FrameCount(); ++I) {
    Pixels += PixelsOf(*Image.FrameAt(I));
    Rows += RowsOf(*Image.FrameAt(I));
  }
  if (Pixels > MaxDecodedPixels || Rows > MaxDecodedRows) return 0;

  // The usual entry point decodes frame 0 while loading. It parses as the
  // load above did, so it is tried only after a parse that succeeded; the
  // loop below takes frame 0 from it rather than decoding that frame again.
  rx::TGIFImage Decoded;
  rx::TGIFFrame* FrameZero = Image.FrameCount() > 0 ? Image.FrameAt(0) : nullptr;
  if (Loaded && FrameZero) {
    try {
      Input.SetPosition(0);
      Decoded.LoadFromStream(Input);
      Check(Decoded.FrameCount() == Image.FrameCount());
      Check(Decoded.FrameAt(0)->CachedBitmap() != nullptr);
      FrameZero = Decoded.FrameAt(0);
    } catch (const rx::Exception&) {
      // A frame 0 that fails to decode is dropped, and the rest kept.
      Check(Decoded.FrameCount() == Image.FrameCount() - 1);
      FrameZero = nullptr;
    }
  }

  std::int64_t DrawnPixels = 0;
  rx::TBitmap Target;
  Target.SetWidth(8);
  Target.SetHeight(8);
  for (int I = 0; I < Image.FrameCount(); ++I) {
    rx::TGIFFrame* const Next = I == 0 ? FrameZero : Image.FrameAt(I);
    if (!Next) continue;
    rx::TGIFFrame& Frame = *Next;
    try {
      rx::TBitmap* Bitmap = Frame.FrameBitmap();
      if (!Bitmap->Empty()) {
        Check(Bitmap->Width() == Frame.SharedItem()->Dimensions.X);
        Check(Bitmap->Height() == Frame.SharedItem()->Dimensions.Y);
        DrawnPixels += PixelsOf(Frame);
        if (DrawnPixels <= MaxDrawnPixels)
          Frame.DrawStretched(*Target.Canvas(), rx::Rect(0, 0, 8, 8), true);
      }
    } catch (const rx::Exception&) {
    }
    Frame.ReplaceBitmap(); // one decoded frame at a time
  }
  return 0;
}
