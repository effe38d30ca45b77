// The full logical-screen image of a frame as a bitmap, composed over the
// frames before it by their disposal methods.
#pragma once

#include "gif/GIFImage.h"

#include <atomic>
#include <memory>
#include <vector>

namespace rx {

// ---------------------------------------------------------------- composition

// The full logical-screen image of a frame, composed over the frames before it
// by their disposal methods, as an animation shows it. The last image is kept:
// composing its frame again costs nothing, and composing the frame after it
// touches only that frame's rectangle and the one its predecessor's disposal
// restores (to the background, or to what lay under it, kept for that); anything
// else rebuilds from the nearest frame that hides everything before it. The
// picture must outlive the composer; call Reset after every change of the
// picture. Like the picture, not for two threads at once.
class TGIFComposer {
public:
  explicit TGIFComposer(TGIFImage& Picture);
  ~TGIFComposer();
  TGIFComposer(const TGIFComposer&) = delete;
  TGIFComposer& operator=(const TGIFComposer&) = delete;

  // The image of frame N (the last frame for an N beyond it); a negative N or
  // a picture without frames raises the list's index error. TC receives the
  // colour that stands for see-through pixels, or clNone, whatever it held
  // before. The bitmap stays the composer's and holds the image until the next
  // Compose or Reset. On failure a rebuilt image is gone and an extended one
  // stays with its former index.
  TBitmap* Compose(int N, TColor& TC);
  // The part of the image that Compose(N) would change now: nothing when the
  // kept image is frame N's, the rectangles a step touches when N follows it,
  // the whole logical screen otherwise. Decodes nothing.
  TRect ChangeOf(int N);
  // Drops the kept image and what the composer knows about the picture.
  void Reset();

  // The kept image, its frame and its see-through colour (nullptr, -1 and
  // clNone when there is none).
  TBitmap* Bitmap() const { return FBitmap.get(); }
  int Index() const { return FIndex; }
  TColor TransparentColor() const { return FTransparentColor; }

  // Whether a rebuilt image, or the kept one composed again, is marked
  // transparent with its see-through colour (on by default); an image being
  // extended keeps its mark.
  bool MarkTransparent() const { return FMarkTransparent; }
  void SetMarkTransparent(bool Value) { FMarkTransparent = Value; }
  // The picture's Transparent, kept until Reset: the picture finds out by
  // looking at every frame.
  bool PictureTransparent();

  // The colour that stands for see-through pixels in an image of Picture:
  // Wanted when no frame paints it, else the nearest colour that none does, so
  // that opaque pixels of the key's colour stay opaque. Decodes nothing.
  static TColor SeeThroughColor(TGIFImage& Picture, TColor Wanted);
  // Marks Image transparent with TC, or unmarks it when Mark is off or TC is
  // clNone; the pixels stay.
  static void MarkSeeThrough(TBitmap& Image, TColor TC, bool Mark);

private:
  enum class TStep { Reuse, Extend, Rebuild };
  TStep StepTo(int N);
  const std::vector<int>& Starts();

  TGIFImage& FPicture;
  std::unique_ptr<TBitmap> FBitmap;
  int FIndex = -1;
  // False while an extension is under way, and after one failed: the image is
  // then neither frame's, and is rebuilt before it is shown again.
  bool FIntact = false;
  // The number of frames when the image was made: frames added or deleted
  // without a Reset make the image go, not come back unchanged.
  int FFrameCount = 0;
  // What lay under frame FUnderIndex (restored to previous) in FUnderArea,
  // for the step past it; -1 when nothing is kept.
  std::unique_ptr<TBitmap> FUnder;
  TRect FUnderArea;
  int FUnderIndex = -1;
  TColor FTransparentColor = clNone;
  bool FMarkTransparent = true;
  // -1 until asked after a Reset; atomic, since a control asks at every paint.
  std::atomic<int> FPictureTransparent{-1};
  // Where a rebuild of each frame starts; worked out at the first rebuild
  // after a Reset, or after frames were added or deleted.
  std::vector<int> FStarts;
};

} // namespace rx
