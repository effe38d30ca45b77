// Arbitrary bytes into the GIF core: the file read, every frame decoded into
// plain memory and composed into an RGBA canvas. Errors of the codec are the
// expected outcome; whatever is composed must keep the composer's promises:
// a changed rectangle within the screen, and see-through pixels all zero. What
// was read, saved and read again has the same frames and rasters.
#include "gifcore/GIFCore.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Inputs are bounded by the sizes they declare, so that no single input takes
// long: larger pictures only repeat the paths of small ones.
constexpr std::int64_t MaxScreenPixels = std::int64_t{1} << 16;
constexpr std::int64_t MaxDecodedPixels = std::int64_t{1} << 17;

void Check(bool Condition) {
  if (!Condition) std::abort();
}

void CheckSavedAsRead(const rx::TGIFFile& File) {
  // A raster cut off by the end of the data has no end of its own to write;
  // a side of 0 is written as 0 and read back as the side of the screen,
  // which the other frames may have widened.
  for (const rx::TGIFFrameData& Frame : File.Frames)
    if (Frame.Damaged || Frame.Width == 0 || Frame.Height == 0) return;
  rx::TMemoryStream Saved;
  try {
    File.SaveToStream(Saved);
  } catch (const rx::Exception&) {
    return; // no frames, or a frame without raster
  }
  rx::TGIFFile Again;
  Again.LoadFromMemory(Saved.Memory(), static_cast<std::size_t>(Saved.Size()));
  Check(Again.FrameCount() == File.FrameCount());
  for (int I = 0; I < File.FrameCount(); ++I) {
    const rx::TGIFFrameData& A = File.Frames[I];
    const rx::TGIFFrameData& B = Again.Frames[I];
    Check(A.Left == B.Left && A.Top == B.Top && A.Width == B.Width && A.Height == B.Height);
    Check(A.Raster.size() == B.Raster.size() &&
          std::memcmp(A.Raster.data(), B.Raster.data(),
                      static_cast<std::size_t>(A.Raster.size())) == 0);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  rx::TGIFFile File;
  try {
    File.LoadFromMemory(Data, Size);
  } catch (const rx::Exception&) {
    // What was read before the error is composed all the same.
  }
  CheckSavedAsRead(File);
  const std::int64_t Width = File.Screen.Width, Height = File.Screen.Height;
  if (Width * Height > MaxScreenPixels) return 0;
  std::int64_t Pixels = 0;
  for (const rx::TGIFFrameData& Frame : File.Frames)
    Pixels += std::int64_t{Frame.Width} * Frame.Height;
  if (Pixels > MaxDecodedPixels) return 0;

  rx::TGIFFrameDecoder Decoder(File.Options);
  for (const rx::TGIFFrameData& Frame : File.Frames) {
    std::vector<std::uint8_t> Indices(static_cast<std::size_t>(Frame.Width) * Frame.Height + 1);
    try {
      Decoder.DecodeIndices(Frame, Indices.data(), Frame.Width);
      for (std::size_t I = 0; I + 1 < Indices.size(); ++I)
        Check(Indices[I] < (1 << Frame.ColorDepth));
    } catch (const rx::Exception&) {
    }
  }

  std::vector<std::uint8_t> Canvas(static_cast<std::size_t>(Width * Height * 4));
  rx::TRGBAComposer Composer(File);
  const rx::TRect Screen{0, 0, static_cast<int>(Width), static_cast<int>(Height)};
  for (int I = 0; I < File.FrameCount(); ++I) {
    try {
      const rx::TRect Changed = Composer.Compose(I, Canvas.data(), Width * 4);
      Check(Changed.Left >= 0 && Changed.Top >= 0 && Changed.Right <= Screen.Right &&
            Changed.Bottom <= Screen.Bottom);
      for (std::size_t P = 0; P < Canvas.size(); P += 4)
        Check(Canvas[P + 3] == 255 ||
              (Canvas[P + 3] == 0 && !Canvas[P] && !Canvas[P + 1] && !Canvas[P + 2]));
    } catch (const rx::Exception&) {
    }
  }
  return 0;
}
