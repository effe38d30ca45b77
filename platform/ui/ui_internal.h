// The interface layer's shared internals: the interface thread's queue with its
// wake-up and system timers, and the window table with the windows' surfaces.
#pragma once

#include "platform/ui/Backend.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace rx {
class TWinControl;
}

namespace rx::ui {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- the queue

// A call handed to the interface thread by TThread::Synchronize.
struct TSyncCall {
  enum class TState { Pending, Running, Done, Cancelled };
  TThread* Thread = nullptr;
  std::function<void()> Method;
  TState State = TState::Pending;
  std::exception_ptr Error;
  std::condition_variable Finished;
};

// A posted message, or a synchronised call when Call is set; both keep their
// order in one queue.
struct TQueued {
  HWND Window = 0;
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  std::shared_ptr<TSyncCall> Call;
};

class TMessageQueue {
public:
  TMessageQueue();
  ~TMessageQueue();

  void Post(const TQueued& Item);
  // The other-thread half of TThread::Synchronize.
  void Synchronize(TThread* Thread, const std::function<void()>& Method);
  // Closed: waiting calls are released with EAbort and new ones refused.
  void SetClosed(bool Value);
  // Releases the waiting calls of one thread (see TThread::SetSynchronizeRefused).
  void CancelCalls(TThread* Thread);

  // Interface thread: the next item, a due system timer, and running a call.
  std::optional<TQueued> Take();
  std::optional<TQueued> TakeCall();
  bool TakeDueTimer(HWND& Window, UINT_PTR& IDEvent);
  // Takes the call: the caller's reference goes before the waiting thread
  // wakes, so that the call (and an exception it holds) ends on that thread.
  void Run(std::shared_ptr<TSyncCall> Call);
  bool HasItems();
  // The due time of the next system timer, if any.
  std::optional<Clock::time_point> NextTimerDue();

  bool SetTimer(HWND Window, UINT_PTR IDEvent, UINT Elapse);
  bool KillTimer(HWND Window, UINT_PTR IDEvent);
  UINT TimerInterval(HWND Window, UINT_PTR IDEvent);
  // Forgets the window's posted messages and timers.
  void RemoveWindow(HWND Window);

  // The wake-up descriptor: written by Wake from any thread, waited on by the loop.
  void Wake();
  int WakeFd() const { return FWakeFd; }
  void DrainWake();

private:
  struct TTimer {
    UINT Interval = 0;
    Clock::time_point Due;
  };
  void CancelLocked(TThread* Thread, bool All);

  std::mutex FLock;
  std::deque<TQueued> FItems;
  std::map<std::pair<HWND, UINT_PTR>, TTimer> FTimers;
  bool FClosed = false;
  int FWakeFd = -1;
};

// The process's queue; made on first use and kept for the process's life.
TMessageQueue& Queue();

bool IsInterfaceThread();

// Has the backend handle its events: what it has read already, and what waits
// on its descriptor when the loop's last wait saw that readable, or, when
// Check and no wait has looked since the last dispatch, when a look now does.
// Interface thread only.
void DispatchBackendEvents(bool Check);

// ---------------------------------------------------------------- windows

// A window's picture: a 32-bit bitmap of the top-level client size, shared by
// the windows nested in it. Lock is held only while pixels move in or out.
struct TSurface {
  ~TSurface();
  std::mutex Lock;
  HBITMAP Bitmap = 0;
  int Width = 0;
  int Height = 0;
  // A bitmap for the next window context, kept from the last one closed, and
  // where it may differ from the surface's picture (empty while it holds it).
  HBITMAP Spare = 0;
  TPoint SpareSize;
  TRect SpareBehind;
  // Counts the writes to Bitmap, so that a context tells whether its copy
  // fell behind.
  unsigned long Writes = 0;
  // The rows of Bitmap, top-down, Width words each.
  std::uint32_t* Bits = nullptr;
};

struct TWindowRecord {
  HWND Handle = 0;
  TWndMethod Proc;
  TWinControl* Control = nullptr;
  HWND TopLevel = 0;                 // itself for top-level windows, 0 for hidden ones
  std::shared_ptr<TSurface> Surface; // none for hidden windows
  TPoint Origin;                     // client origin in the top-level client area
  int ClientWidth = 0;
  int ClientHeight = 0;
  // Top-level windows: the area to paint next and the area to show again.
  bool HasInvalid = false;
  bool Erase = false;
  TRect Invalid;
  bool HasDirty = false;
  TRect Dirty;
  unsigned PaintsTaken = 0; // counts TakeInvalidArea, so the loop sees a paint was done
};

HWND NewHiddenWindow(TWndMethod Proc);
// A control's window: top-level (a surface of its own, all of it to paint)
// when Parent is 0, else nested in Parent's top-level window at Origin.
HWND NewControlWindow(TWinControl* Control, TWndMethod Proc, HWND Parent, TPoint Origin,
                      int ClientWidth, int ClientHeight);
void DestroyWindowRecord(HWND Window);
// The window's place in its top-level window and its client size; a top-level
// window's surface follows the size and is painted anew.
void SetWindowGeometry(HWND Window, TPoint Origin, int ClientWidth, int ClientHeight);
std::shared_ptr<TWindowRecord> FindWindow(HWND Window);

// Runs the window procedure on the calling (interface) thread.
LRESULT DispatchTo(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);

// A context on a private copy of the window's surface, of Area only (top-level
// client coordinates, or the window's own with ClientArea; all when nullptr),
// clipped to it; CloseWindowDC writes its clip box back. 0 when the window has
// no surface.
HDC OpenWindowDC(HWND Window, const TRect* Area, bool ClientArea = false);
bool CloseWindowDC(HDC DC);
// Copies Area (client coordinates of Window, clipped to its client area) from
// Source at From into the window's surface and marks it for showing. False
// when the window has no surface.
bool CopyToWindowSurface(HWND Window, const TRect& Area, HDC Source, TPoint From);

// The loop's painting: a top-level window with an area to paint; taking that
// area (with the erase flag) for a paint; dropping it after a failed paint.
HWND WindowToPaint();
bool TakeInvalidArea(HWND Window, TRect& Area, bool& Erase);
void Validate(HWND Window);
unsigned PaintsTaken(HWND Window);
// Adds an area (top-level client coordinates) to be shown again.
void MarkDirty(HWND TopLevel, const TRect& Area);
// Hands the changed areas of the surfaces to the backend.
void PresentDirtySurfaces();
// Whether a window waits to be painted or shown.
bool HasWindowWork();

// Set while the backend reports a window's new bounds, so that they are not
// sent back to it (interface thread only).
extern bool ReportingBackendBounds;

} // namespace rx::ui
