// TThread: start, co-operative suspension, termination, freeing and priority.
#include "platform/ui/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <semaphore>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rx;
using namespace std::chrono_literals;

namespace {

// A thread running a given body.
class TBody : public TThread {
public:
  explicit TBody(std::function<void(TBody&)> Body, bool CreateSuspended = true)
      : TThread(CreateSuspended), FBody(std::move(Body)) {}
  ~TBody() override { EndThread(); }
  using TThread::SetReturnValue;
  using TThread::Terminated;

protected:
  void Execute() override { FBody(*this); }

private:
  std::function<void(TBody&)> FBody;
};

// How long a test gives a thread that must not move: a correct thread never
// moves, so the time only limits how long a broken one is watched.
constexpr auto StillFor = 100ms;

TEST(Threads, ASuspendedThreadStartsAtResumeOnItsOwnThread) {
  DWORD RanOn = 0;
  TThread* Current = nullptr;
  TBody Thread([&](TBody& Self) {
    RanOn = GetCurrentThreadId();
    Current = TThread::CurrentThread();
    Self.SetReturnValue(42);
  });
  EXPECT_TRUE(Thread.Suspended());
  EXPECT_EQ(Thread.ThreadID(), 0u); // no system thread yet
  Thread.Resume();
  EXPECT_EQ(Thread.WaitFor(), 42);
  EXPECT_EQ(RanOn, Thread.ThreadID());
  EXPECT_NE(RanOn, MainThreadID());
  EXPECT_EQ(Current, &Thread);
  EXPECT_EQ(TThread::CurrentThread(), nullptr);
}

// The numbers are kept once asked; a forked child has its own, on its one thread.
TEST(Threads, AForkedChildHasItsOwnThreadAndProcessNumbers) {
  const DWORD Parent = MainThreadID();
  EXPECT_EQ(GetCurrentThreadId(), Parent); // the test runs on the main thread
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    const auto Own = static_cast<DWORD>(getpid());
    _exit(MainThreadID() == Own && GetCurrentThreadId() == Own ? 0 : 1);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  EXPECT_EQ(MainThreadID(), Parent);
}

TEST(Threads, AThreadCreatedRunningStartsAfterConstruction) {
  std::atomic<bool> Ran{false};
  TBody Thread([&](TBody&) { Ran = true; }, false);
  EXPECT_FALSE(Thread.Suspended());
  Thread.AfterConstruction();
  Thread.WaitFor();
  EXPECT_TRUE(Ran);
}

TEST(Threads, SuspensionParksTheThreadAtItsNextWaitUntilResumed) {
  std::binary_semaphore Gate(0), Done(0);
  TBody Thread([&](TBody&) {
    Gate.acquire();
    SleepEx(1, false);
    Done.release();
  });
  Thread.Resume();
  Thread.Suspend(); // asked while the thread is not waiting: it runs on to its wait
  EXPECT_TRUE(Thread.Suspended());
  Gate.release();
  EXPECT_FALSE(Done.try_acquire_for(StillFor));
  Thread.Suspend();
  Thread.Resume();
  EXPECT_FALSE(Done.try_acquire_for(StillFor)); // suspensions stack up
  Thread.Resume();
  Done.acquire();
  Thread.WaitFor();
}

TEST(Threads, TerminateEndsAWaitButNotASuspension) {
  std::binary_semaphore Gate(0), Done(0);
  TBody Thread([&](TBody& Self) {
    Gate.acquire();
    SleepEx(INFINITE, false);
    EXPECT_TRUE(Self.Terminated());
    Done.release();
  });
  Thread.Resume();
  Thread.Suspend();
  Gate.release();
  Thread.Terminate();
  EXPECT_FALSE(Done.try_acquire_for(StillFor));
  Thread.Resume();
  Done.acquire();
  Thread.WaitFor();
}

TEST(Threads, DestroyingARunningThreadEndsItFirst) {
  std::atomic<int> Loops{0};
  std::binary_semaphore Started(0);
  auto* Thread = new TBody([&](TBody& Self) {
    // Announced from inside the loop, so that the thread is surely running it.
    while (!Self.Terminated()) {
      if (++Loops == 1) Started.release();
      SleepEx(INFINITE, false);
    }
  });
  Thread->Resume();
  Started.acquire();
  Thread->Suspend();
  delete Thread; // terminates, resumes and waits
  EXPECT_EQ(Loops, 1);
}

TEST(Threads, AThreadThatFreesItselfGoesWhenExecuteReturns) {
  static std::binary_semaphore Freed(0);
  struct TFreeing : TThread {
    TFreeing() : TThread(true) { SetFreeOnTerminate(true); }
    ~TFreeing() override { Freed.release(); }
    void Execute() override {}
  };
  (new TFreeing)->Resume();
  Freed.acquire();
}

TEST(Threads, AnExceptionEscapingExecuteEndsTheThreadAndIsKept) {
  TBody Thread([](TBody&) { throw std::runtime_error("lost"); });
  Thread.Resume();
  Thread.WaitFor();
  ASSERT_TRUE(Thread.FatalException());
  EXPECT_THROW(std::rethrow_exception(Thread.FatalException()), std::runtime_error);
}

TEST(Threads, PriorityReachesTheSystemThread) {
  std::binary_semaphore Started(0), Release(0);
  TBody Thread([&](TBody&) {
    Started.release();
    Release.acquire();
  });
  Thread.SetPriority(tpLower);
  Thread.Resume();
  Started.acquire();
  EXPECT_EQ(Thread.Priority(), tpLower);
  // tpLower is the system's priority -1, a nice value of 1.
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(Thread.ThreadID())), 1);
  Thread.SetPriority(tpLowest);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(Thread.ThreadID())), 2);
  Release.release();
  Thread.WaitFor();
}

} // namespace
