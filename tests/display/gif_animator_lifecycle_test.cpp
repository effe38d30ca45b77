// The animation control's properties and lifecycle: defaults, FrameIndex and
// the frame delays, picture changes, the display settings, sizing, and the
// teardown of a playing control.
#include "display/AnimatorFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace rx;
using namespace rx::test;

namespace {

// Counts the events of a control.
struct TEvents {
  int Change = 0, FrameChanged = 0, Start = 0, Stop = 0;
  void Attach(TRxGIFAnimator& Control) {
    Control.SetOnChange([this](TObject*) { ++Change; });
    Control.SetOnFrameChanged([this](TObject*) { ++FrameChanged; });
    Control.SetOnStart([this](TObject*) { ++Start; });
    Control.SetOnStop([this](TObject*) { ++Stop; });
  }
};

// Frames of the given delays (hundredths of a second), each the whole screen.
Animation Delays(const std::vector<int>& Hundredths) {
  Animation Fixture{2, 1, {}, 'W'};
  for (int Delay : Hundredths)
    Fixture.Frames.push_back({0, 0, {"RG"}, 1, 0, Delay});
  return Fixture;
}

class LifecycleTest : public HeadlessTest {
protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    Form = ShownForm(20, 20);
    Control.reset(new TRxGIFAnimator(nullptr));
    Control->SetParent(Form.get());
    Events.Attach(*Control);
  }
  void TearDown() override {
    Control.reset();
    Form.reset();
    HeadlessTest::TearDown();
  }
  bool Pending() {
    TRect R;
    return GetUpdateRect(Form->Handle(), R);
  }

  ComponentPtr<TForm> Form;
  ComponentPtr<TRxGIFAnimator> Control;
  TEvents Events;
};

TEST_F(LifecycleTest, ANewControlIsEmptyStillAndSizedLikeItsBase) {
  TRxGIFAnimator Fresh(nullptr);
  EXPECT_EQ(Fresh.Width(), 105);
  EXPECT_EQ(Fresh.Height(), 105);
  EXPECT_TRUE(Fresh.ParentColor());
  EXPECT_FALSE(Fresh.Animate());
  EXPECT_FALSE(Fresh.AsyncDrawing());
  EXPECT_FALSE(Fresh.Center());
  EXPECT_FALSE(Fresh.Stretch());
  EXPECT_TRUE(Fresh.AutoSize());
  EXPECT_TRUE(Fresh.Loop());
  EXPECT_TRUE(Fresh.Transparent());
  EXPECT_EQ(Fresh.FrameIndex(), 0);
  EXPECT_EQ(Fresh.ShownGraphic(), Fresh.Image());
  EXPECT_TRUE(Fresh.Image()->Empty());
  EXPECT_EQ(Fresh.Image()->CurrentIndex(), -1);
  EXPECT_EQ(Fresh.ComposedBitmap(), nullptr);
  EXPECT_EQ(Fresh.ComposedIndex(), -1);
  EXPECT_EQ(Fresh.GetPalette(), 0u);
  const TRxTimer& Timer = *Fresh.AnimationTimer();
  EXPECT_EQ(Timer.Owner(), &Fresh);
  EXPECT_TRUE(Timer.Enabled());
  EXPECT_EQ(Timer.Interval(), 1000u);
  EXPECT_TRUE(Timer.SyncEvent());
  EXPECT_FALSE(Timer.OnTimer());
  EXPECT_TRUE(Timer.WorkerThread()->Suspended());
}

// ---------------------------------------------------------------- FrameIndex and delays

TEST_F(LifecycleTest, FrameIndexTakesOnlyNewIndicesOfExistingFrames) {
  Control->SetFrameIndex(1); // no frames yet
  EXPECT_EQ(Control->FrameIndex(), 0);
  LoadAnimation(*Control->Image(), Delays({10, 20, 30}));
  Application->ProcessMessages();
  for (int Ignored : {0, 3, 52, -1})
    Control->SetFrameIndex(Ignored);
  EXPECT_EQ(Control->FrameIndex(), 0);
  EXPECT_EQ(Events.FrameChanged, 0);
  EXPECT_FALSE(Pending());

  Control->SetFrameIndex(2);
  EXPECT_EQ(Control->FrameIndex(), 2);
  EXPECT_EQ(Events.FrameChanged, 1);
  EXPECT_EQ(Control->AnimationTimer()->Interval(), 300u);
  EXPECT_TRUE(Pending()); // invalidated, not painted
}

struct DelayCase {
  int Hundredths;
  std::uint32_t Limited; // the default rule
  std::uint32_t Browser;
};

class DelayTest : public LifecycleTest, public ::testing::WithParamInterface<DelayCase> {};

