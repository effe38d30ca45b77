// The animation control's frame composition: the disposal methods when stepping
// and when rebuilding, where a rebuild starts, the background and see-through
// colours, and how the composed image is placed and drawn into the control.
#include "display/AnimatorFixtures.h"
#include "drawing/VCLUtils.h"

#include <gtest/gtest.h>

using namespace rx;
using namespace rx::test;

namespace {

using Rows = std::vector<std::string>;

class CompositionTest : public HeadlessTest {
protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    Control.reset(new TRxGIFAnimator(nullptr));
  }
  void TearDown() override {
    Control.reset();
    HeadlessTest::TearDown();
  }
  Rows Compose(int N) {
    TColor TC = clNone;
    return BitmapLetters(*Control->ComposeFrame(N, TC));
  }
  // Marks a pixel of the cached image that the next frame does not draw: it
  // survives a step and is gone after a rebuild.
  void Mark(int X, int Y) {
    Control->ComposedBitmap()->Canvas()->SetPixels(X, Y, LetterColor('M'));
  }

  ComponentPtr<TRxGIFAnimator> Control;
};

// ---------------------------------------------------------------- disposal methods

class DisposalTest : public CompositionTest, public ::testing::WithParamInterface<DisposalCase> {};

// Frame 2 composed after frames 0 and 1, once by stepping 0, 1, 2 (with a mark
// on the image of frame 1 at the last pixel, which frame 2 leaves alone) and
// once by rebuilding straight away. The backdrop Y is the background: the
// picture is transparent, its current frame opaque.
TEST_P(DisposalTest, EveryDisposalMethodWhenSteppingAndWhenRebuilding) {
  const DisposalCase& Case = GetParam();
  const Animation Fixture = DisposalAnimation(Case);
  LoadAnimation(*Control->Image(), Fixture);
  EXPECT_EQ(Compose(0), Rows{"RRRR"});
  Compose(1);
  Mark(3, 0);
  EXPECT_EQ(Compose(2), Rows{Case.Stepped});

  LoadAnimation(*Control->Image(), Fixture); // drops the cache
  EXPECT_EQ(Compose(2), Rows{Case.Rebuilt});
}

