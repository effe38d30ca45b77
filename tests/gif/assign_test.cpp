// Assignment between pictures, frames, bitmaps and other graphics.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"
#include "support/Bitmaps.h"

#include <gtest/gtest.h>

namespace rx::test {
namespace {

const std::vector<Rgb> Colours = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};

// Two 2x1 frames over a global table; the second one placed at (1, 1), kept
// for 50 ms, keyed on white and carrying a comment.
GifBuilder TwoFrames() {
  return std::move(GifBuilder()
                       .Screen(3, 2, Colours)
                       .Frame(2, 1, 2, {0, 2})
                       .Comment({"second"})
                       .GraphicControl(0x09, 5, 1)
                       .Image(1, 1, 2, 1, 2, UncompressedCodes(2, {3, 1}))
                       .Trailer());
}

int CountChanges(TGIFImage& Image, const std::function<void()>& Action) {
  int Changes = 0;
  Image.OnChange = [&](TObject*) { ++Changes; };
  Action();
  Image.OnChange = nullptr;
  return Changes;
}

TEST(GifAssign, PicturesShareTheirHolders) {
  TGIFImage Source;
  Load(Source, TwoFrames());
  Source.SetLoopPresent(true);
  Source.SetLoopCount(7);
  Source.SetCurrentIndex(1);
  TGIFImage Copy;
  EXPECT_EQ(CountChanges(Copy, [&] { Copy.Assign(&Source); }), 1);

  EXPECT_EQ(Copy.SharedData(), Source.SharedData());
  EXPECT_EQ(Source.SharedData()->RefCount(), 2);
  EXPECT_TRUE(Copy.Equals(&Source));
  ASSERT_EQ(Copy.FrameCount(), 2);
  for (int I = 0; I < 2; ++I) {
    EXPECT_EQ(Copy.FrameAt(I)->SharedItem(), Source.FrameAt(I)->SharedItem());
    EXPECT_EQ(Copy.FrameAt(I)->OwnerImage(), &Copy);
    EXPECT_EQ(Copy.FrameAt(I)->HasLocalTable(), Source.FrameAt(I)->HasLocalTable());
  }
  EXPECT_EQ(Copy.FrameAt(1)->Origin(), (TPoint{1, 1}));
  EXPECT_EQ(Copy.FrameAt(1)->DelayMs(), 50);
  EXPECT_EQ(Copy.FrameAt(1)->TransparentKey(), clWhite);
  EXPECT_EQ(Copy.FrameAt(1)->Disposal(), 2);
  EXPECT_EQ(Copy.FrameAt(1)->CommentLookup(false)->Strings(0), "second");
  EXPECT_EQ(Copy.CurrentIndex(), 1);
  EXPECT_EQ(Copy.LogicalWidth(), 3);
  EXPECT_EQ(Copy.LogicalHeight(), 2);
  EXPECT_TRUE(Copy.LoopPresent());
  EXPECT_EQ(Copy.LoopCount(), 7);
  EXPECT_EQ(Copy.FormatVersion(), fv89a);
  EXPECT_EQ(Saved(Copy), Saved(Source));

  // Holders are replaced, never edited: a reset leaves the copy its data.
  const TGIFData* Shared = Source.SharedData();
  Source.Assign(nullptr);
  EXPECT_EQ(Copy.SharedData(), Shared);
  EXPECT_EQ(Shared->RefCount(), 1);
  EXPECT_EQ(Source.FrameCount(), 0);

  // A picture assigned to itself stays as it is, and hears nothing.
  TGIFFrame* First = Copy.FrameAt(0);
  EXPECT_EQ(CountChanges(Copy, [&] { Copy.Assign(&Copy); }), 0);
  EXPECT_EQ(Copy.FrameAt(0), First);
  EXPECT_EQ(Copy.SharedData(), Shared);
}

// The picture data is shared like the rasters, and copied before an edit.
TEST(GifAssign, EditingACommentLeavesTheCopiesTheirs) {
  TGIFImage Source;
  Load(Source, GifBuilder()
                   .Screen(3, 2, Colours)
                   .Frame(2, 1, 2, {0, 2})
                   .Image(1, 1, 2, 1, 2, UncompressedCodes(2, {3, 1}))
                   .Comment({"kept"})
                   .Trailer());
  TGIFImage Copy;
  Copy.Assign(&Source);
  Copy.CommentLines().Add("added");

  EXPECT_EQ(Source.SharedData()->CommentLines.Text(), "kept\r\n");
  EXPECT_EQ(Copy.SharedData()->CommentLines.Text(), "kept\r\nadded\r\n");
  EXPECT_EQ(Source.SharedData()->RefCount(), 1);
  EXPECT_FALSE(Copy.Equals(&Source));
  // The rest of the picture data came along.
  EXPECT_EQ(Copy.SharedData()->AspectByte, Source.SharedData()->AspectByte);
  EXPECT_EQ(Copy.SharedData()->ColorDepth, Source.SharedData()->ColorDepth);
  EXPECT_EQ(Copy.SharedData()->RGBTable.TripleCount, 4);
  TGIFImage Back;
  LoadBytes(Back, Saved(Copy));
  EXPECT_EQ(FrameIndices(*Back.FrameAt(1)), FrameIndices(*Source.FrameAt(1)));

  // Data held by no other picture is edited where it is.
  const TGIFData* Own = Copy.SharedData();
  Copy.CommentLines().Clear();
  EXPECT_EQ(Copy.SharedData(), Own);
  EXPECT_EQ(Source.SharedData()->CommentLines.Count(), 1);
}

TEST(GifAssign, FramesShareTheirItem) {
  TGIFImage Source;
  Load(Source, TwoFrames());
  TGIFFrame& Second = *Source.FrameAt(1);

  // Within the picture the frame keeps relying on the global table; in another
  // picture it carries its own.
  Source.AppendFrame(&Second);
  TGIFFrame& Same = *Source.FrameAt(2);
  TGIFImage Other;
  Other.AppendFrame(&Second);
  TGIFFrame& Moved = *Other.FrameAt(0);
  for (TGIFFrame* Copy : {&Same, &Moved}) {
    EXPECT_EQ(Copy->SharedItem(), Second.SharedItem());
    EXPECT_EQ(Copy->Origin(), (TPoint{1, 1}));
    EXPECT_EQ(Copy->TransparentKey(), clWhite);
    EXPECT_EQ(Copy->DelayMs(), 50);
    EXPECT_EQ(Copy->Disposal(), 2);
    EXPECT_EQ(Copy->CommentLookup(false)->Strings(0), "second");
  }
  EXPECT_EQ(Second.SharedItem()->RefCount(), 3);
  EXPECT_FALSE(Same.HasLocalTable());
  EXPECT_TRUE(Moved.HasLocalTable());
  EXPECT_EQ(Other.LogicalWidth(), 3);
  EXPECT_EQ(Other.LogicalHeight(), 2);

  // A comment without lines does not travel.
  Source.FrameAt(0)->FrameComment();
  Other.AppendFrame(Source.FrameAt(0));
  EXPECT_EQ(Other.FrameAt(1)->CommentLookup(false), nullptr);
}

TEST(GifAssign, PictureFromAFrame) {
  TGIFImage Source;
  Load(Source, TwoFrames());
  TGIFImage Image;
  EXPECT_EQ(CountChanges(Image, [&] { Image.Assign(Source.FrameAt(1)); }), 1);
  ASSERT_EQ(Image.FrameCount(), 1);
  EXPECT_NE(Image.SharedData(), Source.SharedData());
  EXPECT_EQ(Image.SharedData()->RGBTable.TripleCount, 4);
  EXPECT_EQ(Image.SharedData()->ColorDepth, 2);
  EXPECT_EQ(Image.CurrentIndex(), 0);
  EXPECT_EQ(Image.FormatVersion(), fv87a);
  EXPECT_EQ(Image.FrameAt(0)->SharedItem(), Source.FrameAt(1)->SharedItem());

  // One of its own frames: it is taken out before the reset frees the others,
  // and the picture's table is held across it.
  TGIFItem* Item = Source.FrameAt(1)->SharedItem();
  Source.Assign(Source.FrameAt(1));
  ASSERT_EQ(Source.FrameCount(), 1);
  EXPECT_EQ(Source.FrameAt(0)->SharedItem(), Item);
  EXPECT_FALSE(Source.FrameAt(0)->HasLocalTable());
  EXPECT_EQ(Source.SharedData()->RGBTable.TripleCount, 4);
  EXPECT_EQ(Source.FrameAt(0)->TransparentKey(), clWhite);
  EXPECT_EQ(FrameIndices(*Source.FrameAt(0)), (std::vector<std::vector<int>>{{3, 1}}));
}

// A frame assigned from one without a cached bitmap shows the new raster, not
// the bitmap it held before.
TEST(GifAssign, StaleBitmapIsDropped) {
  TBitmap Bitmap;
  Paint(Bitmap, {"GG"});
  TGIFImage Target;
  Target.Assign(&Bitmap);
  TGIFImage Source;
  LoadUndecoded(Source, TwoFrames());
  ASSERT_EQ(Source.FrameAt(0)->CachedBitmap(), nullptr);
  Target.FrameAt(0)->Assign(Source.FrameAt(0));
  EXPECT_EQ(Codes(*Target.FrameAt(0)->FrameBitmap()), (std::vector<std::string>{"KR"}));
}

TEST(GifAssign, PictureFromBitmap) {
  TBitmap Bitmap;
  Paint(Bitmap, {"RGB", "KWC"});
  TGIFImage Image;
  EXPECT_EQ(CountChanges(Image, [&] { Image.Assign(&Bitmap); }), 1);
  ASSERT_EQ(Image.FrameCount(), 1);
  TGIFFrame& Frame = *Image.FrameAt(0);
  EXPECT_EQ(Image.CurrentIndex(), 0);
  EXPECT_EQ(Image.FormatVersion(), fv87a);
  EXPECT_EQ(Image.LogicalWidth(), 3);
  EXPECT_EQ(Image.LogicalHeight(), 2);
  ASSERT_NE(Frame.CachedBitmap(), nullptr);
  EXPECT_TRUE(Frame.CachedBitmap()->SharesImageWith(Bitmap));
  EXPECT_EQ(Frame.SharedItem()->CodeStream, nullptr);
  EXPECT_EQ(Frame.TransparentKey(), clNone);

  // An empty bitmap is the same as nothing.
  TBitmap Empty;
  Image.FrameAt(0)->Assign(&Empty);
  EXPECT_EQ(Frame.CachedBitmap(), nullptr);
  EXPECT_TRUE(Image.Empty());
}

TEST(GifAssign, TransparencyTravelsBetweenBitmapsAndFrames) {
  for (const bool Keyed : {true, false}) {
    SCOPED_TRACE(Keyed ? "keyed" : "opaque");
    TBitmap Source;
    Paint(Source, {"RW", "KR"});
    if (Keyed) {
      Source.SetTransparentColor(clRed);
      Source.SetTransparent(true);
    }
    TGIFImage Image;
    Image.Assign(&Source);
    EXPECT_EQ(Image.FrameAt(0)->TransparentKey(), Keyed ? clRed : clNone);

    TBitmap Back;
    Back.Assign(&Image);
    EXPECT_EQ(Codes(Back), (std::vector<std::string>{"RW", "KR"}));
    EXPECT_EQ(Back.Transparent(), Keyed);
    if (Keyed) {
      EXPECT_EQ(Back.TransparentColor(), clRed);
    }
  }

  // An empty picture empties the bitmap.
  TBitmap Target;
  Paint(Target, {"R"});
  TGIFImage Empty;
  Target.Assign(&Empty);
  EXPECT_TRUE(Target.Empty());
}

TEST(GifAssign, IconIsDrawnOnFuchsia) {
  TBitmap Colour, Mask;
  Paint(Colour, {"RGB", "BKW"});
  Paint(Mask, {"KWK", "WKK"}); // white: see-through
  TIcon Icon;
  Icon.SetImage(Colour, Mask);

  TGIFImage Image;
  Image.AppendFrame(&Icon);
  TGIFFrame& Frame = *Image.FrameAt(0);
  ASSERT_NE(Frame.CachedBitmap(), nullptr);
  EXPECT_EQ(Codes(*Frame.CachedBitmap()), (std::vector<std::string>{"RMB", "MKW"}));
  EXPECT_EQ(Frame.TransparentKey(), clFuchsia);
  EXPECT_EQ(Image.LogicalWidth(), 3);
}

TEST(GifAssign, UnsupportedClassesRaiseTheConversionError) {
  TGIFImage Image;
  Load(Image, TwoFrames());
  TIcon Icon;
  TStringList List;
  EXPECT_EQ(ErrorText([&] { Image.Assign(&Icon); }), "Cannot assign a TIcon to a TGIFImage");
  EXPECT_EQ(ErrorText([&] { List.Assign(&Image); }), "Cannot assign a TGIFImage to a TStringList");
  EXPECT_EQ(ErrorText([&] { List.Assign(Image.FrameAt(0)); }),
            "Cannot assign a TGIFFrame to a TStringList");
  EXPECT_EQ(ErrorText([&] { Image.FrameAt(0)->Assign(&List); }),
            "Cannot assign a TStringList to a TGIFFrame");
}

} // namespace
} // namespace rx::test
