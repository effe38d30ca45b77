// The composed image of a frame made in the device pixels that paints draw:
// the frames' decoded indices (kept by the picture's frame cache) go through
// their tables straight into the rows of one 32-bit bitmap, and a step
// touches only the rectangles that change. Folder-private.
#pragma once

#include "gif/RxGIF.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rx::gifctrl {

// Gives the same images, see-through colours and marks as TGIFComposer for a
// picture whose frames are all decoded from rasters; for any other picture
// Applies is false and TGIFComposer does the work. Like the picture, not for
// two threads at once.
class TFrameComposer {
public:
  explicit TFrameComposer(TGIFImage& Picture);
  ~TFrameComposer();
  TFrameComposer(const TFrameComposer&) = delete;
  TFrameComposer& operator=(const TFrameComposer&) = delete;

  // Whether the picture, as it is now, is composed here: it has frames, and
  // every frame has a raster that its bitmap (if any) was decoded from. A
  // change of a frame's raster, place, disposal or key drops the image.
  bool Applies();
  // As TGIFComposer::Compose; Changed receives the rectangle of the image
  // that changed (empty when the kept image was frame N's already).
  // PictureTransparent is the picture's Transparent, asked only for a
  // rebuild. On failure nothing is kept: the next Compose rebuilds.
  TBitmap* Compose(int N, TColor& TC, bool PictureTransparent, TRect& Changed);
  void Reset();

  TBitmap* Bitmap() const { return FIndex >= 0 ? FBitmap.get() : nullptr; }
  int Index() const { return FIndex; }
  TColor TransparentColor() const { return FTransparentColor; }
  void SetMarkTransparent(bool Value) { FMarkTransparent = Value; }

private:
  // What a frame was looked at with; a frame that differs drops the image.
  struct TTaken {
    const TGIFItem* Item;
    TPoint Origin;
    std::uint8_t Disposal;
    TColor Key;
  };
  bool Current();
  // The background and see-through colour of a rebuild, as TGIFComposer
  // chooses them.
  void ChooseColours(bool PictureTransparent);
  // The pixel rows of the bitmap, made afresh when they are missing (false
  // then: the image is to be rebuilt).
  bool OwnRows();
  TRect OnScreen(int I);
  void Fill(const TRect& Area, std::uint32_t Word);
  // Frame I's decoded indices through its table, its see-through entries
  // left out, as TGIFFrame::DrawStretched draws it at its own size.
  void Draw(int I);

  TGIFImage& FPicture;
  std::vector<TTaken> FTaken;
  std::vector<int> FStarts;
  int FWidth = 0, FHeight = 0;
  std::unique_ptr<TBitmap> FBitmap;
  std::uint8_t* FRows = nullptr;
  std::ptrdiff_t FStride = 0;
  int FIndex = -1;
  // What lay under frame FUnderIndex (restored to previous), for the step past it.
  std::vector<std::uint32_t> FUnder;
  TRect FUnderArea;
  int FUnderIndex = -1;
  TColor FTransparentColor = clNone;
  // The device word of pixels that no frame shows.
  std::uint32_t FBackground = 0;
  bool FMarkTransparent = true;
};

} // namespace rx::gifctrl