INSTANTIATE_TEST_SUITE_P(Cases, DisposalTest, ::testing::ValuesIn(DisposalCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------- starting frame

struct StartCase {
  const char* Name;
  std::vector<FixtureFrame> Frames;
  const char* Rebuilt; // frame 3
  bool SecondDecoded;  // frame 1 lies before the start when it stays undecoded
};

class StartingFrameTest : public CompositionTest,
                          public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartingFrameTest, ARebuildStartsAfterWhatNothingEarlierShowsThrough) {
  const StartCase& Case = GetParam();
  LoadAnimation(*Control->Image(), {3, 1, Case.Frames, 'W'});
  EXPECT_EQ(Compose(3), Rows{Case.Rebuilt});
  EXPECT_EQ(Control->Image()->FrameAt(1)->CachedBitmap() != nullptr, Case.SecondDecoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartingFrameTest,
    ::testing::Values(
        StartCase{"NearestOpaqueFullScreenFrame",
                  {{0, 0, {"RRR"}}, {0, 0, {"G"}}, {0, 0, {"BBB"}}, {1, 0, {"Y"}, 1, 'K'}},
                  "BYB",
                  false},
        StartCase{"FullScreenFrameClearedToBackground",
                  {{0, 0, {"RRR"}}, {0, 0, {"G"}}, {0, 0, {"KBK"}, 2, 'K'}, {2, 0, {"Y"}}},
                  "WWY",
                  false},
        // A frame of the screen's size placed off the corner leaves a column
        // of the earlier frames in view.
        StartCase{"FullSizeFrameOffTheCorner",
                  {{0, 0, {"RRR"}}, {0, 0, {"G"}}, {1, 0, {"BBB"}}, {2, 0, {"Y"}, 1, 'K'}},
                  "GBY",
                  true},
        // Restored to what was before it: the earlier frames show again.
        StartCase{"OpaqueFullScreenFrameRestoredToPrevious",
                  {{0, 0, {"RRR"}}, {0, 0, {"G"}}, {0, 0, {"BBB"}, 3}, {2, 0, {"Y"}, 1, 'K'}},
                  "GRY",
                  true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------- table depths

// Frame 1 keys K over frame 0's R, with a local table of Size entries (K, G,
// then the other letters): decoded at 1, 4 or 8 bits a pixel. At 8 bits the
// see-through runs of eight are passed over whole, aligned and not.
class DepthTest : public CompositionTest, public ::testing::WithParamInterface<int> {};

TEST_P(DepthTest, SeeThroughRunsAndOpaquePixelsAtEveryTableDepth) {
  const int Size = GetParam();
  std::vector<Rgb> Table = {{0, 0, 0}, {0, 255, 0}};
  for (const Rgb& Letter : LetterTable)
    if (static_cast<int>(Table.size()) < Size) Table.push_back(Letter);
  Table.resize(static_cast<std::size_t>(Size), Rgb{128, 128, 128});
  const Rows Frame = {"KKKKKKKGKKKKKKKKGGGG", "GKKKKKKKKKKKKKKKKKGK"};
  std::vector<int> Indices;
  for (const std::string& Row : Frame)
    for (char Letter : Row)
      Indices.push_back(Letter == 'G' ? 1 : 0);
  const int CodeSize = Size == 256 ? 8 : Size == 8 ? 3 : 2;
  GifBuilder Gif;
  Gif.Screen(20, 2, LetterTable, LetterIndex('W'));
  Gif.GraphicControl(1 << 2, 0, 0);
  Gif.Frame(20, 2, 3, std::vector<int>(40, LetterIndex('R')));
  Gif.GraphicControl((1 << 2) | 1, 0, 0);
  Gif.Frame(20, 2, CodeSize, Indices, Table);
  Gif.Trailer();
  TMemoryStream Stream;
  Gif.WriteTo(Stream);
  Control->Image()->LoadFromStream(Stream);

  const Rows Expected = {"RRRRRRRGRRRRRRRRGGGG", "GRRRRRRRRRRRRRRRRRGR"};
  Compose(0);
  EXPECT_EQ(Compose(1), Expected) << "stepped";
  EXPECT_EQ(Compose(0), (Rows{std::string(20, 'R'), std::string(20, 'R')})) << "the wrap";
  EXPECT_EQ(Compose(1), Expected) << "stepped again";
  Stream.SetPosition(0);
  Control->Image()->LoadFromStream(Stream); // drops the cache
  EXPECT_EQ(Compose(1), Expected) << "rebuilt";
}

INSTANTIATE_TEST_SUITE_P(Tables, DepthTest, ::testing::Values(2, 8, 256),
                         [](const auto& Info) { return "Entries" + std::to_string(Info.param); });

// ---------------------------------------------------------------- when the cache is reused

// The same frame again is the cached image as it stands.
TEST_F(CompositionTest, JumpsAndWrapsRebuildRepeatsReuse) {
  LoadAnimation(*Control->Image(), {3, 1, {{0, 0, {"RR"}}, {1, 0, {"G"}}, {2, 0, {"B"}}}, 'W'});
  Compose(0);
  Mark(0, 0);
  EXPECT_EQ(Compose(2), Rows{"RGB"}) << "a jump";
  EXPECT_EQ(Compose(0), Rows{"RRW"}) << "the wrap";
  Compose(1);
  Compose(2);
  Mark(1, 0);
  EXPECT_EQ(Compose(2), Rows{"RMB"}) << "the same frame again";
  EXPECT_EQ(Compose(99), Rows{"RMB"}) << "beyond the last frame";
  EXPECT_EQ(Control->ComposedIndex(), 2);

  Control->SetImage(nullptr); // a change of the picture drops the cache
  EXPECT_EQ(Control->ComposedBitmap(), nullptr);
  EXPECT_EQ(Control->ComposedIndex(), -1);
  EXPECT_EQ(Control->ComposedTransparentColor(), clNone);
}

// ---------------------------------------------------------------- colours

struct ColourCase {
  const char* Name;
  Animation Fixture;
  bool Transparent;  // the control's property
  const char* Image; // frame 0 composed
  TColor SeeThrough; // the colour ComposeFrame gives back
  bool KeyedBitmap;  // the composed bitmap carries it as its transparent colour
};

class ColourTest : public CompositionTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTest, BackgroundAndSeeThroughColoursComeFromTheCurrentFrame) {
  const ColourCase& Case = GetParam();
  Control->SetTransparent(Case.Transparent);
  LoadAnimation(*Control->Image(), Case.Fixture);
  TColor TC = clNone;
  TBitmap& B = *Control->ComposeFrame(0, TC);
  EXPECT_EQ(BitmapLetters(B), Rows{Case.Image});
  EXPECT_EQ(TC, Case.SeeThrough);
  EXPECT_EQ(Control->ComposedTransparentColor(), Case.SeeThrough);
  EXPECT_EQ(B.Transparent(), Case.KeyedBitmap);
  if (Case.KeyedBitmap) {
    EXPECT_EQ(B.TransparentColor(), static_cast<TColor>(PaletteRelativeColor(Case.SeeThrough)));
  }
}

const std::vector<FixtureFrame> OpaqueFirst = {{0, 0, {"RR"}}, {0, 0, {"G"}, 1, 'K'}};
// Both frames see-through where they show C, so that no frame paints C.
const std::vector<FixtureFrame> KeyedFrames = {{0, 0, {"RC"}, 1, 'C'}, {0, 0, {"G"}, 1, 'C'}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ColourTest,
    ::testing::Values(
        ColourCase{
            "KeyedCurrentFrame", {3, 1, KeyedFrames, 'Y'}, true, "RCC", LetterColor('C'), true},
        ColourCase{"KeyedCurrentFrameControlOpaque",
                   {3, 1, KeyedFrames, 'Y'},
                   false,
                   "RCC",
                   LetterColor('C'),
                   false},
        // Frame 1 may paint C opaque: the nearest colour that no
        // frame paints stands for see-through pixels instead.
        ColourCase{"KeyColourPaintedByAnotherFrame",
                   {3, 1, {{0, 0, {"RC"}, 1, 'C'}, {0, 0, {"G"}}}, 'Y'},
                   true,
                   "R??",
                   static_cast<TColor>(RGB(0, 255, 254)),
                   true},
        ColourCase{"TransparentPictureOpaqueCurrentFrame",
                   {3, 1, OpaqueFirst, 'Y'},
                   true,
                   "RRY",
                   clNone,
                   false},
        ColourCase{"TransparentPictureWithoutBackdrop",
                   {3, 1, OpaqueFirst, 'Y', false},
                   true,
                   "RRW",
                   clNone,
                   false},
        ColourCase{"OpaquePicture",
                   {3, 1, {{0, 0, {"RR"}}, {0, 0, {"G"}}}, 'Y'},
                   true,
                   "RRW",
                   clNone,
                   false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A picture made from bitmaps: the colours its frames' pixels paint are taken
// as well; pixels of a frame's own key are not painted.
TEST_F(CompositionTest, SeeThroughColourOfAPictureMadeFromBitmaps) {
  // The bitmap is G but for its top row; tall enough to be read in parts.
  const auto Add = [&](const std::string& TopRow, int Height, TColor Key) {
    TBitmap Bitmap;
    Bitmap.Canvas()->Brush().Color = LetterColor('G');
    Bitmap.SetWidth(static_cast<int>(TopRow.size()));
    Bitmap.SetHeight(Height);
    for (int X = 0; X < Bitmap.Width(); ++X)
      Bitmap.Canvas()->SetPixels(X, 0, LetterColor(TopRow[static_cast<std::size_t>(X)]));
    if (Key != clNone) {
      Bitmap.SetTransparentColor(Key);
      Bitmap.SetTransparent(true);
    }
    Control->Image()->AppendFrame(&Bitmap);
  };
  const auto SeeThrough = [&] {
    Control->Image()->SetCurrentIndex(0);
    TColor TC = clNone;
    Control->ComposeFrame(0, TC);
    return TC;
  };
  Add("RC", 1, LetterColor('C'));
  Add("CR", 1, LetterColor('C'));
  EXPECT_EQ(SeeThrough(), LetterColor('C'));
  Add("GC", 200, clNone);
  EXPECT_EQ(SeeThrough(), static_cast<TColor>(RGB(0, 255, 254)));
}

// ---------------------------------------------------------------- painting into the control

class RenderTest : public CompositionTest {
protected:
  void SetUp() override {
    CompositionTest::SetUp();
    Form = ShownForm(8, 4, LetterColor('B'));
    Control->SetAutoSize(false);
    Control->SetParent(Form.get());
  }
  void TearDown() override {
    Control.reset();
    Form.reset();
    CompositionTest::TearDown();
  }
  Rows Shown(int Width, int Height) {
    Application->ProcessMessages();
    return SurfaceLetters(Form->Handle(), Bounds(1, 1, Width, Height));
  }

  ComponentPtr<TForm> Form;
};

struct PlacementCase {
  const char* Name;
  int Width, Height;
  bool Stretch, Center;
  Rows Expected;
  bool Proportional = false;
  int Zoom = 1;
};

class PlacementTest : public RenderTest, public ::testing::WithParamInterface<PlacementCase> {};

// An opaque picture over the control's own colour (its parent's, B).
TEST_P(PlacementTest, TheImageIsStretchedFittedZoomedCentredOrPlacedTopLeft) {
  const PlacementCase& Case = GetParam();
  LoadAnimation(*Control->Image(), {4, 1, {{0, 0, {"RGYW"}}, {0, 0, {"M"}}}, 'W'});
  Control->SetBounds(1, 1, Case.Width, Case.Height);
  Control->SetStretch(Case.Stretch);
  Control->SetCenter(Case.Center);
  Control->SetProportional(Case.Proportional);
  Control->SetZoom(Case.Zoom);
  EXPECT_EQ(Shown(Case.Width, Case.Height), Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementTest,
    ::testing::Values(
        PlacementCase{"TopLeft", 6, 2, false, false, {"RGYWBB", "BBBBBB"}},
        PlacementCase{"Stretched", 2, 2, true, false, {"RY", "RY"}},
        PlacementCase{"StretchWinsOverCenter", 2, 2, true, true, {"RY", "RY"}},
        PlacementCase{"Centred", 6, 3, false, true, {"BBBBBB", "BRGYWB", "BBBBBB"}},
        // (1 - 4) / 2 = -1: halved toward zero, not rounded down.
        PlacementCase{"CentredInALessWideArea", 1, 1, false, true, {"G"}},
        // The width limits: 6 x 1.5, rounded down, in the middle.
        PlacementCase{"FittedByWidth", 6, 3, true, false, {"BBBBBB", "RRGYYW", "BBBBBB"}, true},
        PlacementCase{"FittedByHeight", 6, 1, true, false, {"BRGYWB"}, true},
        // 2 x 0.5 keeps a row.
        PlacementCase{"FittedToLessThanARow", 2, 2, true, false, {"RY", "BB"}, true},
        PlacementCase{"Zoomed", 7, 3, false, false, {"RRGGYYW", "RRGGYYW", "BBBBBBB"}, false, 2},
        PlacementCase{"ZoomIgnoredWhenStretched", 2, 2, true, false, {"RY", "RY"}, false, 3},
        PlacementCase{
            "ZoomedAndCentred", 6, 3, false, true, {"RGGYYW", "RGGYYW", "BBBBBB"}, false, 2}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(RenderTest, SeeThroughPixelsShowTheParentUnlessTheControlIsOpaque) {
  // Frame 0 keys C: the background is C, see-through when Transparent is set.
  const Animation Fixture{3, 1, KeyedFrames, 'Y'};
  Control->SetBounds(1, 1, 3, 1);
  LoadAnimation(*Control->Image(), Fixture);
  EXPECT_EQ(Shown(3, 1), Rows{"RBB"});

  Control->SetTransparent(false);
  LoadAnimation(*Control->Image(), Fixture);
  EXPECT_EQ(Shown(3, 1), Rows{"RCC"});
}

// Pixels that the file makes opaque stay opaque, whatever their colour: the
// transparent entry's twin in the same table, and the key's colour painted by
// another frame.
TEST_F(RenderTest, OpaquePixelsOfTheKeyColourStayOpaque) {
  struct Case {
    const char* Name;
    GifBuilder Gif;
    int Frame;
    Rows Expected;
  };
  const Case Cases[] = {
      {"TwinEntry",
       std::move(GifBuilder()
                     .Screen(3, 1, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 0}})
                     .GraphicControl(1, 0, 3)
                     .Frame(3, 1, 2, {3, 0, 1})
                     .Trailer()),
       0,
       {"BKR"}},
      {"AnotherFrame",
       AnimationGif({3, 1, {{0, 0, {"RC"}, 1, 'C'}, {2, 0, {"C"}}}, 'Y'}),
       1,
       {"RBC"}},
  };
  Control->SetBounds(1, 1, 3, 1);
  for (const Case& C : Cases) {
    TMemoryStream Stream;
    C.Gif.WriteTo(Stream);
    Control->Image()->LoadFromStream(Stream);
    Shown(3, 1);
    Control->SetFrameIndex(C.Frame);
    EXPECT_EQ(Shown(3, 1), C.Expected) << C.Name;
  }
}

// An opaque image of a see-through picture spares the paint what lies beneath
// it, and only there: a part of the control beside the centred image still
// shows the parent as it is now.
TEST_F(RenderTest, APaintBesideAnOpaqueImageShowsTheParent) {
  // Frame 0 keys nothing, so its image is opaque; frame 1 makes the picture see-through.
  LoadAnimation(*Control->Image(), {4, 1, {{0, 0, {"RGYW"}}, {1, 0, {"MK"}, 1, 'K'}}, 'W'});
  Control->SetBounds(1, 1, 6, 3);
  Control->SetCenter(true);
  ASSERT_EQ(Shown(6, 3), (Rows{"BBBBBB", "BRGYWB", "BBBBBB"}));
  Form->SetColor(LetterColor('C'));
  // Within the image as placed top-left, beside it as centred; then across its edge.
  for (const TRect& Area : {Bounds(0, 0, 3, 1), Bounds(0, 1, 2, 1), Bounds(2, 1, 2, 1)})
    Control->PaintImmediately(&Area);
  EXPECT_EQ(SurfaceLetters(Form->Handle(), Bounds(1, 1, 6, 3)),
            (Rows{"CCCBBB", "CRGYWB", "BBBBBB"}));
}

// Shrunk by Stretch, a see-through picture keeps its colours as an opaque one does.
TEST_F(RenderTest, AKeyedPictureShrinksWithItsColours) {
  Control->SetBounds(1, 1, 2, 1);
  Control->SetStretch(true);
  LoadAnimation(*Control->Image(), {4, 1, {{0, 0, {"RCWC"}, 1, 'C'}}, 'Y'});
  EXPECT_EQ(Shown(2, 1), Rows{"RW"});
}

// A tick shows only what the step changed: the frame's rectangle and the one
// its predecessor restores, placed as the image is (the whole control when
// stretched), and the window then holds what a full paint shows.
struct TickCase {
  const char* Name;
  int Width, Height;
  bool Stretch, Center, Keyed;
  std::vector<TRect> Presented; // in the form, by the ticks to frames 1, 2 and 3
};

class TickTest : public RenderTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(TickTest, ATickPresentsTheChangedRectangle) {
  const TickCase& Case = GetParam();
  // Frame 0 keys K when Keyed: its K pixel shows the form (B) then.
  LoadAnimation(*Control->Image(), {4,
                                    2,
                                    {{0, 0, {"RRRK", "RRRR"}, 1, Case.Keyed ? 'K' : '\0'},
                                     {2, 1, {"G"}},
                                     {0, 0, {"YK"}, 3, 'K'},
                                     {3, 0, {"M"}}},
                                    'W'});
  Control->SetBounds(1, 1, Case.Width, Case.Height);
  Control->SetStretch(Case.Stretch);
  Control->SetCenter(Case.Center);
  const HWND Window = Form->Handle();
  Shown(Case.Width, Case.Height);
  for (int Tick = 0; Tick < 3; ++Tick) {
    SCOPED_TRACE(Tick);
    const std::size_t Before = Backend->Window(Window)->Presented.size();
    Control->TimerTick(nullptr);
    const Rows Stepped = Shown(Case.Width, Case.Height);
    const std::vector<TRect>& Presented = Backend->Window(Window)->Presented;
    ASSERT_EQ(Presented.size(), Before + 1);
    EXPECT_EQ(Presented.back(), Case.Presented[static_cast<std::size_t>(Tick)]);
    Control->Invalidate();
    EXPECT_EQ(Shown(Case.Width, Case.Height), Stepped);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickTest,
    ::testing::Values(
        TickCase{"TopLeft", 4, 2, false, false, false, {{3, 2, 4, 3}, {1, 1, 3, 2}, {1, 1, 5, 2}}},
        TickCase{"Keyed", 4, 2, false, false, true, {{3, 2, 4, 3}, {1, 1, 3, 2}, {1, 1, 5, 2}}},
        TickCase{"Centred", 6, 4, false, true, false, {{4, 3, 5, 4}, {2, 2, 4, 3}, {2, 2, 6, 3}}},
        TickCase{
            "Stretched", 2, 2, true, false, false, {{1, 1, 3, 3}, {1, 1, 3, 3}, {1, 1, 3, 3}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A tick's frame goes under what lies above the control: a graphic control
// after it among the parent's children, and a windowed child.
TEST_F(RenderTest, ATickLeavesTheControlsAboveThePictureOnTop) {
  LoadAnimation(*Control->Image(),
                {4, 2, {{0, 0, {"RRRR", "RRRR"}}, {0, 0, {"GGGG", "GGGG"}}}, 'W'});
  Control->SetBounds(1, 1, 4, 2);
  ComponentPtr<TRxGIFAnimator> Above(new TRxGIFAnimator(nullptr));
  Above->SetAutoSize(false);
  LoadAnimation(*Above->Image(), {1, 1, {{0, 0, {"M"}}}, 'W'});
  Above->SetBounds(2, 1, 1, 1);
  Above->SetParent(Form.get());
  ComponentPtr<TWinControl> Window(new TWinControl(nullptr));
  Window->SetColor(LetterColor('Y'));
  Window->SetBounds(4, 2, 1, 1);
  Window->SetParent(Form.get());
  EXPECT_EQ(Shown(4, 2), (Rows{"RMRR", "RRRY"}));
  Control->TimerTick(nullptr);
  EXPECT_EQ(Shown(4, 2), (Rows{"GMGG", "GGGY"}));
}

// A derived control that paints over its picture has its paint run for every
// tick's frame.
TEST_F(RenderTest, ATickPaintsADerivedControlThroughItsOwnPaint) {
  class TMarked : public TRxGIFAnimator {
  public:
    TMarked() : TRxGIFAnimator(nullptr) {}

  protected:
    void RenderImage() override {
      TRxGIFAnimator::RenderImage();
      Canvas()->SetPixels(0, 0, LetterColor('M'));
    }
  };
  ComponentPtr<TMarked> Marked(new TMarked);
  Marked->SetAutoSize(false);
  Marked->SetParent(Form.get());
  LoadAnimation(*Marked->Image(), {2, 1, {{0, 0, {"RR"}}, {0, 0, {"GG"}}}, 'W'});
  Marked->SetBounds(1, 1, 2, 1);
  EXPECT_EQ(Shown(2, 1), Rows{"MR"});
  Marked->TimerTick(nullptr);
  EXPECT_EQ(Shown(2, 1), Rows{"MG"});
}

// A repaint of the frame shown takes the cached image as it is.
TEST_F(RenderTest, ARepaintDoesNotComposeAgain) {
  Control->SetBounds(1, 1, 2, 1);
  LoadAnimation(*Control->Image(), {2, 1, {{0, 0, {"RG"}}, {1, 0, {"Y"}}}, 'W'});
  EXPECT_EQ(Shown(2, 1), Rows{"RG"});
  Mark(0, 0);
  Control->Invalidate();
  EXPECT_EQ(Shown(2, 1), Rows{"MG"});
}

TEST_F(RenderTest, AnEmptyPictureShowsTheParent) {
  Control->SetBounds(1, 1, 3, 1);
  Control->SetColor(LetterColor('R'));
  EXPECT_EQ(Shown(3, 1), Rows{"BBB"});
}

} // namespace