// The default rule keeps a delay within 50 .. 10000 ms; the browser rule shows
// 10 ms or less as 100 ms and any other delay as stored; PlaybackSpeed scales
// the result. A change of either reaches the timer at once.
TEST_P(DelayTest, TheTimerWaitsTheFrameDelayUnderItsRule) {
  LoadAnimation(*Control->Image(), Delays({1, GetParam().Hundredths}));
  Control->SetFrameIndex(1);
  EXPECT_EQ(Control->FrameDelayRule(), fdLimited);
  EXPECT_EQ(Control->CurrentFrameInterval(), GetParam().Limited);
  EXPECT_EQ(Control->AnimationTimer()->Interval(), GetParam().Limited);
  Control->SetFrameDelayRule(fdBrowser);
  EXPECT_EQ(Control->CurrentFrameInterval(), GetParam().Browser);
  EXPECT_EQ(Control->AnimationTimer()->Interval(), GetParam().Browser);
  // Four times as fast, and a quarter, the most either way.
  Control->SetPlaybackSpeed(1000);
  EXPECT_EQ(Control->PlaybackSpeed(), 400);
  EXPECT_EQ(Control->AnimationTimer()->Interval(), std::max(GetParam().Browser / 4, 1u));
  Control->SetPlaybackSpeed(10);
  EXPECT_EQ(Control->PlaybackSpeed(), 25);
  EXPECT_EQ(Control->AnimationTimer()->Interval(), GetParam().Browser * 4);
}

INSTANTIATE_TEST_SUITE_P(Cases, DelayTest,
                         ::testing::Values(DelayCase{0, 50, 100}, DelayCase{1, 50, 100},
                                           DelayCase{2, 50, 20}, DelayCase{4, 50, 40},
                                           DelayCase{5, 50, 50}, DelayCase{7, 70, 70},
                                           DelayCase{1000, 10000, 10000},
                                           DelayCase{1200, 10000, 12000},
                                           // 65535 ms, the most a frame holds
                                           DelayCase{65535, 10000, 65535}));

TEST_F(LifecycleTest, APictureOfOneFrameStopsTheTimer) {
  LoadAnimation(*Control->Image(), Delays({10}));
  EXPECT_EQ(Control->CurrentFrameInterval(), 0u);
  EXPECT_EQ(Control->AnimationTimer()->Interval(), 0u);
}

// ---------------------------------------------------------------- picture changes

TEST_F(LifecycleTest, APictureChangeShowsItsCurrentFrameWithoutAFrameEvent) {
  LoadAnimation(*Control->Image(), Delays({10, 20, 30}));
  Control->SetFrameIndex(2);
  Application->ProcessMessages();
  ASSERT_NE(Control->ComposedBitmap(), nullptr);
  const int FrameEvents = Events.FrameChanged;

  LoadAnimation(*Control->Image(), Delays({7, 20}));
  EXPECT_EQ(Control->FrameIndex(), 0);
  EXPECT_EQ(Control->AnimationTimer()->Interval(), 70u);
  EXPECT_EQ(Control->ComposedBitmap(), nullptr);
  EXPECT_EQ(Events.Change, 2);
  EXPECT_EQ(Events.FrameChanged, FrameEvents);
  EXPECT_TRUE(Pending());

  // Cleared: no current frame, and the timer keeps its interval.
  Control->SetImage(nullptr);
  EXPECT_EQ(Control->FrameIndex(), -1);
  EXPECT_EQ(Control->AnimationTimer()->Interval(), 70u);
  EXPECT_EQ(Events.Change, 3);
}

// Whether the picture is transparent is kept from paint to paint, and asked
// again after every change. The parent (W) shows through see-through pixels and
// beside the picture of a transparent one; beside an opaque one, the control's
// own colour (M) does.
TEST_F(LifecycleTest, APictureChangeAsksAgainWhetherThePictureIsTransparent) {
  Control->SetAutoSize(false);
  Control->SetBounds(1, 1, 3, 1);
  Control->SetColor(LetterColor('M'));
  const auto Shown = [&] {
    Application->ProcessMessages();
    return SurfaceLetters(Form->Handle(), Bounds(1, 1, 3, 1));
  };
  LoadAnimation(*Control->Image(), {2, 1, {{0, 0, {"RG"}}, {0, 0, {"GR"}}}, 'W'});
  EXPECT_EQ(Shown(), std::vector<std::string>{"RGM"});
  LoadAnimation(*Control->Image(), {2, 1, {{0, 0, {"RC"}, 1, 'C'}, {0, 0, {"G"}}}, 'W'});
  EXPECT_EQ(Shown(), std::vector<std::string>{"RWW"});
  Control->Image()->SetTransparent(false);
  EXPECT_EQ(Shown(), std::vector<std::string>{"RMM"});
}

