// Threads: TThread with co-operative suspension and hand-over to the interface
// thread, critical sections, thread identity and waits.
//
// Suspension is co-operative. Suspend asks and returns at once; the thread parks
// at its next wait (SleepEx, or the start of Execute for a thread created
// suspended) and resumes there when the last Suspend has been undone by Resume.
// A wait that is under way when the thread is suspended keeps the end it had when
// it began; a thread that reaches that end while suspended stays parked until it
// is resumed. A parked thread costs nothing, and a thread created suspended gets
// its system thread only when it is first resumed.
//
// Terminate ends a wait that is under way at once (a thread that is suspended
// stays parked until resumed); the thread then sees Terminated and ends.
#pragma once

#include "platform/core/Core.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace rx {

namespace ui {
class TMessageQueue;
}

using DWORD = std::uint32_t;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

// The system's number of the calling thread.
DWORD GetCurrentThreadId();
// The process's main thread: the interface thread, which runs the message loop.
DWORD MainThreadID();

// Waits Milliseconds (INFINITE: until the thread is told to terminate) and
// returns 0. On a TThread's own thread the wait is a parking point, as above.
// Nothing queues calls to threads here, so Alertable changes nothing.
DWORD SleepEx(DWORD Milliseconds, bool Alertable);

// A lock that the thread holding it may take again.
class TCriticalSection {
public:
  void Enter() { FLock.lock(); }
  void Leave() { FLock.unlock(); }
  bool TryEnter() { return FLock.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

private:
  std::recursive_mutex FLock;
};

// Holds a critical section for its lifetime.
class TCriticalSectionGuard {
public:
  explicit TCriticalSectionGuard(TCriticalSection& Section) : FSection(Section) {
    FSection.Enter();
  }
  ~TCriticalSectionGuard() { FSection.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
  TCriticalSection& FSection;
};

// Mapped onto the operating system's priorities -15, -2, -1, 0, 1, 2 and 15
// (nice values of the opposite sign). Raising a thread above normal needs a
// privilege; without it the value is kept and the system's priority stays.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread : public TObject {
public:
  // A thread created suspended starts at its first Resume. One created running
  // starts at AfterConstruction, which the creator calls once the object is
  // complete (Execute is virtual and must not run before).
  explicit TThread(bool CreateSuspended);
  // A thread still running is ended first (EndThread). Execute belongs to the
  // derived class, so a derived class whose thread may still run when it is
  // destroyed calls EndThread at the start of its own destructor.
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void AfterConstruction();
  void Suspend();
  void Resume();
  void Terminate();
  bool Suspended() const;
  // true once the first Resume (or AfterConstruction) has started the thread.
  bool Started() const;
  bool Terminated() const { return FTerminated.load(); }
  // true while the thread is in a wait (SleepEx), parked there or not.
  bool Waiting() const;
  bool Finished() const { return FFinished.load(); }
  // Waits until Execute has returned and gives its return value. On the
  // interface thread it serves Synchronize calls meanwhile, so that a thread
  // handing work over cannot block its own end; not while handing over is
  // refused for the thread, which then cannot wait for the interface thread.
  // A thread that was never started has nothing to wait for. Not for threads
  // that free themselves.
  int WaitFor();

  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
  TThreadPriority Priority() const { return FPriority.load(); }
  void SetPriority(TThreadPriority Value);
  // 0 until the thread has started.
  DWORD ThreadID() const { return FThreadID.load(); }
  int ReturnValue() const { return FReturnValue; }
  // An exception that escaped Execute; the thread ended with it.
  std::exception_ptr FatalException() const { return FFatalException; }

  // Runs Method on the interface thread and waits until it has run; called on
  // the interface thread itself, it runs Method directly. An exception raised by
  // Method is raised again in the caller. When the interface thread will not
  // serve the call (the application has been told to terminate, or handing over
  // is refused for this thread, see below), the call is released unrun with
  // EAbort, so that no thread waits for a loop that has ended.
  void Synchronize(const std::function<void()>& Method) { Synchronize(this, Method); }
  static void Synchronize(TThread* Thread, const std::function<void()>& Method);
  // true while the interface thread runs a call this thread handed over.
  bool InSynchronize() const { return FInSynchronize.load() > 0; }
  // While refused, this thread's Synchronize calls that wait and those it makes
  // are released unrun with EAbort. An owner uses it to stop a thread that is
  // waiting for the interface thread while the interface thread waits for it.
  void SetSynchronizeRefused(bool Value);
  bool SynchronizeRefused() const { return FSynchronizeRefused.load(); }

  // The TThread whose Execute runs on the calling thread; nullptr for others.
  static TThread* CurrentThread();

protected:
  virtual void Execute() = 0;
  void SetReturnValue(int Value) { FReturnValue = Value; }
  // Tells a running thread to terminate, resumes it and waits until it has
  // ended; nothing for a thread that never started, has ended or is the caller.
  void EndThread();

private:
  friend DWORD SleepEx(DWORD, bool);
  friend class ui::TMessageQueue;
  void StartLocked();
  void Run();
  void ApplyPriority();
  DWORD Wait(DWORD Milliseconds);

  mutable std::mutex FLock;
  std::condition_variable FWake;
  int FSuspendCount;
  bool FStarted = false;
  bool FWaiting = false;
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<TThreadPriority> FPriority{tpNormal};
  std::atomic<DWORD> FThreadID{0};
  std::atomic<int> FInSynchronize{0};
  std::atomic<bool> FSynchronizeRefused{false};
  int FReturnValue = 0;
  std::exception_ptr FFatalException;
};

} // namespace rx
