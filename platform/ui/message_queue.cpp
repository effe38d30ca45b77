// The interface thread's queue: posted messages and synchronised calls in one
// order, system timers, and the wake-up descriptor the loop sleeps on.
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace rx {
namespace ui {

namespace {

// What the loop's last wait saw of the backend's descriptor, kept for the
// dispatch that follows it. Reading a connection with nothing on it still
// costs a system call, and the loop passes several times for each message.
enum class TLook { None, Quiet, Readable };
TLook LastLook = TLook::None; // interface thread only

} // namespace

void DispatchBackendEvents(bool Check) {
  bool Readable = LastLook == TLook::Readable;
  // A Quiet look saves the system call; a poll with no timeout is made only when no wait has
  // looked.
  if (LastLook == TLook::None && Check) {
    pollfd Fd{UIBackend().EventFd(), POLLIN, 0};
    Readable = Fd.fd >= 0 && poll(&Fd, 1, 0) > 0;
  }
  // The look is spent by one dispatch: once the backend has read its descriptor, the answer is out
  // of date.
  LastLook = TLook::None;
  UIBackend().DispatchEvents(Readable);
}

TMessageQueue::TMessageQueue() : FWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TMessageQueue::~TMessageQueue() {
  if (FWakeFd >= 0) close(FWakeFd);
}

TMessageQueue& Queue() {
  // Never destroyed: threads that end during exit still post their last wake-up.
  static TMessageQueue* Instance = new TMessageQueue;
  return *Instance;
}

bool IsInterfaceThread() {
  return GetCurrentThreadId() == MainThreadID();
}

void TMessageQueue::Wake() {
  const std::uint64_t One = 1;
  // A full counter already wakes the loop; nothing else can go wrong here.
  [[maybe_unused]] const auto Written = write(FWakeFd, &One, sizeof One);
}

void TMessageQueue::DrainWake() {
  std::uint64_t Count = 0;
  // One read takes the whole count and sets it to zero, so three wakes before it cost one pass.
  // With the counter at zero the non-blocking read returns at once.
  [[maybe_unused]] const auto Read = read(FWakeFd, &Count, sizeof Count);
}

void TMessageQueue::Post(const TQueued& Item) {
  {
    std::lock_guard Guard(FLock);
    FItems.push_back(Item);
  }
  // Written after the lock is released, so that the woken loop does not run straight into FLock.
  Wake();
}

// Queues the call and blocks until Run has finished it or CancelLocked has withdrawn it; an
// exception thrown by Method comes out here. It must not be called on the interface thread, which
// would wait for itself.
void TMessageQueue::Synchronize(TThread* Thread, const std::function<void()>& Method) {
  auto Call = std::make_shared<TSyncCall>();
  Call->Thread = Thread;
  Call->Method = Method;
  {
    std::lock_guard Guard(FLock);
    // Tested under the lock that also guards the push. SetClosed and SetSynchronizeRefused set
    // their flag before the queue is swept, so a call is either refused here or already queued for
    // the sweep to cancel; none is left waiting.
    if (FClosed || (Thread && Thread->FSynchronizeRefused.load())) throw EAbort();
    FItems.push_back({0, 0, 0, 0, Call});
  }
  Wake();
  std::unique_lock Guard(FLock);
  // Running keeps the thread waiting too: Method may use the caller's locals, so the caller must
  // not leave while it runs.
  Call->Finished.wait(Guard, [&] {
    return Call->State == TSyncCall::TState::Done || Call->State == TSyncCall::TState::Cancelled;
  });
  if (Call->State == TSyncCall::TState::Cancelled) throw EAbort();
  if (Call->Error) std::rethrow_exception(Call->Error);
}

// The caller holds FLock. Posted messages stay, and a call already taken off the queue is not
// reached.
void TMessageQueue::CancelLocked(TThread* Thread, bool All) {
  for (auto It = FItems.begin(); It != FItems.end();) {
    const auto& Call = It->Call;
    if (Call && Call->State == TSyncCall::TState::Pending && (All || Call->Thread == Thread)) {
      Call->State = TSyncCall::TState::Cancelled;
      Call->Finished.notify_all();
      // Call refers into this item and must not be used after the erase; the waiting thread's own
      // reference keeps the record alive.
      It = FItems.erase(It);
    } else {
      ++It;
    }
  }
}

void TMessageQueue::SetClosed(bool Value) {
  {
    std::lock_guard Guard(FLock);
    FClosed = Value;
    if (Value) CancelLocked(nullptr, true);
  }
  Wake();
}

void TMessageQueue::CancelCalls(TThread* Thread) {
  std::lock_guard Guard(FLock);
  CancelLocked(Thread, false);
}

std::optional<TQueued> TMessageQueue::Take() {
  std::lock_guard Guard(FLock);
  if (FItems.empty()) return std::nullopt;
  TQueued Item = std::move(FItems.front());
  FItems.pop_front();
  return Item;
}

std::optional<TQueued> TMessageQueue::TakeCall() {
  std::lock_guard Guard(FLock);
  // Looks past posted messages and leaves them in order: from message, call A, message, call B it
  // takes A, then B.
  const auto It =
      std::find_if(FItems.begin(), FItems.end(), [](const TQueued& Q) { return Q.Call; });
  if (It == FItems.end()) return std::nullopt;
  TQueued Item = std::move(*It);
  FItems.erase(It);
  return Item;
}

void TMessageQueue::Run(std::shared_ptr<TSyncCall> Call) {
  {
    std::lock_guard Guard(FLock);
    if (Call->State != TSyncCall::TState::Pending) return;
    Call->State = TSyncCall::TState::Running;
  }
  if (Call->Thread) ++Call->Thread->FInSynchronize;
  try {
    Call->Method();
  } catch (...) {
    // Kept for the waiting thread to rethrow, so that a failing Method does not unwind the
    // interface thread's loop.
    Call->Error = std::current_exception();
  }
  if (Call->Thread) --Call->Thread->FInSynchronize;
  std::lock_guard Guard(FLock);
  Call->State = TSyncCall::TState::Done;
  Call->Finished.notify_all();
  // Guard is still held here, so the waiting thread cannot leave its wait before this reference is
  // gone. The parameter itself would outlive Guard and might end the call on this thread.
  Call.reset();
}

bool TMessageQueue::HasItems() {
  std::lock_guard Guard(FLock);
  return !FItems.empty();
}

bool TMessageQueue::TakeDueTimer(HWND& Window, UINT_PTR& IDEvent) {
  std::lock_guard Guard(FLock);
  const auto Now = Clock::now();
  // The longest overdue timer goes first. At 150 ms, timers due at 100 and 130 give the one due at
  // 100; with an interval of 50 it is next due at 200, and missed intervals are not made up.
  auto Due = FTimers.end();
  for (auto It = FTimers.begin(); It != FTimers.end(); ++It)
    if (It->second.Due <= Now && (Due == FTimers.end() || It->second.Due < Due->second.Due))
      Due = It;
  if (Due == FTimers.end()) return false;
  // The next interval counts from this delivery, as the system's timers do.
  Due->second.Due = Now + std::chrono::milliseconds(Due->second.Interval);
  Window = Due->first.first;
  IDEvent = Due->first.second;
  return true;
}

std::optional<Clock::time_point> TMessageQueue::NextTimerDue() {
  std::lock_guard Guard(FLock);
  std::optional<Clock::time_point> Next;
  for (const auto& [Key, Timer] : FTimers)
    if (!Next || Timer.Due < *Next) Next = Timer.Due;
  return Next;
}

bool TMessageQueue::SetTimer(HWND Window, UINT_PTR IDEvent, UINT Elapse) {
  {
    std::lock_guard Guard(FLock);
    const auto Key = std::make_pair(Window, IDEvent);
    // The limit counts new timers only; an existing one can be set again when the table is full.
    if (!FTimers.count(Key) && static_cast<int>(FTimers.size()) >= MaxSystemTimers) return false;
    const UINT Interval = std::max(Elapse, USER_TIMER_MINIMUM);
    FTimers[Key] = {Interval, Clock::now() + std::chrono::milliseconds(Interval)};
  }
  Wake(); // the loop's sleep may have to end sooner now
  return true;
}

bool TMessageQueue::KillTimer(HWND Window, UINT_PTR IDEvent) {
  std::lock_guard Guard(FLock);
  return FTimers.erase({Window, IDEvent}) > 0;
}

UINT TMessageQueue::TimerInterval(HWND Window, UINT_PTR IDEvent) {
  std::lock_guard Guard(FLock);
  const auto It = FTimers.find({Window, IDEvent});
  return It == FTimers.end() ? 0 : It->second.Interval;
}

void TMessageQueue::RemoveWindow(HWND Window) {
  std::lock_guard Guard(FLock);
  // Synchronised calls are kept, because a thread is blocked on each of them.
  std::erase_if(FItems, [&](const TQueued& Q) { return !Q.Call && Q.Window == Window; });
  std::erase_if(FTimers, [&](const auto& Entry) { return Entry.first.first == Window; });
}

} // namespace ui

void WakeMessageLoop() {
  ui::Queue().Wake();
}

int MessageLoopWakeFd() {
  return ui::Queue().WakeFd();
}

// ---------------------------------------------------------------- public functions

UINT_PTR SetTimer(HWND Window, UINT_PTR IDEvent, UINT Elapse, void* TimerProc) {
  if (TimerProc || !IsWindow(Window)) return 0;
  return ui::Queue().SetTimer(Window, IDEvent, Elapse) ? IDEvent : 0;
}

bool KillTimer(HWND Window, UINT_PTR IDEvent) {
  return ui::Queue().KillTimer(Window, IDEvent);
}

UINT SystemTimerInterval(HWND Window, UINT_PTR IDEvent) {
  return ui::Queue().TimerInterval(Window, IDEvent);
}

bool PostMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (!IsWindow(Window)) return false;
  ui::Queue().Post({Window, Msg, WParam, LParam, nullptr});
  return true;
}

