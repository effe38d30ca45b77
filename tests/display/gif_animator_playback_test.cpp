// The animation control's playback: the order of its events, non-looping
// playback, pictures that cannot play, the conditions a tick needs, and the
// state of a control read from a stored form.
#include "display/AnimatorFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

using namespace rx;
using namespace rx::test;
using namespace std::chrono_literals;

namespace {

// What a control did, in order, and on which threads.
struct TPlayLog {
  struct TEntry {
    char What; // 'c' OnFrameChanged, 'p' a paint, 's' OnStop
    int Frame;
    bool OnMain;
  };
  std::mutex Lock;
  std::vector<TEntry> Entries;
  std::atomic<int> Changes{0}, Starts{0}, Stops{0}, Paints{0};

  void Add(char What, int Frame) {
    const std::lock_guard Guard(Lock);
    Entries.push_back({What, Frame, GetCurrentThreadId() == MainThreadID()});
  }
  void Clear() {
    const std::lock_guard Guard(Lock);
    Entries.clear();
    Changes = 0;
  }
  std::vector<TEntry> Copy() {
    const std::lock_guard Guard(Lock);
    return Entries;
  }
  std::vector<int> Frames(char What) {
    std::vector<int> Result;
    for (const TEntry& E : Copy())
      if (E.What == What) Result.push_back(E.Frame);
    return Result;
  }
};

// An animator that logs its events and the frame each paint shows.
class TLoggedAnimator : public TRxGIFAnimator {
public:
  TLoggedAnimator(TComponent* AOwner, TPlayLog& Log) : TRxGIFAnimator(AOwner), FLog(Log) {
    SetOnFrameChanged([this](TObject*) {
      FLog.Add('c', FrameIndex());
      ++FLog.Changes;
    });
    SetOnStart([this](TObject*) { ++FLog.Starts; });
    SetOnStop([this](TObject*) {
      FLog.Add('s', FrameIndex());
      ++FLog.Stops;
    });
  }

protected:
  void RenderImage() override {
    TRxGIFAnimator::RenderImage();
    if (!Image()->Empty()) FLog.Add('p', ComposedIndex());
    ++FLog.Paints;
  }

private:
  TPlayLog& FLog;
};

// Frames of one delay, each a patch of its own colour over frame 0.
Animation Frames(int Count, int Delay = 0) {
  Animation Fixture{3, 2, {{0, 0, {"RRR", "RRR"}, 1, 0, Delay}}, 'W'};
  for (int I = 1; I < Count; ++I)
    Fixture.Frames.push_back({I % 3, 1, {std::string(1, "GBY"[I % 3])}, 1, 'K', Delay});
  return Fixture;
}

class PlaybackTest : public HeadlessTest {
protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    Form = ShownForm(20, 20);
    Control.reset(new TLoggedAnimator(nullptr, Log));
    Control->SetParent(Form.get());
  }
  void TearDown() override {
    Control.reset();
    Form.reset();
    HeadlessTest::TearDown();
  }

  TPlayLog Log;
  ComponentPtr<TForm> Form;
  ComponentPtr<TLoggedAnimator> Control;
};

class ThreadedPlaybackTest : public PlaybackTest, public ::testing::WithParamInterface<bool> {};

