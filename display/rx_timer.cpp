// TRxTimer and its worker thread.
#include "display/RxTimer.h"
#include "platform/ui/Forms.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

namespace rx {

namespace timer {

// The worker thread's way to its timer. The timer cuts it when it goes; a tick
// holds it (Busy) while it uses the timer, so cutting can wait for the tick.
struct TTimerLink {
  std::mutex Lock;
  std::condition_variable Idle;
  TRxTimer* Owner = nullptr;
  int Busy = 0;

  TRxTimer* Get() {
    std::lock_guard Guard(Lock);
    return Owner;
  }
  TRxTimer* Hold() {
    std::lock_guard Guard(Lock);
    if (Owner) ++Busy;
    return Owner;
  }
  void Release() {
    std::lock_guard Guard(Lock);
    if (--Busy == 0) Idle.notify_all();
  }
};

} // namespace timer

namespace {

// Gives up a tick's hold on the link on every path.
class TTickHold {
public:
  explicit TTickHold(timer::TTimerLink& Link) : FLink(Link), FOwner(Link.Hold()) {}
  ~TTickHold() {
    if (FOwner) FLink.Release();
  }
  TTickHold(const TTickHold&) = delete;
  TTickHold& operator=(const TTickHold&) = delete;
  TRxTimer* Owner() const { return FOwner; }

private:
  timer::TTimerLink& FLink;
  TRxTimer* FOwner;
};

constexpr UINT_PTR TimerID = 1;

} // namespace

// ---------------------------------------------------------------- timer

TRxTimer::TRxTimer(TComponent* AOwner)
    : TComponent(AOwner), FLink(std::make_shared<timer::TTimerLink>()) {
  FLink->Owner = this;
  FWorkerThread = new TTimerThread(FLink, false);
}

TRxTimer::~TRxTimer() {
  Destroying();
  FEnabled = false;
  {
    std::lock_guard Guard(FHandlerLock);
    FOnTimer = nullptr;
  }
  TTimerThread* Thread = FWorkerThread.load();
  // Inside the tick itself (or a call it waits for), nothing more of the timer
  // is touched once this returns; anywhere else the running tick is waited for.
  const bool InsideTick = TThread::CurrentThread() == Thread || Thread->InSynchronize();
  {
    std::unique_lock Guard(FLink->Lock);
    FLink->Owner = nullptr;
    if (!InsideTick && FLink->Busy > 0) {
      Guard.unlock();
      Thread->SetSynchronizeRefused(true);
      Guard.lock();
      FLink->Idle.wait(Guard, [&] { return FLink->Busy == 0; });
    }
  }
  FWorkerThread = nullptr;
  if (InsideTick) {
    // The thread ends once the tick returns and frees itself: not touched
    // after this.
    while (Thread->Suspended())
      Thread->Resume();
    Thread->Terminate();
  } else {
    // Nothing of the timer runs on the thread any more, and nothing it hands
    // over could be served while it is waited for here.
    Thread->SetSynchronizeRefused(true);
    Thread->SetFreeOnTerminate(false);
    const std::unique_ptr<TTimerThread> Ended(Thread);
    while (Thread->Suspended())
      Thread->Resume();
    Thread->Terminate();
    Thread->WaitFor();
  }
  if (FWindowHandle) {
    KillTimer(FWindowHandle, TimerID);
    DeallocateHWnd(FWindowHandle);
    FWindowHandle = 0;
  }
}

void TRxTimer::Destroying() {
  FDestroying = true;
  TComponent::Destroying();
}

void TRxTimer::SetEnabled(bool Value) {
  if (Value == Enabled()) return;
  FEnabled = Value;
  Reconfigure();
}

void TRxTimer::SetInterval(std::uint32_t Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  Reconfigure();
}

void TRxTimer::SetThreaded(bool Value) {
  if (Value == FThreaded) return;
  FThreaded = Value;
  Reconfigure();
}

void TRxTimer::SetThreadPriority(TThreadPriority Value) {
  if (Value == FThreadPriority) return;
  FThreadPriority = Value;
  if (FThreaded) Reconfigure();
}

TNotifyEvent TRxTimer::OnTimer() const {
  std::lock_guard Guard(FHandlerLock);
  return FOnTimer;
}

void TRxTimer::SetOnTimer(TNotifyEvent Value) {
  bool Was = false, Is = false;
  {
    std::lock_guard Guard(FHandlerLock);
    Was = static_cast<bool>(FOnTimer);
    FOnTimer = std::move(Value);
    Is = static_cast<bool>(FOnTimer);
  }
  if (Was != Is) Reconfigure();
}

// Suspension is co-operative, so a Reconfigure run by the worker thread's own
// tick does not stop that thread in its middle: the suspension and the resume
// below cancel out, or, when ticking should stop, the thread parks at its next
// wait. Either way the new interval applies from the next wait on.
void TRxTimer::Reconfigure() {
  TTimerThread& Thread = *FWorkerThread.load();
  const bool Ticks = FInterval != 0 && Enabled() && static_cast<bool>(OnTimer());
  if (FThreaded) {
    if (FWindowHandle) {
      KillTimer(FWindowHandle, TimerID);
      DeallocateHWnd(FWindowHandle);
      FWindowHandle = 0;
    }
    if (!Thread.Suspended()) Thread.Suspend();
    Thread.SetWaitInterval(FInterval);
    if (Ticks) {
      Thread.SetPriority(FThreadPriority);
      if (!Thread.Started()) Thread.TakeFirstWait();
      while (Thread.Suspended())
        Thread.Resume();
    }
    return;
  }
  if (!Thread.Suspended()) Thread.Suspend();
  if (!FWindowHandle)
    FWindowHandle = AllocateHWnd([this](TMessage& M) { HiddenWindowProc(M); });
  else
    KillTimer(FWindowHandle, TimerID);
  if (Ticks && SetTimer(FWindowHandle, TimerID, FInterval, nullptr) == 0)
    throw EOutOfResources(LoadStr(65377));
}

void TRxTimer::FireTimer() {
  if (!Enabled() || FDestroying.load()) return;
  // A copy: the handler may replace itself or free the timer.
  const TNotifyEvent Handler = OnTimer();
  if (Handler) Handler(this);
}

void TRxTimer::CallSynchronized(const std::function<void()>& Method) {
  TTimerThread* Thread = FWorkerThread.load();
  const bool OnWorker = Thread && TThread::CurrentThread() == Thread;
  if (!Thread || Thread->Terminated() || (Thread->Suspended() && !OnWorker)) {
    Method();
    return;
  }
  Thread->Synchronize(Method);
}

void TRxTimer::WaitForTick() {
  TTimerThread* Thread = FWorkerThread.load();
  if (!Thread || TThread::CurrentThread() == Thread || Thread->InSynchronize()) return;
  {
    std::lock_guard Guard(FLink->Lock);
    if (FLink->Busy == 0) return;
  }
  Thread->SetSynchronizeRefused(true);
  struct TAllow {
    TThread& Thread;
    ~TAllow() { Thread.SetSynchronizeRefused(false); }
  } Allow{*Thread};
  std::unique_lock Guard(FLink->Lock);
  FLink->Idle.wait(Guard, [&] { return FLink->Busy == 0; });
}

void TRxTimer::HiddenWindowProc(TMessage& Message) {
  if (Message.Msg != WM_TIMER) {
    Message.Result = DefWindowProc(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
    return;
  }
  try {
    FireTimer();
  } catch (...) {
    Application->HandleException(this);
  }
}

// ---------------------------------------------------------------- worker thread

TTimerThread::TTimerThread(std::shared_ptr<timer::TTimerLink> Link, bool Enabled)
    : TThread(!Enabled), FLink(std::move(Link)) {
  SetFreeOnTerminate(true);
}

TRxTimer* TTimerThread::OwnerTimer() const {
  return FLink->Get();
}

bool TTimerThread::ShouldSkipTick() const {
  return Terminated() || Application->Terminated() || !OwnerTimer();
}

void TTimerThread::Execute() {
  while (!Terminated()) {
    if (ShouldSkipTick()) {
      // Nothing to tick until the owner ends the thread: wait a whole interval
      // between looks (a wait ends at once when the thread is told to end).
      SleepEx(std::max<std::uint32_t>(WaitInterval(), 1), false);
      continue;
    }
    std::uint32_t Length = FFirstWait.exchange(0);
    if (Length == 0) Length = WaitInterval();
    if (SleepEx(Length, false) != 0) continue;
    if (ShouldSkipTick()) continue;
    Tick();
  }
}

void TTimerThread::Tick() {
  const TTickHold Hold(*FLink);
  TRxTimer* Owner = Hold.Owner();
  if (!Owner || !Owner->Enabled()) return;
  if (Owner->SyncEvent()) {
    // On the interface thread the timer is looked up again, so a timer destroyed
    // before the call is served is not reached, and a failing tick is reported
    // there like any other exception of the message loop.
    const std::shared_ptr<timer::TTimerLink> Link = FLink;
    try {
      Owner->CallSynchronized([Link] {
        TRxTimer* Timer = Link->Get();
        if (!Timer) return;
        try {
          Timer->FireTimer();
        } catch (...) {
          Application->HandleException(Timer);
        }
      });
    } catch (const EAbort&) {
      // Refused: the timer is going away, or the application is ending.
    }
    return;
  }
  // Anything thrown is caught, as the message loop does: an exception leaving
  // Execute would end the thread, which frees itself while the timer still
  // refers to it.
  try {
    Owner->FireTimer();
  } catch (...) {
    FPendingException = std::current_exception();
    ReportTickException();
  }
}

void TTimerThread::ReportTickException() {
  const std::exception_ptr Pending = std::exchange(FPendingException, nullptr);
  auto Report = [&](const Exception& E) {
    if (Application->OnException)
      Application->OnException(this, E);
    else
      Application->ShowException(E);
  };
  try {
    std::rethrow_exception(Pending);
  } catch (const EAbort&) {
  } catch (const Exception& E) {
    Report(E);
  } catch (const std::exception& E) {
    Report(Exception(E.what()));
  } catch (...) {
    Report(Exception("Unknown exception"));
  }
}

} // namespace rx
