// A timer component that calls OnTimer every Interval milliseconds, either from
// a worker thread of its own (threaded: the tick handed to the interface thread
// when SyncEvent is set, run on the worker otherwise) or from a system timer of
// a hidden window (non-threaded: WM_TIMER through the message loop).
//
// The worker thread lives as long as the timer, which ends it and waits for it
// when destroyed. It reaches its timer only through a link that the timer cuts
// when it is destroyed, so no tick, synchronised or direct, runs on a destroyed
// timer.
#pragma once

#include "platform/core/Core.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Threads.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace rx {

class TRxTimer;
class TTimerThread;

namespace timer {
// What the timer and its thread share; outlives both of them as needed.
struct TTimerLink;
} // namespace timer

class TRxTimer : public TComponent {
public:
  explicit TRxTimer(TComponent* AOwner);
  // Stops ticking, cuts the worker thread's link to the timer, tells the
  // thread to end and waits until it has ended, so that no thread of the timer
  // outlives it. A tick running on the worker thread is waited for (a call it
  // hands to the interface thread meanwhile is released with EAbort). Destroyed
  // from its own tick (or a call the tick waits for), the timer cannot wait:
  // the thread then ends on its own once the tick returns, and frees itself.
  ~TRxTimer() override;

  bool Enabled() const { return FEnabled.load(); }
  void SetEnabled(bool Value);
  std::uint32_t Interval() const { return FInterval; }
  void SetInterval(std::uint32_t Value);
  bool SyncEvent() const { return FSyncEvent.load(); }
  void SetSyncEvent(bool Value) { FSyncEvent = Value; }
  bool Threaded() const { return FThreaded; }
  void SetThreaded(bool Value);
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority Value);
  TNotifyEvent OnTimer() const;
  void SetOnTimer(TNotifyEvent Value);

  // Runs Method on the interface thread through the worker thread's
  // synchronisation and waits for it; at once on the calling thread when there
  // is no worker thread, or it is suspended (unless the caller is that thread,
  // which then plainly runs), or it has been told to terminate.
  void CallSynchronized(const std::function<void()>& Method);

  // Waits until no tick runs on the worker thread. A call the tick hands to the
  // interface thread meanwhile is released with EAbort. Returns at once when
  // called from the tick itself or from a call the tick is waiting for.
  void WaitForTick();

  void Destroying() override;

  // For inspection: the hidden window of non-threaded mode (0 while there is
  // none) and the worker thread.
  HWND WindowHandle() const { return FWindowHandle; }
  TTimerThread* WorkerThread() const { return FWorkerThread.load(); }

protected:
  // Calls OnTimer when enabled, not being destroyed and assigned; every tick
  // goes through it.
  virtual void FireTimer();

private:
  friend class TTimerThread;
  void Reconfigure();
  void HiddenWindowProc(TMessage& Message);

  std::atomic<bool> FEnabled{true};
  std::uint32_t FInterval = 1000;
  std::atomic<bool> FSyncEvent{true};
  bool FThreaded = true;
  TThreadPriority FThreadPriority = tpNormal;
  mutable std::mutex FHandlerLock; // guards FOnTimer against the worker's copy
  TNotifyEvent FOnTimer;
  std::atomic<bool> FDestroying{false};
  HWND FWindowHandle = 0;
  std::atomic<TTimerThread*> FWorkerThread{nullptr};
  std::shared_ptr<timer::TTimerLink> FLink;
};

class TTimerThread : public TThread {
public:
  TTimerThread(std::shared_ptr<timer::TTimerLink> Link, bool Enabled);

  // The timer ticked; nullptr once the timer is gone (worker thread or
  // interface thread only).
  TRxTimer* OwnerTimer() const;
  std::uint32_t WaitInterval() const { return FWaitInterval.load(); }
  void SetWaitInterval(std::uint32_t Value) { FWaitInterval = Value; }
  // Called just before the resume that first starts the thread: the first wait
  // takes WaitInterval as it is now. The new thread may get to its wait only
  // after the interval has changed again (a picture loaded right after the
  // start), and that wait still lasts as long as asked at the start.
  void TakeFirstWait() { FFirstWait = FWaitInterval.load(); }

protected:
  void Execute() override;

private:
  bool ShouldSkipTick() const;
  void Tick();
  // Reports PendingException as the thread's own: dropped for EAbort, else the
  // application's OnException when assigned, else ShowException.
  void ReportTickException();

  std::shared_ptr<timer::TTimerLink> FLink;
  std::atomic<std::uint32_t> FWaitInterval{1000};
  std::atomic<std::uint32_t> FFirstWait{0}; // 0: none pending
  std::exception_ptr FPendingException;
};

} // namespace rx
