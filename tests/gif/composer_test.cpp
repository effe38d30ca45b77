// The composer on its own, with no backend, form or control: the disposal
// methods when stepping and when rebuilding, the kept image and its
// see-through colour.
#include "gif/RxGIF.h"
#include "support/LetterAnimation.h"

#include <gtest/gtest.h>

namespace rx::test {
namespace {

using Rows = std::vector<std::string>;

Rows Compose(TGIFComposer& Composer, int N) {
  TColor TC = clNone;
  return BitmapLetters(*Composer.Compose(N, TC));
}

struct DisposalCase {
  const char* Name;
  int FirstDisposal;  // frame 0, the whole screen
  int SecondDisposal; // frame 1, a patch
  const char* Stepped;
  const char* Rebuilt;
};

class ComposerDisposalTest : public ::testing::TestWithParam<DisposalCase> {};

// Frame 2 composed after frames 0 and 1, once by stepping 0, 1, 2 (with a mark
// M on the kept image of frame 1 where frame 2 does not draw: it survives a
// step only) and once by rebuilding after a Reset. The backdrop Y is the
// background: the picture is transparent, its current frame opaque.
TEST_P(ComposerDisposalTest, SteppedAndRebuiltImages) {
  const DisposalCase& Case = GetParam();
  TGIFImage Image;
  LoadAnimation(Image, {4,
                        1,
                        {{0, 0, {"RRRR"}, Case.FirstDisposal},
                         {1, 0, {"GG"}, Case.SecondDisposal},
                         {2, 0, {"B"}, 1, 'K'}},
                        'Y'});
  TGIFComposer Composer(Image);
  EXPECT_EQ(Compose(Composer, 0), Rows{"RRRR"});
  Compose(Composer, 1);
  Composer.Bitmap()->Canvas()->SetPixels(3, 0, LetterColor('M'));
  EXPECT_EQ(Compose(Composer, 2), Rows{Case.Stepped});
  EXPECT_EQ(Composer.Index(), 2);

  Composer.Reset();
  EXPECT_EQ(Composer.Bitmap(), nullptr);
  EXPECT_EQ(Compose(Composer, 2), Rows{Case.Rebuilt});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposerDisposalTest,
    ::testing::Values(DisposalCase{"MethodZero", 1, 0, "RGBM", "RGBR"},
                      DisposalCase{"LeaveInPlace", 1, 1, "RGBM", "RGBR"},
                      DisposalCase{"RestoreToBackground", 1, 2, "RYBM", "RYBR"},
                      DisposalCase{"RestoreToPreviousRebuilds", 1, 3, "RRBR", "RRBR"},
                      DisposalCase{"ReservedKeptWhenSteppingSkippedWhenRebuilding", 1, 5, "RGBM",
                                   "RRBR"},
                      DisposalCase{"StartingFrameClearedToBackground", 2, 1, "YGBM", "YGBY"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A picture whose current frame has a see-through colour: the background is
// that colour (black, which no frame paints), the kept image carries it, and a
// rebuilt image is marked see-through with it only while asked to.
TEST(Composer, SeeThroughColourAndItsMark) {
  TGIFImage Image;
  LoadAnimation(Image, {2, 1, {{0, 0, {"KR"}, 1, 'K'}, {0, 0, {"G"}, 1, 'K'}}, 'W'});
  TGIFComposer Composer(Image);
  TColor TC = clNone;
  TBitmap* First = Composer.Compose(0, TC);
  EXPECT_EQ(TC, LetterColor('K'));
  EXPECT_EQ(Composer.TransparentColor(), TC);
  EXPECT_TRUE(First->Transparent());
  EXPECT_TRUE(Composer.PictureTransparent());

  // Stepping keeps the image, its colour and its mark.
  TC = clNone;
  EXPECT_EQ(Composer.Compose(1, TC), First);
  EXPECT_EQ(TC, LetterColor('K'));
  EXPECT_EQ(BitmapLetters(*First), Rows{"GR"});

  // An index beyond the last frame is the last frame, rebuilt here (no step
  // leads from frame 1 to itself), now without the mark.
  Composer.SetMarkTransparent(false);
  TC = clNone;
  TBitmap* Rebuilt = Composer.Compose(7, TC);
  EXPECT_EQ(Composer.Index(), 1);
  EXPECT_EQ(TC, LetterColor('K'));
  EXPECT_FALSE(Rebuilt->Transparent());
  EXPECT_EQ(BitmapLetters(*Rebuilt), Rows{"GR"});
}

TEST(Composer, APictureWithoutFramesRaisesAndKeepsNothing) {
  TGIFImage Image;
  TGIFComposer Composer(Image);
  TColor TC = clNone;
  EXPECT_THROW(Composer.Compose(0, TC), EListError);
  EXPECT_EQ(Composer.Bitmap(), nullptr);
  EXPECT_EQ(Composer.Index(), -1);
}

} // namespace
} // namespace rx::test