// Every frame is announced before any paint shows it, and painted before the
// next one is announced; the events run on the interface thread, the paints of
// the ticks on the worker thread when drawing asynchronously.
TEST_P(ThreadedPlaybackTest, EachFrameIsAnnouncedThenPainted) {
  const bool Async = GetParam();
  LoadAnimation(*Control->Image(), Frames(4));
  Application->ProcessMessages();
  Control->SetAsyncDrawing(Async);
  Control->SetAnimate(true);
  Control->SetAnimate(true);
  EXPECT_EQ(Log.Starts, 1);
  // Paints of the interface thread come between the ticks all the time.
  ASSERT_TRUE(PumpUntil([&] {
    Control->Invalidate();
    return Log.Changes >= 6;
  }));
  Control->SetAnimate(false);
  Control->SetAnimate(false);
  EXPECT_EQ(Log.Stops, 1);

  int Announced = 0, Before = 0;
  bool PaintedSinceAnnounced = true, WorkerPainted = false;
  int Expected = 1;
  for (const auto& E : Log.Copy()) {
    if (E.What == 'c') {
      EXPECT_TRUE(PaintedSinceAnnounced) << "frame " << Announced << " was never painted";
      EXPECT_EQ(E.Frame, Expected);
      EXPECT_TRUE(E.OnMain);
      Expected = (E.Frame + 1) % 4;
      Before = Announced;
      Announced = E.Frame;
      PaintedSinceAnnounced = false;
    } else if (E.What == 'p') {
      // An interface-thread paint may still show the frame before.
      EXPECT_TRUE(E.Frame == Announced || E.Frame == Before) << "painted " << E.Frame;
      PaintedSinceAnnounced = PaintedSinceAnnounced || E.Frame == Announced;
      WorkerPainted = WorkerPainted || !E.OnMain;
    }
  }
  EXPECT_EQ(WorkerPainted, Async);
}

// Playback from frame 1 of three: frames 2 and 0, then it stops, on the
// interface thread also when the worker thread ticks; it starts again.
TEST_P(ThreadedPlaybackTest, WithoutLoopPlaybackStopsOnFrameZero) {
  LoadAnimation(*Control->Image(), Frames(3));
  Control->SetAsyncDrawing(GetParam());
  Control->SetLoop(false);
  Control->SetFrameIndex(1);
  Log.Clear();
  Control->SetAnimate(true);
  ASSERT_TRUE(PumpUntil([&] { return Log.Stops == 1; }));
  EXPECT_FALSE(Control->Animate());
  EXPECT_EQ(Control->FrameIndex(), 0);
  EXPECT_EQ(Log.Frames('c'), (std::vector<int>{2, 0}));
  EXPECT_EQ(Log.Frames('s'), (std::vector<int>{0}));
  for (const auto& E : Log.Copy()) {
    if (E.What == 's') {
      EXPECT_TRUE(E.OnMain);
    }
  }

  // The worker thread was not left stuck in the tick that stopped it.
  Control->SetAnimate(true);
  ASSERT_TRUE(PumpUntil([&] { return Log.Stops == 2; }));
  EXPECT_EQ(Log.Frames('c'), (std::vector<int>{2, 0, 1, 2, 0}));
}

