// The interface thread's message loop: posted messages, synchronised calls,
// system timers, the end of the loop and the reporting of exceptions.
#include "support/Headless.h"

#include "platform/ui/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

using namespace rx;
using namespace std::chrono_literals;

namespace {

class LoopTest : public test::HeadlessTest {};

// A hidden window that records the messages it gets.
struct TRecorder {
  // Declared before Window so that the list exists before the window can deliver into it.
  std::vector<TMessage> Messages;
  // The handler holds this recorder's address, so a recorder must stay where it was created for as
  // long as its window lives.
  HWND Window = AllocateHWnd([this](TMessage& M) { Messages.push_back(M); });
  ~TRecorder() { DeallocateHWnd(Window); }
  int Count(UINT Msg) const {
    int N = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& M : Messages)
      N += M.Msg == Msg;
    return N;
  }
};

TEST_F(LoopTest, APostFromAnotherThreadWakesTheBlockedLoop) {
  TRecorder Recorder;
  std::thread Poster([&] { PostMessage(Recorder.Window, WM_USER + 1, 7, -7); });
  // Blocks without a limit: only the post can end the waiting for good.
  while (Recorder.Messages.empty()) {
    // A wake-up need not mean that the message has arrived, so the loop checks the recorder again
    // after each one.
    WaitMessage();
    Application->ProcessMessages();
  }
  Poster.join();
  ASSERT_EQ(Recorder.Messages.size(), 1u);
  EXPECT_EQ(Recorder.Messages[0].WParam, 7u);
  EXPECT_EQ(Recorder.Messages[0].LParam, -7);
}

TEST_F(LoopTest, PostedMessagesAndSynchronisedCallsKeepTheirOrder) {
  TRecorder Recorder;
  std::vector<std::string> Order;
  // Holds the interface thread back until the message is posted, so the message is sure to be
  // queued before the call.
  std::binary_semaphore Posted(0);
  std::thread Worker([&] {
    PostMessage(Recorder.Window, WM_USER, 0, 0);
    Posted.release();
    // Blocks the worker until the interface thread has run the call, so the loop has to be pumped
    // before the join.
    TThread::Synchronize(
        nullptr, [&] { Order.push_back("call on " + std::to_string(Recorder.Messages.size())); });
  });
  Posted.acquire();
  ASSERT_TRUE(test::PumpUntil([&] { return !Order.empty(); }));
  Worker.join();
  // The call saw one recorded message, so the message posted before it was delivered first.
  EXPECT_EQ(Order, std::vector<std::string>{"call on 1"});
}

TEST_F(LoopTest, SynchronizeRunsOnTheInterfaceThreadAndPassesExceptionsBack) {
  DWORD RanOn = 0;
  std::string Caught;
  // Polled by the interface thread while the worker runs, hence atomic. Caught is written by the
  // worker without a lock and is read only after the join.
  std::atomic<bool> Done{false};
  std::thread Worker([&] {
    TThread::Synchronize(nullptr, [&] { RanOn = GetCurrentThreadId(); });
    try {
      // Thrown on the interface thread but caught on the worker with its type intact, as if the
      // call had been made there.
      TThread::Synchronize(nullptr, [] { throw EInvalidGraphic("bad picture"); });
    } catch (const EInvalidGraphic& E) {
      Caught = E.Message();
    }
    Done = true;
  });
  ASSERT_TRUE(test::PumpUntil([&] { return Done.load(); }));
  Worker.join();
  EXPECT_EQ(RanOn, MainThreadID());
  EXPECT_EQ(Caught, "bad picture");
  EXPECT_TRUE(Backend->MessageBoxes().empty()); // handed back, not reported here
}

TEST_F(LoopTest, SynchronizeOnTheInterfaceThreadRunsAtOnce) {
  bool Ran = false;
  // Waiting in the queue would block the very thread that has to serve it, so the call is run
  // directly.
  TThread::Synchronize(nullptr, [&] { Ran = true; });
  EXPECT_TRUE(Ran);
}

TEST_F(LoopTest, TerminateReleasesWaitingCallsAndRefusesNewOnes) {
  std::atomic<int> Aborted{0};
  std::atomic<bool> Ran{false};
  std::binary_semaphore Queued(0);
  std::thread Worker([&] {
    try {
      TThread::Synchronize(nullptr, [&] { Ran = true; });
    } catch (const EAbort&) {
      ++Aborted;
    }
    try {
      TThread::Synchronize(nullptr, [&] { Ran = true; });
    } catch (const EAbort&) {
      ++Aborted;
    }
    Queued.release();
  });
  ASSERT_TRUE(test::WaitUntilQueued()); // the first call waits in the queue
  // Ends the first call while it waits; the second then meets a terminated application. Both get
  // EAbort.
  Application->Terminate();
  // Waits without pumping, so the worker can get here only if both calls return without being
  // served.
  Queued.acquire();
  Worker.join();
  // Gives a call left behind in the queue the chance to run, which the check of Ran below would
  // show.
  Application->ProcessMessages();
  EXPECT_EQ(Aborted, 2);
  EXPECT_FALSE(Ran);
}

