// Asynchronous drawing under load: three controls tick on their own threads with
// frames of different delays, while the interface thread paints them, changes
// their settings, stops and restarts them, swaps their pictures and switches one
// between the two ways of drawing. Nothing may deadlock, no tick may be lost or
// doubled, and a playback that stops does so on frame 0, on the interface thread.
//
// The run lasts RXGIF_STRESS_SECONDS seconds (3 by default); a watchdog ends the
// process with a message if the run takes far longer, as a deadlock would.
#include "display/AnimatorFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

using namespace rx;
using namespace rx::test;
using namespace std::chrono;

namespace {

int StressSeconds() {
  const char* Text = std::getenv("RXGIF_STRESS_SECONDS");
  const int Value = Text ? std::atoi(Text) : 0;
  return Value > 0 ? Value : 3;
}

// Ends the process when it is not dismissed in time.
class TWatchdog {
public:
  explicit TWatchdog(seconds Limit)
      : FThread([this, Limit] {
          std::unique_lock Guard(FLock);
          if (!FDone.wait_for(Guard, Limit, [this] { return FDismissed; })) {
            std::fprintf(stderr, "stress run still busy after %llds: deadlock\n",
                         static_cast<long long>(Limit.count()));
            std::abort();
          }
        }) {}
  ~TWatchdog() {
    {
      const std::lock_guard Guard(FLock);
      FDismissed = true;
    }
    FDone.notify_all();
    FThread.join();
  }

private:
  std::mutex FLock;
  std::condition_variable FDone;
  bool FDismissed = false;
  std::thread FThread;
};

// Keyed patches with all three disposal methods that matter, so that ticks
// step, rebuild and restore, at delays of 50, 60 and 70 ms.
Animation Mixed() {
  return {6,
          4,
          {{0, 0, {"RRRRRR", "RRRRRR", "RRRRRR", "RRRRRR"}, 1, 0, 5},
           {1, 1, {"GKG", "KGK"}, 1, 'K', 6},
           {2, 0, {"BB", "BB"}, 3, 'K', 7},
           {0, 2, {"YYYY"}, 2, 'K', 5},
           {3, 1, {"MK", "KM"}, 1, 'K', 6}},
          'W'};
}

// A control whose ticks are watched: every announced frame must follow the one
// before, and every paint of the worker thread must show an announced frame.
class TWatchedAnimator : public TRxGIFAnimator {
public:
  TWatchedAnimator(TWinControl* AParent, int Left) : TRxGIFAnimator(nullptr) {
    SetAutoSize(false);
    SetBounds(Left, 0, 30, 20);
    SetParent(AParent);
    SetStretch(true);
    LoadAnimation(*Image(), Mixed());
    SetOnFrameChanged([this](TObject*) { Announced(); });
    SetOnStop([this](TObject*) {
      ++Stops;
      if (FrameIndex() != 0) ++StopsOffZero;
      if (GetCurrentThreadId() != MainThreadID()) ++StopsOffMain;
    });
    SetAsyncDrawing(true);
  }

  // Called on the interface thread whenever it set the frame itself.
  void Resynchronise() {
    const std::lock_guard Guard(FLock);
    FLast = FrameIndex();
  }

  std::atomic<int> Changes{0}, Skips{0}, WorkerPaints{0}, UnannouncedPaints{0};
  int Stops = 0, StopsOffZero = 0, StopsOffMain = 0;

protected:
  void RenderImage() override {
    TRxGIFAnimator::RenderImage();
    if (GetCurrentThreadId() == MainThreadID()) return;
    ++WorkerPaints;
    const std::lock_guard Guard(FLock);
    if (ComposedIndex() != FLast) ++UnannouncedPaints;
  }

private:
  void Announced() {
    const std::lock_guard Guard(FLock);
    const int Count = Image()->FrameCount();
    if (FLast >= 0 && FrameIndex() != (FLast + 1) % Count) ++Skips;
    FLast = FrameIndex();
    ++Changes;
  }