bool QueueHasMessages() {
  return ui::Queue().HasItems();
}

bool CheckSynchronize() {
  if (!ui::IsInterfaceThread()) return false;
  bool Ran = false;
  // Also runs calls that arrive while earlier ones run; posted messages wait for the loop.
  while (auto Item = ui::Queue().TakeCall()) {
    ui::Queue().Run(std::move(Item->Call));
    Ran = true;
  }
  return Ran;
}

namespace {

bool HasWork() {
  const auto Due = ui::Queue().NextTimerDue();
  return ui::Queue().HasItems() || ui::HasWindowWork() || (Due && *Due <= ui::Clock::now());
}

} // namespace

bool WaitMessageTimeout(DWORD Milliseconds) {
  if (!ui::IsInterfaceThread()) return false;
  const bool Forever = Milliseconds == INFINITE;
  const auto Deadline = ui::Clock::now() + std::chrono::milliseconds(Forever ? 0 : Milliseconds);
  for (;;) {
    // What waits on the backend's descriptor shows in the poll below.
    ui::DispatchBackendEvents(false);
    // Checked before sleeping, since work already queued or due need not make either descriptor
    // readable.
    if (HasWork()) return true;
    const auto Now = ui::Clock::now();
    std::optional<ui::Clock::time_point> Until;
    if (!Forever) Until = Deadline;
    // The sleep ends at the earlier of the caller's deadline and the next timer.
    if (const auto Due = ui::Queue().NextTimerDue(); Due && (!Until || *Due < *Until)) Until = Due;
    int Timeout = -1;
    if (Until) {
      // Rounded up: 0.4 ms left as a timeout of 0 would make the loop spin until the time came.
      // The clamp keeps the value within poll's int; a sleep cut short by it just goes round
      // again.
      const auto Left = std::chrono::ceil<std::chrono::milliseconds>(*Until - Now).count();
      Timeout = static_cast<int>(std::clamp<long long>(Left, 0, 1 << 30));
    }
    UIBackend().Flush();
    pollfd Fds[2] = {{ui::Queue().WakeFd(), POLLIN, 0}, {UIBackend().EventFd(), POLLIN, 0}};
    // A backend without a descriptor leaves the wake-up descriptor as the only one polled.
    const nfds_t Count = Fds[1].fd >= 0 ? 2 : 1;
    const int Ready = poll(Fds, Count, Timeout);
    // A failed poll says nothing about the descriptor, so LastLook stays None.
    if (Ready >= 0 && Count == 2)
      ui::LastLook = Fds[1].revents ? ui::TLook::Readable : ui::TLook::Quiet;
    if (Ready > 0) {
      // Drained before the caller looks at the queue: an item posted later writes the counter
      // again, so its wake-up is not lost.
      if (Fds[0].revents) ui::Queue().DrainWake();
      return true;
    }
    if (Ready < 0 && errno != EINTR) return false;
    // A sleep that ended for a timer, or by a signal, goes round again, and HasWork then reports
    // the timer.
    if (!Forever && ui::Clock::now() >= Deadline) return false;
  }
}

void WaitMessage() {
  WaitMessageTimeout(INFINITE);
}

} // namespace rx