// A thread that hands Calls calls to the interface thread.
struct TCaller : TThread {
  // Created suspended, so nothing is called until the test resumes it.
  explicit TCaller(int Count) : TThread(true), Calls(Count) {}
  int Calls;
  std::atomic<int> Ran{0};
  std::atomic<int> Aborted{0};
  // The exception is caught inside the loop, so a refused call does not end the thread. Each call
  // therefore adds to either Ran or Aborted.
  void Execute() override {
    for (int I = 0; I < Calls; ++I) {
      try {
        Synchronize([&] { ++Ran; });
      } catch (const EAbort&) {
        ++Aborted;
      }
    }
  }
};

TEST_F(LoopTest, ARefusedThreadsCallsAreReleasedUnrunWhileOthersAreServed) {
  TCaller Refused(2), Served(1);
  Refused.Resume();
  ASSERT_TRUE(test::WaitUntilQueued()); // its first call waits in the queue
  // Applies to the call already waiting as well as to the next one, which makes the two aborts
  // counted below.
  Refused.SetSynchronizeRefused(true);
  // WaitFor on the interface thread serves calls meanwhile.
  Refused.WaitFor();
  Served.Resume();
  Served.WaitFor();
  EXPECT_EQ(Refused.Ran, 0);
  EXPECT_EQ(Refused.Aborted, 2);
  // The refusal belongs to one thread: another thread's call still runs.
  EXPECT_EQ(Served.Ran, 1);
}

TEST_F(LoopTest, SystemTimersArriveAsTimerMessagesUntilKilled) {
  TRecorder Recorder;
  ASSERT_EQ(SetTimer(Recorder.Window, 5, 1, nullptr), 5u);
  // The interval of 1 asked for is below the minimum and is raised to it.
  EXPECT_EQ(SystemTimerInterval(Recorder.Window, 5), USER_TIMER_MINIMUM);
  ASSERT_TRUE(test::PumpUntil([&] { return Recorder.Count(WM_TIMER) >= 3; }));
  EXPECT_EQ(Recorder.Messages.back().WParam, 5u);
  EXPECT_TRUE(KillTimer(Recorder.Window, 5));
  // A second kill finds no such timer and reports failure.
  EXPECT_FALSE(KillTimer(Recorder.Window, 5));
  EXPECT_EQ(SystemTimerInterval(Recorder.Window, 5), 0u);
  // With no timer left the loop has nothing to wake for.
  WaitMessageTimeout(0); // takes earlier wake-ups
  EXPECT_FALSE(WaitMessageTimeout(30));
}