  std::mutex FLock;
  int FLast = 0;
};

class AsyncStressTest : public HeadlessTest {};

TEST_F(AsyncStressTest, PlaybackNeitherBlocksNorStopsNorLosesTicks) {
  const int Seconds = StressSeconds();
  const TWatchdog Watchdog(seconds(Seconds + 60));
  const auto Form = ShownForm(100, 20, LetterColor('C'));
  ComponentPtr<TWatchedAnimator> Looping(new TWatchedAnimator(Form.get(), 0));
  ComponentPtr<TWatchedAnimator> Once(new TWatchedAnimator(Form.get(), 35));
  ComponentPtr<TWatchedAnimator> Toggled(new TWatchedAnimator(Form.get(), 70));
  Once->SetLoop(false);
  for (TWatchedAnimator* C : {Looping.get(), Once.get(), Toggled.get()})
    C->SetAnimate(true);

  std::mt19937 Random(7);
  int Restarts = 0, Toggles = 0;
  const auto End = steady_clock::now() + seconds(Seconds);
  while (steady_clock::now() < End) {
    Application->ProcessMessages();
    Looping->Repaint();
    Looping->Invalidate();
    Once->SetCenter(!Once->Center());
    if (!Once->Animate()) {
      Once->SetAnimate(true); // from frame 0 again
      ++Restarts;
    }
    switch (Random() % 8) {
    case 0: {
      // Stopped, the picture is the interface thread's to change.
      Toggled->SetAnimate(false);
      LoadAnimation(*Toggled->Image(), Mixed());
      Toggled->SetFrameIndex(static_cast<int>(Random() % 5));
      Toggled->Resynchronise();
      Toggled->SetAnimate(true);
      ++Toggles;
      break;
    }
    case 1:
      Toggled->SetAsyncDrawing(!Toggled->AsyncDrawing());
      break;
    case 2:
      Toggled->SetTransparent(!Toggled->Transparent());
      break;
    default:
      break;
    }
    WaitMessageTimeout(static_cast<DWORD>(Random() % 3));
  }

  // Every stop so far was Once's own, on frame 0; the loop restarted all but
  // perhaps the last.
  EXPECT_TRUE(Once->Stops == Restarts || Once->Stops == Restarts + 1) << Once->Stops;
  EXPECT_EQ(Once->StopsOffZero, 0);
  EXPECT_EQ(Once->StopsOffMain, 0);
  EXPECT_GT(Restarts, 0);

  // Each control still plays (the non-looping one may stop again after one).
  // The non-looping one starts over: it may have announced its last frame
  // with its stop still on the way, which would end it before any change.
  Once->SetAnimate(false);
  for (TWatchedAnimator* C : {Looping.get(), Once.get(), Toggled.get()}) {
    if (!C->Animate()) C->SetAnimate(true);
    const int Before = C->Changes;
    EXPECT_TRUE(PumpUntil([&] { return C->Changes > Before; }));
    C->SetAnimate(false);
  }
  const int Seen = Looping->Changes;
  EXPECT_EQ(Looping->Skips, 0);
  EXPECT_EQ(Once->Skips, 0);
  EXPECT_EQ(Looping->UnannouncedPaints, 0);
  EXPECT_EQ(Once->UnannouncedPaints, 0);
  EXPECT_GT(Looping->WorkerPaints, 0);
  EXPECT_GT(Toggles, 0);
  std::printf("%d s: %d ticks of the looping control, %d restarts of the non-looping one, %d "
              "stops and starts of the third\n",
              Seconds, Seen, Restarts, Toggles);
}

// A control destroyed with its form while it ticks on its thread: the
// playback stops before the form's window goes.
TEST_F(AsyncStressTest, AFormGoesWithItsPlayingControls) {
  for (int Round = 0; Round < 5; ++Round) {
    auto Form = ShownForm(40, 20);
    auto* Control = new TRxGIFAnimator(Form.get());
    Control->SetParent(Form.get());
    LoadAnimation(*Control->Image(), Mixed());
    Control->SetAsyncDrawing(true);
    int Changes = 0;
    Control->SetOnFrameChanged([&](TObject*) { ++Changes; });
    Control->SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] { return Changes >= 1 + Round % 3; }));
    Form.reset();
  }
}

} // namespace
