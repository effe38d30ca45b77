// TRxTimer in its threaded and non-threaded modes: what each setter
// reconfigures, which thread ticks, how failures are reported, and how the
// timer ends while its thread is busy.
#include "display/RxTimer.h"
#include "support/Headless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>

using namespace rx;
using namespace std::chrono_literals;

namespace {

// Long enough for any tick to come; a correct timer never makes a test wait it.
constexpr auto TickLimit = 20s;
// How long a test watches for a tick that must not come.
constexpr auto NoTickFor = 100ms;

// Counts ticks and remembers the thread of the last one.
struct TTicks {
  std::atomic<int> Count{0};
  std::atomic<DWORD> Thread{0};
  std::counting_semaphore<> Arrived{0};
  std::function<void(TRxTimer&)> During;

  TNotifyEvent Handler() {
    return [this](TObject* Sender) {
      Thread = GetCurrentThreadId();
      ++Count;
      if (During) During(*static_cast<TRxTimer*>(Sender));
      Arrived.release();
    };
  }
  bool Wait() { return Arrived.try_acquire_for(TickLimit); }
};

class TimerTest : public test::HeadlessTest {
protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    Timer.reset(new TRxTimer(nullptr));
  }
  void TearDown() override {
    Timer.reset();
    HeadlessTest::TearDown();
  }
  TTimerThread& Worker() { return *Timer->WorkerThread(); }

  ComponentPtr<TRxTimer> Timer;
  TTicks Ticks;
};

TEST_F(TimerTest, ANewTimerHasItsDefaultsAndAThreadThatNeverRan) {
  EXPECT_TRUE(Timer->Enabled());
  EXPECT_EQ(Timer->Interval(), 1000u);
  EXPECT_TRUE(Timer->SyncEvent());
  EXPECT_TRUE(Timer->Threaded());
  EXPECT_EQ(Timer->ThreadPriority(), tpNormal);
  EXPECT_FALSE(Timer->OnTimer());
  EXPECT_EQ(Timer->WindowHandle(), 0u);
  EXPECT_TRUE(Worker().Suspended());
  EXPECT_EQ(Worker().ThreadID(), 0u); // no system thread at all
  EXPECT_EQ(Worker().WaitInterval(), 1000u);
  EXPECT_EQ(Worker().OwnerTimer(), Timer.get());
  Timer.reset(); // resumed only to end
}

TEST_F(TimerTest, SynchronisedTicksRunOnTheInterfaceThreadAndDirectOnesOnTheWorker) {
  Timer->SetInterval(1);
  Timer->SetOnTimer(Ticks.Handler());
  EXPECT_FALSE(Worker().Suspended());
  EXPECT_EQ(Worker().WaitInterval(), 1u);
  ASSERT_TRUE(test::PumpUntil([&] { return Ticks.Count >= 3; }));
  EXPECT_EQ(Ticks.Thread, MainThreadID());

  Timer->SetSyncEvent(false); // from the next tick on, without a restart
  ASSERT_TRUE(test::PumpUntil([&] { return Ticks.Thread == Worker().ThreadID(); }));
  EXPECT_NE(Ticks.Thread, MainThreadID());
  Timer->SetSyncEvent(true);
  ASSERT_TRUE(test::PumpUntil([&] { return Ticks.Thread == MainThreadID(); }));
}

struct StopCase {
  const char* Name;
  std::function<void(TRxTimer&)> Stop;
  std::function<void(TRxTimer&, const TNotifyEvent&)> Restart;
};