TEST_F(LoopTest, WaitingWithNothingToDoUsesNoProcessorTime) {
  // Measures the processor time of the calling thread alone, so time spent asleep and the work of
  // other threads do not count.
  auto ThreadTime = [] {
    timespec T{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return std::chrono::seconds(T.tv_sec) + std::chrono::nanoseconds(T.tv_nsec);
  };
  WaitMessageTimeout(0); // takes earlier wake-ups
  const auto Before = ThreadTime();
  EXPECT_FALSE(WaitMessageTimeout(200));
  // Out of 200 ms of waiting, less than 20 ms may be spent running; a busy loop would use far
  // more.
  EXPECT_LT(ThreadTime() - Before, 20ms); // asleep, not spinning
}

TEST_F(LoopTest, SetTimerFailsForUnknownWindowsProceduresAndBeyondTheLimit) {
  TRecorder Recorder;
  EXPECT_EQ(SetTimer(0x7FFFFFFF, 1, 100, nullptr), 0u);
  // Its address merely serves as a procedure that is not null; such timers are refused.
  int Procedure = 0;
  EXPECT_EQ(SetTimer(Recorder.Window, 1, 100, &Procedure), 0u);
  // Uses up the limit with intervals of 100 seconds, long enough that none of them should fire
  // during the test.
  for (UINT_PTR Id = 1; Id <= MaxSystemTimers; ++Id)
    ASSERT_EQ(SetTimer(Recorder.Window, Id, 100000, nullptr), Id);
  EXPECT_EQ(SetTimer(Recorder.Window, MaxSystemTimers + 1, 100, nullptr), 0u);
  // Restarting an existing timer needs no new one.
  EXPECT_EQ(SetTimer(Recorder.Window, 1, 100000, nullptr), 1u);
  DeallocateHWnd(Recorder.Window); // takes its timers along
  TRecorder Other;
  // Works only if the timers of the destroyed window were released, since the limit had been
  // reached.
  EXPECT_EQ(SetTimer(Other.Window, 1, 100000, nullptr), 1u);
}

TEST_F(LoopTest, MessagesToAWindowThatIsGoneAreDropped) {
  // Created with new so that it can be destroyed while its message is still queued.
  auto* Recorder = new TRecorder;
  const HWND Window = Recorder->Window;
  PostMessage(Window, WM_USER, 0, 0);
  delete Recorder;
  EXPECT_FALSE(IsWindow(Window));
  EXPECT_FALSE(PostMessage(Window, WM_USER, 0, 0));
  Application->ProcessMessages(); // nothing reaches the freed recorder
}

TEST_F(LoopTest, RunEndsWhenTheMainFormIsClosed) {
  TForm* Main = nullptr;
  Application->CreateForm(Main);
  ASSERT_EQ(Application->MainForm(), Main);
  // The handle must exist before the other thread starts, as that thread asks the form for it.
  EXPECT_TRUE(Main->HandleAllocated());
  // The message may be posted before Run starts; it then waits in the queue, so the test does not
  // depend on which comes first.
  std::thread Closer([&] { PostMessage(Main->Handle(), WM_CLOSE, 0, 0); });
  Application->Run();
  Closer.join();
  EXPECT_TRUE(Application->Terminated());
  // Closing the main form ended the loop and left the form visible, unlike other forms, which are
  // hidden.
  EXPECT_TRUE(Main->Visible());
  // Clears the main form too, so Main is not used from here on.
  DoneApplication();
  EXPECT_EQ(Application->MainForm(), nullptr);
}

// ---------------------------------------------------------------- exceptions

struct Raising {
  // Becomes part of the test's name, so it must be unique and free of spaces and punctuation.
  const char* Name;
  std::function<void()> Raise;
  std::string Shown; // empty: no message box
};

class LoopExceptionTest : public LoopTest, public ::testing::WithParamInterface<Raising> {};

TEST_P(LoopExceptionTest, AnExceptionInAMessageIsShownTitledWithTheApplication) {
  const auto& Case = GetParam();
  // Raises on whatever message arrives, so every posted message gives one exception.
  const HWND Window = AllocateHWnd([&](TMessage&) { Case.Raise(); });
  Application->SetTitle("Player");
  PostMessage(Window, WM_USER, 0, 0);
  PostMessage(Window, WM_USER, 0, 0);
  Application->ProcessMessages(); // the loop goes on after the first one
  DeallocateHWnd(Window);
  if (Case.Shown.empty()) {
    EXPECT_TRUE(Backend->MessageBoxes().empty());
    return;
  }
  // One box for each message: the first exception did not stop the second message from being
  // delivered.
  ASSERT_EQ(Backend->MessageBoxes().size(), 2u);
  EXPECT_EQ(Backend->MessageBoxes()[0].Text, Case.Shown);
  EXPECT_EQ(Backend->MessageBoxes()[0].Caption, "Player");
  EXPECT_EQ(Backend->MessageBoxes()[0].Flags, MB_OK | MB_ICONSTOP);
}

// The shown text gets a full stop only where it lacks one: "Stream read error" gains it, "Done."
// stays as it is. Standard exceptions are treated alike, and EAbort shows nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopExceptionTest,
    ::testing::Values(Raising{"FullStopAdded", [] { throw EReadError("Stream read error"); },
                              "Stream read error."},
                      Raising{"FullStopKept", [] { throw Exception("Done."); }, "Done."},
                      Raising{"StandardException", [] { throw std::runtime_error("broken"); },
                              "broken."},
                      Raising{"AbortIsSilent", [] { throw EAbort(); }, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LoopTest, OnExceptionTakesTheReportInsteadOfTheMessageBox) {
  std::string Reported;
  TObject* ReportedSender = nullptr;
  Application->OnException = [&](TObject* Sender, const Exception& E) {
    ReportedSender = Sender;
    Reported = E.Message();
  };
  const HWND Window = AllocateHWnd([](TMessage&) { throw EOutOfResources("none left"); });
  PostMessage(Window, WM_USER, 0, 0);
  Application->ProcessMessages();
  DeallocateHWnd(Window);
  // The handler gets the message as it was raised, without the full stop that the message box
  // adds.
  EXPECT_EQ(Reported, "none left");
  EXPECT_EQ(ReportedSender, Application);
  EXPECT_TRUE(Backend->MessageBoxes().empty());
}

TEST_F(LoopTest, AMessageBoxAskedForOnAWorkerIsShownByTheInterfaceThread) {
  // Starts at -1 to mean no answer yet; the pumping below goes on until the worker has stored a
  // real one.
  std::atomic<int> Answer{-1};
  // Set before the worker starts, so that the answer is ready when the box is shown.
  Backend->SetMessageBoxResult(IDCANCEL);
  std::thread Worker([&] { Answer = MessageBox(0, "from a worker", "Title", MB_OKCANCEL); });
  ASSERT_TRUE(test::PumpUntil([&] { return Answer != -1; }));
  Worker.join();
  EXPECT_EQ(Answer, IDCANCEL);
  ASSERT_EQ(Backend->MessageBoxes().size(), 1u);
  EXPECT_EQ(Backend->MessageBoxes()[0].Text, "from a worker");
}

} // namespace
