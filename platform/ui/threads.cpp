// TThread with co-operative suspension, the thread identity and SleepEx.
#include "platform/ui/Threads.h"
#include "platform/ui/Messages.h"
#include "platform/ui/ui_internal.h"

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rx {

namespace {
thread_local TThread* CurrentTThread = nullptr;

// Both numbers are asked several times a paint; each asking is a system call,
// so they are kept. A forked child (only the forking thread goes along) has
// numbers of its own: it forgets the kept ones.
thread_local DWORD KeptThreadId = 0;
std::atomic<DWORD> KeptProcessId{0};

void ForgetIds() {
  KeptThreadId = 0;
  KeptProcessId = 0;
}

void ForgetIdsOnFork() {
  static const bool Registered = pthread_atfork(nullptr, nullptr, ForgetIds) == 0;
  (void)Registered;
}
} // namespace

DWORD GetCurrentThreadId() {
  if (KeptThreadId == 0) {
    ForgetIdsOnFork();
    KeptThreadId = static_cast<DWORD>(syscall(SYS_gettid));
  }
  return KeptThreadId;
}

// The main thread's number is the process's own on this system.
DWORD MainThreadID() {
  DWORD Id = KeptProcessId.load(std::memory_order_relaxed);
  if (Id == 0) {
    ForgetIdsOnFork();
    Id = static_cast<DWORD>(getpid());
    KeptProcessId.store(Id, std::memory_order_relaxed);
  }
  return Id;
}

TThread* TThread::CurrentThread() {
  return CurrentTThread;
}

TThread::TThread(bool CreateSuspended) : FSuspendCount(CreateSuspended ? 1 : 0) {}

TThread::~TThread() {
  EndThread();
  if (FThread.joinable()) {
    if (CurrentTThread == this)
      FThread.detach();
    else
      FThread.join();
  }
}

void TThread::EndThread() {
  {
    std::lock_guard Guard(FLock);
    if (CurrentTThread == this || !FStarted || FFinished.load()) return;
  }
  Terminate();
  while (Suspended())
    Resume();
  WaitFor();
}

void TThread::AfterConstruction() {
  std::lock_guard Guard(FLock);
  if (!FStarted && FSuspendCount == 0) StartLocked();
}

// The new thread starts by taking FLock, so it sees FThread assigned.
void TThread::StartLocked() {
  FStarted = true;
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  {
    std::lock_guard Guard(FLock);
    CurrentTThread = this;
    FThreadID = GetCurrentThreadId();
  }
  ApplyPriority();
  try {
    Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  bool FreeSelf = false;
  {
    std::lock_guard Guard(FLock);
    FFinished = true;
    FreeSelf = FFreeOnTerminate.load();
    if (FreeSelf) FThread.detach();
    FWake.notify_all();
  }
  ui::Queue().Wake(); // a WaitFor on the interface thread sleeps on the loop's wake-up
  if (FreeSelf) delete this;
}

void TThread::Suspend() {
  std::lock_guard Guard(FLock);
  ++FSuspendCount;
}

void TThread::Resume() {
  std::lock_guard Guard(FLock);
  if (FSuspendCount == 0 || --FSuspendCount > 0) return;
  if (!FStarted)
    StartLocked();
  else
    FWake.notify_all();
}

bool TThread::Suspended() const {
  std::lock_guard Guard(FLock);
  return FSuspendCount > 0;
}

bool TThread::Started() const {
  std::lock_guard Guard(FLock);
  return FStarted;
}

void TThread::Terminate() {
  // Under the lock: a thread that frees itself may end as soon as it sees the
  // flag, and it takes this lock before it goes.
  std::lock_guard Guard(FLock);
  FTerminated = true;
  FWake.notify_all();
}

int TThread::WaitFor() {
  {
    std::unique_lock Guard(FLock);
    if (!FStarted) return FReturnValue;
    // Other threads' calls are not served while nothing requires it: the
    // waiter may be in the middle of tearing something down.
    if (!ui::IsInterfaceThread() || FSynchronizeRefused.load())
      FWake.wait(Guard, [&] { return FFinished.load(); });
  }
  while (!FFinished.load()) {
    CheckSynchronize();
    if (!FFinished.load()) WaitMessageTimeout(INFINITE);
  }
  if (FThread.joinable() && CurrentTThread != this) FThread.join();
  return FReturnValue;
}

void TThread::SetPriority(TThreadPriority Value) {
  FPriority = Value;
  if (FThreadID.load() != 0 && !FFinished.load()) ApplyPriority();
}

void TThread::ApplyPriority() {
  static constexpr int SystemPriority[] = {-15, -2, -1, 0, 1, 2, 15};
  const DWORD Id = FThreadID.load();
  if (Id == 0) return;
  // A failure (raising without the privilege) keeps the system's priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(Id), -SystemPriority[FPriority.load()]);
}

void TThread::Synchronize(TThread* Thread, const std::function<void()>& Method) {
  if (ui::IsInterfaceThread()) {
    Method();
    return;
  }
  ui::Queue().Synchronize(Thread, Method);
}

void TThread::SetSynchronizeRefused(bool Value) {
  FSynchronizeRefused = Value;
  if (Value) ui::Queue().CancelCalls(this);
}

bool TThread::Waiting() const {
  std::lock_guard Guard(FLock);
  return FWaiting;
}

DWORD TThread::Wait(DWORD Milliseconds) {
  std::unique_lock Guard(FLock);
  FWaiting = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{FWaiting}; // runs while Guard still holds the lock
  // Parks at the start of the wait while suspended; the wait then runs in full.
  FWake.wait(Guard, [&] { return FSuspendCount == 0; });
  const bool Forever = Milliseconds == INFINITE;
  const auto End =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(Forever ? 0 : Milliseconds);
  for (;;) {
    if (FSuspendCount > 0) {
      // Suspended during the wait: parked, and the wait keeps its end.
      FWake.wait(Guard);
      continue;
    }
    if (FTerminated.load()) return 0;
    if (Forever) {
      FWake.wait(Guard);
    } else {
      if (std::chrono::steady_clock::now() >= End) return 0;
      FWake.wait_until(Guard, End);
    }
  }
}

DWORD SleepEx(DWORD Milliseconds, bool) {
  if (TThread* Thread = CurrentTThread) return Thread->Wait(Milliseconds);
  if (Milliseconds == INFINITE) {
    for (;;)
      std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
  return 0;
}

} // namespace rx