class TimerStopTest : public TimerTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(TimerStopTest, StoppingSuspendsTheThreadAndRestartingResumesIt) {
  Timer->SetInterval(1);
  Timer->SetSyncEvent(false);
  const TNotifyEvent Handler = Ticks.Handler();
  Timer->SetOnTimer(Handler);
  ASSERT_TRUE(Ticks.Wait());
  GetParam().Stop(*Timer);
  EXPECT_TRUE(Worker().Suspended());
  GetParam().Restart(*Timer, Handler);
  EXPECT_FALSE(Worker().Suspended());
  const int Before = Ticks.Count;
  ASSERT_TRUE(test::PumpUntil([&] { return Ticks.Count > Before + 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerStopTest,
    ::testing::Values(StopCase{"Disabled", [](TRxTimer& T) { T.SetEnabled(false); },
                               [](TRxTimer& T, auto&) { T.SetEnabled(true); }},
                      StopCase{"IntervalZero", [](TRxTimer& T) { T.SetInterval(0); },
                               [](TRxTimer& T, auto&) { T.SetInterval(1); }},
                      StopCase{"HandlerCleared", [](TRxTimer& T) { T.SetOnTimer(nullptr); },
                               [](TRxTimer& T, auto& Handler) { T.SetOnTimer(Handler); }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TimerTest, ReplacingTheHandlerRestartsNothingAndPriorityWaitsForThreadedMode) {
  Timer->SetInterval(1000000);
  Timer->SetOnTimer([](TObject*) {});
  // A restart would set the timer's priority on the thread again.
  Worker().SetPriority(tpLower);
  Timer->SetOnTimer([](TObject*) {});
  EXPECT_EQ(Worker().Priority(), tpLower);
  Timer->SetInterval(999999);
  EXPECT_EQ(Worker().Priority(), tpNormal);

  Timer->SetThreaded(false);
  Timer->SetThreadPriority(tpLowest); // stored only
  EXPECT_EQ(Worker().Priority(), tpNormal);
  Timer->SetThreaded(true);
  EXPECT_EQ(Worker().Priority(), tpLowest);
}

TEST_F(TimerTest, WithoutThreadsTicksComeFromASystemTimerOfAHiddenWindow) {
  Timer->SetOnTimer(Ticks.Handler());
  Timer->SetInterval(10);
  Timer->SetThreaded(false);
  EXPECT_TRUE(Worker().Suspended()); // kept for later use
  const HWND Window = Timer->WindowHandle();
  ASSERT_NE(Window, 0u);
  EXPECT_EQ(SystemTimerInterval(Window, 1), 10u);
  ASSERT_TRUE(test::PumpUntil([&] { return Ticks.Count >= 2; }));
  EXPECT_EQ(Ticks.Thread, MainThreadID());

  Timer->SetEnabled(false);
  EXPECT_EQ(SystemTimerInterval(Window, 1), 0u);
  Timer->SetEnabled(true);
  Timer->SetInterval(0); // the window stays, without a timer
  EXPECT_EQ(Timer->WindowHandle(), Window);
  EXPECT_EQ(SystemTimerInterval(Window, 1), 0u);

  Timer->SetInterval(10);
  Timer->SetThreaded(true);
  EXPECT_EQ(Timer->WindowHandle(), 0u);
  EXPECT_FALSE(IsWindow(Window));
  EXPECT_FALSE(Worker().Suspended());
}

TEST_F(TimerTest, WithoutAFreeSystemTimerTheSetterRaisesAfterStoringItsValue) {
  const HWND Hog = AllocateHWnd([](TMessage&) {});
  for (UINT_PTR Id = 1; SetTimer(Hog, Id, 100000, nullptr) != 0; ++Id) {
  }
  Timer->SetOnTimer([](TObject*) {});
  try {
    Timer->SetThreaded(false);
    FAIL() << "no exception";
  } catch (const EOutOfResources& E) {
    EXPECT_EQ(E.Message(), "Not enough timers available");
  }
  EXPECT_FALSE(Timer->Threaded());
  EXPECT_NE(Timer->WindowHandle(), 0u);
  EXPECT_TRUE(Worker().Suspended());
  DeallocateHWnd(Hog);
}

TEST_F(TimerTest, FailingTicksAreReportedAndTickingGoesOn) {
  std::atomic<int> Reports{0};
  std::atomic<TObject*> Sender{nullptr};
  std::string Message; // read only while the interface thread reports
  Application->OnException = [&](TObject* S, const Exception& E) {
    Sender = S;
    Message = E.Message();
    ++Reports;
  };
  Ticks.During = [](TRxTimer&) { throw EInvalidGraphic("tick failed"); };
  Timer->SetInterval(1);
  Timer->SetOnTimer(Ticks.Handler());

  // Synchronised: reported on the interface thread, for the timer.
  ASSERT_TRUE(test::PumpUntil([&] { return Reports >= 2; }));
  EXPECT_EQ(Sender, Timer.get());
  EXPECT_EQ(Message, "tick failed");

  // Direct: reported on the worker thread, for the thread.
  Timer->SetEnabled(false);
  Timer->WaitForTick();
  Timer->SetSyncEvent(false);
  Reports = 0;
  Timer->SetEnabled(true);
  ASSERT_TRUE(test::PumpUntil([&] { return Reports >= 2; }));
  EXPECT_EQ(Sender, static_cast<TObject*>(Timer->WorkerThread()));

  // Without threads: reported by the message loop's handling, for the timer.
  Timer->SetThreaded(false);
  Timer->WaitForTick();
  Timer->SetInterval(10);
  Reports = 0;
  ASSERT_TRUE(test::PumpUntil([&] { return Reports >= 2; }));
  EXPECT_EQ(Sender, Timer.get());
}

// A tick that throws something of no exception class is reported as unknown,
// and ticking goes on, whichever thread ran it.
TEST_F(TimerTest, TicksThatThrowAnythingAreReportedAndTickingGoesOn) {
  std::atomic<int> Reports{0};
  std::atomic<TObject*> Sender{nullptr};
  std::string Message; // read only after the reports counted
  Application->OnException = [&](TObject* S, const Exception& E) {
    Sender = S;
    Message = E.Message();
    ++Reports;
  };
  Ticks.During = [](TRxTimer&) { throw 42; };
  Timer->SetInterval(1);
  for (const bool Sync : {false, true}) {
    SCOPED_TRACE(Sync ? "synchronised" : "direct");
    Timer->SetEnabled(false);
    Timer->WaitForTick();
    Timer->SetSyncEvent(Sync);
    Reports = 0;
    Timer->SetOnTimer(Ticks.Handler());
    Timer->SetEnabled(true);
    ASSERT_TRUE(test::PumpUntil([&] { return Reports >= 2; }));
    Timer->SetEnabled(false);
    Timer->WaitForTick();
    EXPECT_EQ(Message, "Unknown exception");
    EXPECT_EQ(Sender, Sync ? static_cast<TObject*>(Timer.get())
                           : static_cast<TObject*>(Timer->WorkerThread()));
  }
}

TEST_F(TimerTest, ADirectTickThatAbortsIsNotReported) {
  Application->OnException = [](TObject*, const Exception&) { ADD_FAILURE() << "reported"; };
  Ticks.During = [](TRxTimer&) { throw EAbort(); };
  Timer->SetInterval(1);
  Timer->SetSyncEvent(false);
  Timer->SetOnTimer(Ticks.Handler());
  ASSERT_TRUE(test::PumpUntil([&] { return Ticks.Count >= 3; }));
  Timer->SetEnabled(false);
}

TEST_F(TimerTest, ATickMayReconfigureItsOwnTimerWithoutStoppingTheThread) {
  Ticks.During = [&](TRxTimer& T) {
    if (Ticks.Count == 1) T.SetInterval(2);
    if (Ticks.Count == 3) T.SetEnabled(false);
  };
  Timer->SetInterval(1);
  Timer->SetSyncEvent(false);
  Timer->SetOnTimer(Ticks.Handler());
  for (int I = 0; I < 3; ++I)
    ASSERT_TRUE(Ticks.Wait());
  EXPECT_EQ(Worker().WaitInterval(), 2u);
  // Disabled by its own tick: the thread parks at its next wait.
  EXPECT_FALSE(Ticks.Arrived.try_acquire_for(NoTickFor));
  EXPECT_TRUE(Worker().Suspended());
  Ticks.During = nullptr;
  Timer->SetEnabled(true);
  EXPECT_TRUE(Ticks.Wait());
}

TEST_F(TimerTest, ANewIntervalWaitsForTheWaitUnderWayToEnd) {
  Timer->SetInterval(100);
  Timer->SetSyncEvent(false);
  Timer->SetOnTimer(Ticks.Handler());
  ASSERT_TRUE(test::PumpUntil([&] { return Worker().Waiting(); }, TickLimit));
  Timer->SetInterval(3600000); // an hour: only the first wait's end can tick
  EXPECT_TRUE(Ticks.Wait());
  EXPECT_EQ(Worker().WaitInterval(), 3600000u);
}

// The interval changes again at once after the start, before the new thread
// has had time to begin its first wait: that wait keeps the length asked for
// at the start.
struct FirstWaitCase {
  const char* Name;
  std::uint32_t AtStart, RightAfter;
  bool Ticks; // whether the first wait ends within the tick limit
  friend void PrintTo(const FirstWaitCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class TimerFirstWaitTest : public TimerTest, public ::testing::WithParamInterface<FirstWaitCase> {};

TEST_P(TimerFirstWaitTest, TheFirstWaitTakesTheIntervalOfTheStart) {
  Timer->SetInterval(GetParam().AtStart);
  Timer->SetSyncEvent(false);
  Timer->SetOnTimer(Ticks.Handler()); // starts the thread
  Timer->SetInterval(GetParam().RightAfter);
  if (GetParam().Ticks) {
    EXPECT_TRUE(Ticks.Wait());
  } else {
    EXPECT_FALSE(Ticks.Arrived.try_acquire_for(NoTickFor));
    EXPECT_TRUE(Worker().Waiting());
  }
  EXPECT_EQ(Worker().WaitInterval(), GetParam().RightAfter); // for the waits after it
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerFirstWaitTest,
                         ::testing::Values(FirstWaitCase{"LongThenShort", 3600000, 1, false},
                                           FirstWaitCase{"ShortThenLong", 1, 3600000, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TimerTest, NoTicksWhileTheApplicationIsTerminating) {
  Application->Terminate();
  Timer->SetInterval(1);
  Timer->SetSyncEvent(false);
  Timer->SetOnTimer(Ticks.Handler());
  EXPECT_FALSE(Ticks.Arrived.try_acquire_for(NoTickFor));
  Timer.reset(); // destroying the timer ends the thread
}

TEST_F(TimerTest, ASynchronisedTickThatWaitsNeverReachesTheDestroyedTimer) {
  Timer->SetInterval(1);
  Timer->SetOnTimer(Ticks.Handler());
  ASSERT_TRUE(test::WaitUntilQueued()); // the tick's call waits in the queue
  Timer.reset();
  Application->ProcessMessages();
  EXPECT_EQ(Ticks.Count, 0);
}

TEST_F(TimerTest, ATimerMayBeFreedFromItsOwnSynchronisedTick) {
  TRxTimer* Own = Timer.release();
  Own->SetInterval(1);
  Own->SetOnTimer([&](TObject*) {
    if (!Own) return;
    Free(Own);
    Own = nullptr;
  });
  ASSERT_TRUE(test::PumpUntil([&] { return Own == nullptr; }));
}

TEST_F(TimerTest, WaitForTickReleasesACallTheTickHandsOver) {
  std::atomic<bool> Ran{false}, Aborted{false};
  Ticks.During = [&](TRxTimer& T) {
    try {
      T.CallSynchronized([&] { Ran = true; });
    } catch (const EAbort&) {
      Aborted = true;
      throw;
    }
  };
  Timer->SetInterval(1);
  Timer->SetSyncEvent(false);
  Timer->SetOnTimer(Ticks.Handler());
  ASSERT_TRUE(test::WaitUntilQueued()); // the tick waits for the interface thread
  Timer->WaitForTick();
  EXPECT_FALSE(Ran);
  EXPECT_TRUE(Aborted);
  EXPECT_TRUE(Backend->MessageBoxes().empty()); // an abort is not reported
  // Handing over works again for the next tick.
  ASSERT_TRUE(test::PumpUntil([&] { return Ran.load(); }));
  Timer->SetEnabled(false);
  Timer->WaitForTick();
}

} // namespace