INSTANTIATE_TEST_SUITE_P(Drawing, ThreadedPlaybackTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Async" : "Interface"; });

TEST_F(PlaybackTest, APictureOfOneFrameNeverTicks) {
  LoadAnimation(*Control->Image(), Frames(1));
  Control->SetAnimate(true);
  EXPECT_TRUE(Control->Animate());
  EXPECT_EQ(Log.Starts, 1);
  EXPECT_EQ(Control->AnimationTimer()->Interval(), 0u);
  EXPECT_TRUE(Control->AnimationTimer()->WorkerThread()->Suspended());
  PumpUntil([] { return false; }, 200ms); // time for ticks that must not come
  EXPECT_EQ(Log.Changes, 0);
}

// A playback that stops by itself changes the form's stored state only when
// the form is being designed.
TEST_F(PlaybackTest, StoppingAtDesignTimeTellsTheFormsDesigner) {
  struct TDesigner : TDesignerHook {
    int Modifications = 0;
    void Modified() override { ++Modifications; }
  } Designer;
  Form->SetDesigner(&Designer);
  LoadAnimation(*Control->Image(), Frames(2));
  for (bool Designing : {false, true}) {
    Control->SetDesigning(Designing);
    Control->SetAnimate(true);
    Control->StopPlayback();
    EXPECT_FALSE(Control->Animate());
  }
  EXPECT_EQ(Log.Stops, 2);
  EXPECT_EQ(Designer.Modifications, 1);
  Form->SetDesigner(nullptr);
}

// ---------------------------------------------------------------- what a tick needs

struct TickCase {
  const char* Name;
  std::function<void(TRxGIFAnimator&, TForm&Hidden)> Prevent, Allow;
};

class TickConditionTest : public PlaybackTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(TickConditionTest, ATickDoesNothingUntilTheControlCanShowIt) {
  TForm Hidden(nullptr);
  LoadAnimation(*Control->Image(), Frames(3));
  Control->SetFrameIndex(1);
  Application->ProcessMessages();
  GetParam().Prevent(*Control, Hidden);
  const int Stood = Control->FrameIndex(), Paints = Log.Paints;
  Log.Clear();
  Control->TimerTick(nullptr);
  EXPECT_EQ(Control->FrameIndex(), Stood);
  EXPECT_EQ(Log.Changes, 0);
  EXPECT_EQ(Log.Paints, Paints);

  GetParam().Allow(*Control, Hidden);
  const int From = Control->FrameIndex();
  Log.Clear();
  Control->TimerTick(nullptr);
  EXPECT_EQ(Control->FrameIndex(), (From + 1) % 3); // on from where it stood
  EXPECT_EQ(Log.Changes, 1);
  Control->SetParent(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickConditionTest,
    ::testing::Values(
        TickCase{"Hidden", [](auto& C, auto&) { C.Hide(); }, [](auto& C, auto&) { C.Show(); }},
        TickCase{"PaintedIntoAnotherControl",
                 [](auto& C, auto&) { C.SetControlState(C.ControlState() | csPaintCopy); },
                 [](auto& C, auto&) { C.SetControlState(C.ControlState() & ~csPaintCopy); }},
        TickCase{"WithoutParent", [](auto& C, auto&) { C.SetParent(nullptr); },
                 [](auto& C, auto& F) {
                   C.SetParent(&F);
                   F.HandleNeeded();
                 }},
        TickCase{"ParentWithoutWindow", [](auto& C, auto& F) { C.SetParent(&F); },
                 [](auto&, auto& F) { F.HandleNeeded(); }},
        TickCase{"OneFrame", [](auto& C, auto&) { LoadAnimation(*C.Image(), Frames(1)); },
                 [](auto& C, auto&) {
                   LoadAnimation(*C.Image(), Frames(3));
                   C.SetFrameIndex(1);
                 }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------- a stored form

// As the main window reads its control: bounds, Animate true, FrameIndex 52 and
// the picture's data last, all while the control is loading and reading.
TEST_F(PlaybackTest, AControlReadFromAStoredFormPlaysFromFrameZero) {
  Control.reset();
  Form = ShownForm(560, 520);
  auto* Stored = new TLoggedAnimator(Form.get(), Log); // the form owns it
  int Changes = 0;
  Stored->SetOnChange([&](TObject*) { ++Changes; });
  Stored->BeginLoading();
  Stored->SetParent(Form.get());
  Stored->SetLeft(32);
  Stored->SetTop(0);
  Stored->SetWidth(512);
  Stored->SetHeight(512);
  Stored->SetAnimate(true);
  EXPECT_EQ(Log.Starts, 1);
  EXPECT_FALSE(Stored->AnimationTimer()->WorkerThread()->Suspended());
  Stored->SetFrameIndex(52);
  TMemoryStream Data;
  const GifBuilder Gif = AnimationGif(Frames(4, 4));
  const auto Length = static_cast<std::uint32_t>(Gif.Data().size());
  Data.WriteBuffer(&Length, 4);
  Data.WriteBuffer(Gif.Data().data(), Length);
  Data.SetPosition(0);
  Stored->Image()->ReadData(Data);
  Stored->Loaded();

  EXPECT_TRUE(Stored->Animate());
  EXPECT_EQ(Stored->FrameIndex(), 0);
  EXPECT_EQ(Stored->BoundsRect(), Bounds(32, 0, 512, 512)); // not sized while reading
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Log.Changes, 0);
  EXPECT_EQ(Stored->AnimationTimer()->Interval(), 50u);

  ASSERT_TRUE(PumpUntil([&] { return Log.Changes >= 2; }));
  EXPECT_EQ(Log.Frames('c'), (std::vector<int>{1, 2}));
  // Until the first tick, paints show frame 0.
  const auto Entries = Log.Copy();
  for (const auto& E : Entries) {
    if (E.What == 'c') break;
    EXPECT_EQ(E.Frame, 0);
  }
  // The form goes with its playing control.
}

} // namespace
