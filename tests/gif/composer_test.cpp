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

class ComposerDisposalTest : public ::testing::TestWithParam<DisposalCase> {};

// Frame 2 composed after frames 0 and 1, once by stepping 0, 1, 2 (with a mark
// M on the kept image of frame 1 where frame 2 does not draw: it survives a
// step only) and once by rebuilding after a Reset. The backdrop Y is the
// background: the picture is transparent, its current frame opaque.
TEST_P(ComposerDisposalTest, SteppedAndRebuiltImages) {
  const DisposalCase& Case = GetParam();
  TGIFImage Image;
  LoadAnimation(Image, DisposalAnimation(Case));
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

INSTANTIATE_TEST_SUITE_P(Cases, ComposerDisposalTest, ::testing::ValuesIn(DisposalCases),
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

  // An index beyond the last frame is the last frame: the kept image again,
  // its pixels untouched, its mark as a rebuild would set it now.
  Composer.SetMarkTransparent(false);
  First->Canvas()->SetPixels(1, 0, LetterColor('M'));
  TC = clNone;
  EXPECT_EQ(Composer.Compose(7, TC), First);
  EXPECT_EQ(Composer.Index(), 1);
  EXPECT_EQ(TC, LetterColor('K'));
  EXPECT_FALSE(First->Transparent());
  EXPECT_EQ(BitmapLetters(*First), Rows{"GM"});
}

// Without a see-through colour TC comes back clNone whatever the caller left
// in it, and the image is not keyed with that leftover.
TEST(Composer, OpaquePictureGivesNoSeeThroughColour) {
  TGIFImage Image;
  LoadAnimation(Image, {2, 1, {{0, 0, {"KR"}}, {0, 0, {"G"}}}});
  TGIFComposer Composer(Image);
  for (const int N : {0, 1, 1, 0}) { // rebuild, step, reuse, rebuild
    SCOPED_TRACE(N);
    TColor TC = LetterColor('R');
    TBitmap& B = *Composer.Compose(N, TC);
    EXPECT_EQ(TC, clNone);
    EXPECT_EQ(Composer.TransparentColor(), clNone);
    EXPECT_FALSE(B.Transparent());
  }
}

// Playback steps frame by frame through every disposal method, with and
// without see-through pixels: each stepped image equals the image rebuilt
// from scratch, and the step changes nothing outside the area ChangeOf gave.
TEST(Composer, EveryStepEqualsARebuildAndStaysInsideItsChange) {
  struct Case {
    const char* Name;
    Animation Fixture;
  };
  const Case Cases[] = {
      {"OpaqueFirstFrame",
       {4,
        3,
        {{0, 0, {"RRRR", "RRRR", "RRRR"}},
         {1, 0, {"GK", "GG"}, 3, 'K'},
         {2, 1, {"BB", "KB"}, 2, 'K'},
         {0, 1, {"YY"}, 0},
         {1, 1, {"MKM", "KMK"}, 3, 'K'},
         {0, 0, {"C"}, 3},
         {3, 0, {"W", "K", "W"}, 1, 'K'},
         {0, 2, {"GGGG"}, 2}},
        'Y'}},
      // The current frame keys K: the background is see-through.
      {"KeyedFirstFrame",
       {3,
        2,
        {{0, 0, {"RKR", "KRK"}, 2, 'K'},
         {1, 0, {"GG"}, 3},
         {0, 1, {"BKB"}, 3, 'K'},
         {2, 0, {"Y", "Y"}, 2},
         {0, 0, {"MM", "MM"}, 1, 'K'}},
        'W'}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TGIFImage Image;
    LoadAnimation(Image, C.Fixture);
    TGIFComposer Stepping(Image);
    Rows Before;
    TBitmap* Kept = nullptr;
    for (int N = 0; N < Image.FrameCount(); ++N) {
      SCOPED_TRACE(N);
      const TRect Change = Stepping.ChangeOf(N);
      const Rows Stepped = Compose(Stepping, N);
      TGIFComposer Fresh(Image);
      EXPECT_EQ(Stepped, Compose(Fresh, N));
      if (N > 0) {
        EXPECT_EQ(Stepping.Bitmap(), Kept) << "rebuilt";
        for (int Y = 0; Y < Image.LogicalHeight(); ++Y) {
          for (int X = 0; X < Image.LogicalWidth(); ++X) {
            const bool Inside =
                X >= Change.Left && X < Change.Right && Y >= Change.Top && Y < Change.Bottom;
            if (!Inside) {
              EXPECT_EQ(Stepped[Y][X], Before[Y][X]) << X << "," << Y;
            }
          }
        }
      }
      Before = Stepped;
      Kept = Stepping.Bitmap();
    }
  }
}

// Composing the frame the kept image holds changes nothing; a step changes the
// frame's rectangle and the one its predecessor's disposal restores.
TEST(Composer, TheChangeOfAStep) {
  TGIFImage Image;
  LoadAnimation(Image, {5,
                        3,
                        {{0, 0, {"RRRRR", "RRRRR", "RRRRR"}},
                         {3, 1, {"GG", "GG"}, 2},
                         {0, 0, {"B"}, 3},
                         {1, 2, {"Y"}},
                         {4, 0, {"M"}}},
                        'W'});
  TGIFComposer Composer(Image);
  EXPECT_EQ(Composer.ChangeOf(0), Rect(0, 0, 5, 3));
  Compose(Composer, 0);
  EXPECT_EQ(Composer.ChangeOf(0), TRect{});
  EXPECT_EQ(Composer.ChangeOf(1), Rect(3, 1, 5, 3));
  EXPECT_EQ(Composer.ChangeOf(2), Rect(0, 0, 5, 3)) << "not the next frame";
  Compose(Composer, 1);
  EXPECT_EQ(Composer.ChangeOf(2), Rect(0, 0, 5, 3)) << "restored to background";
  Compose(Composer, 2);
  EXPECT_EQ(Composer.ChangeOf(3), Rect(0, 0, 2, 3)) << "restored to previous";
  Compose(Composer, 3);
  EXPECT_EQ(Composer.ChangeOf(4), Rect(4, 0, 5, 1));
  EXPECT_EQ(Composer.ChangeOf(0), Rect(0, 0, 5, 3)) << "the wrap";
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