// The handler of a change made through SetImage runs after the control's state
// lock is released, so a tick on another thread is not held up by it.
TEST_F(LifecycleTest, SetImageNotifiesAfterReleasingTheStateLock) {
  LoadAnimation(*Control->Image(), Delays({10, 20}));
  std::thread Other;
  bool Free = false;
  Control->SetOnChange([&](TObject*) {
    std::promise<void> Locked;
    auto Done = Locked.get_future();
    Other = std::thread([&, Signal = std::move(Locked)]() mutable {
      Control->LockState();
      Control->UnlockState();
      Signal.set_value();
    });
    Free = Done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  });
  Control->SetImage(nullptr);
  Other.join();
  EXPECT_TRUE(Free);
}

// ---------------------------------------------------------------- display settings

struct SettingCase {
  const char* Name;
  std::function<void(TRxGIFAnimator&)> Change;
};

class SettingTest : public LifecycleTest, public ::testing::WithParamInterface<SettingCase> {};

// A picture of one frame plays without ticks, so only the setter paints.
TEST_P(SettingTest, ASettingRepaintsAtOnceOnlyWhilePlaying) {
  Control->SetAutoSize(false);
  Control->SetBounds(0, 0, 6, 2);
  LoadAnimation(*Control->Image(), {2, 1, {{0, 0, {"RG"}}}, 'W'});
  Application->ProcessMessages();
  const auto Shown = [&] { return SurfaceLetters(Form->Handle(), Rect(0, 0, 6, 2)); };
  const auto Before = Shown();

  GetParam().Change(*Control);
  EXPECT_EQ(Shown(), Before);
  EXPECT_TRUE(Pending());
  Application->ProcessMessages();
  const auto After = Shown();
  EXPECT_NE(After, Before);

  GetParam().Change(*Control); // back
  Application->ProcessMessages();
  Control->SetAnimate(true);
  GetParam().Change(*Control);
  EXPECT_EQ(Shown(), After);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingTest,
    ::testing::Values(SettingCase{"Center", [](auto& C) { C.SetCenter(!C.Center()); }},
                      SettingCase{"Stretch", [](auto& C) { C.SetStretch(!C.Stretch()); }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------- sizing

struct AlignCase {
  const char* Name;
  TAlign Align;
  bool Designing;
  TPoint Proposed; // for a proposal of 7 x 9 with a picture of 3 x 2
};

class AutoSizeTest : public LifecycleTest, public ::testing::WithParamInterface<AlignCase> {};

TEST_P(AutoSizeTest, TheProposedSizeTakesThePictureOnTheFreeSides) {
  const AlignCase& Case = GetParam();
  int W = 7, H = 9;
  EXPECT_TRUE(Control->CanAutoSize(W, H));
  EXPECT_EQ((TPoint{W, H}), (TPoint{7, 9})) << "an empty picture proposes nothing";
  Control->SetAlign(Case.Align);
  Control->SetDesigning(Case.Designing);
  LoadAnimation(*Control->Image(), {3, 2, {{0, 0, {"RGB", "RGB"}}}, 'W'});
  W = 7, H = 9;
  EXPECT_TRUE(Control->CanAutoSize(W, H));
  EXPECT_EQ((TPoint{W, H}), Case.Proposed);
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoSizeTest,
                         ::testing::Values(AlignCase{"None", alNone, false, {3, 2}},
                                           AlignCase{"Top", alTop, false, {7, 2}},
                                           AlignCase{"Left", alLeft, false, {3, 9}},
                                           AlignCase{"Client", alClient, false, {7, 9}},
                                           AlignCase{"Designing", alNone, true, {7, 9}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LifecycleTest, AutoSizeFollowsThePictureAlsoAtDesignTimeButNotWhileReading) {
  Control->SetDesigning(true);
  LoadAnimation(*Control->Image(), {3, 2, {{0, 0, {"RGB", "RGB"}}}, 'W'});
  EXPECT_EQ(Control->BoundsRect(), Rect(0, 0, 3, 2));

  Control->BeginLoading();
  LoadAnimation(*Control->Image(), {5, 4, {{0, 0, {"R"}}}, 'W'});
  EXPECT_EQ(Control->BoundsRect(), Rect(0, 0, 3, 2));
  Control->Loaded();

  Control->SetAutoSize(false);
  LoadAnimation(*Control->Image(), {6, 1, {{0, 0, {"R"}}}, 'W'});
  EXPECT_EQ(Control->BoundsRect(), Rect(0, 0, 3, 2));
  Control->SetAutoSize(true);
  EXPECT_EQ(Control->BoundsRect(), Rect(0, 0, 6, 1));
}

// ---------------------------------------------------------------- teardown

TEST_F(LifecycleTest, DestroyingAPlayingControlStopsItWithoutOnStop) {
  LoadAnimation(*Control->Image(), Delays({10}));
  Control->SetAnimate(true);
  EXPECT_EQ(Events.Start, 1);
  TRxTimer& Timer = *Control->AnimationTimer();
  Control->Destroying();
  EXPECT_FALSE(Timer.Enabled());
  EXPECT_FALSE(Timer.OnTimer());
  Control.reset();
  EXPECT_EQ(Events.Stop, 0);
}

} // namespace
