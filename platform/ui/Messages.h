// Windows and messages: hidden windows, posted and sent messages, system timers,
// invalidation and painting of windows, window device contexts, message boxes
// and the waits of the interface thread's message loop.
//
// Every window belongs to the interface thread (the process's main thread): its
// window procedure runs there only. PostMessage, InvalidateRect and the window
// device contexts may be used from any thread.
//
// Window device contexts: GetDC of a window (Gdi.h) gives a context on a private
// copy of the window's surface, taken when the context is made; ReleaseDC writes
// the context's clip box (the whole client area when it was not clipped) back to
// the surface and tells the backend which area changed. Painting thus never holds
// a lock of the window's, so a worker thread painting through a window context
// and the interface thread painting the same window cannot block each other. The
// context of a window nested in another has the window's offset as window origin
// and its client area as clip rectangle.
#pragma once

#include "platform/core/Core.h"
#include "platform/graphics/Gdi.h"
#include "platform/ui/Threads.h"

#include <cstdint>
#include <functional>
#include <string>

namespace rx {

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_QUERYNEWPALETTE = 0x030F;
inline constexpr UINT WM_USER = 0x0400;

// A message as a window procedure or a control's message handling sees it.
// WM_PAINT and WM_ERASEBKGND carry a device context (or 0) in WParam.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage& Message)>;

// ---------------------------------------------------------------- keys

// WM_KEYDOWN carries a virtual key in WParam and the TShiftState in LParam.
// Letters and digits are their upper-case characters.
using WORD = std::uint16_t;
inline constexpr WORD VK_ESCAPE = 0x1B;
inline constexpr WORD VK_SPACE = 0x20;
inline constexpr WORD VK_HOME = 0x24;
inline constexpr WORD VK_LEFT = 0x25;
inline constexpr WORD VK_UP = 0x26;
inline constexpr WORD VK_RIGHT = 0x27;
inline constexpr WORD VK_DOWN = 0x28;
inline constexpr WORD VK_ADD = 0x6B;
inline constexpr WORD VK_SUBTRACT = 0x6D;
inline constexpr WORD VK_OEM_PLUS = 0xBB;  // "=" and "+"
inline constexpr WORD VK_OEM_MINUS = 0xBD; // "-" and "_"
inline constexpr WORD VK_OEM_4 = 0xDB;     // "["
inline constexpr WORD VK_OEM_6 = 0xDD;     // "]"

enum TShiftStateFlag : unsigned { ssShift = 0x01, ssAlt = 0x02, ssCtrl = 0x04 };
using TShiftState = unsigned;

// ---------------------------------------------------------------- windows

// A hidden window that only receives messages, handled by Method.
HWND AllocateHWnd(TWndMethod Method);
// Destroys the window, its system timers and the messages still posted to it.
void DeallocateHWnd(HWND Window);
bool IsWindow(HWND Window);
// The default handling of a message no handler took: nothing, result 0.
LRESULT DefWindowProc(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);

// Queues a message for the window and wakes the message loop; any thread.
// false when the window does not exist.
bool PostMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);
// Has the window procedure handle the message and returns its result; from
// another thread the message is handed to the interface thread and waited for
// (0 when the interface thread no longer serves, see TThread::Synchronize).
LRESULT SendMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam);

// ---------------------------------------------------------------- system timers

// How many system timers the process may hold at once; SetTimer fails beyond.
inline constexpr int MaxSystemTimers = 1024;
// Shorter intervals are raised to this, as the system does.
inline constexpr UINT USER_TIMER_MINIMUM = 10;

// Makes (or restarts) the window's timer IDEvent: a WM_TIMER message (WParam:
// IDEvent) reaches the window through the message loop every Elapse
// milliseconds, counted from the delivery of the previous one. No timer
// procedures here: TimerProc must be nullptr. Returns IDEvent, or 0 when the
// window does not exist, TimerProc is given or no timer is left.
UINT_PTR SetTimer(HWND Window, UINT_PTR IDEvent, UINT Elapse, void* TimerProc);
bool KillTimer(HWND Window, UINT_PTR IDEvent);
// The interval of a system timer, 0 when there is none.
UINT SystemTimerInterval(HWND Window, UINT_PTR IDEvent);

// ---------------------------------------------------------------- painting

// Adds Rect (client coordinates; nullptr: the whole client area) to the area of
// the window that the message loop paints next, erasing the background first
// when Erase is set; any thread.
bool InvalidateRect(HWND Window, const TRect* Rect, bool Erase);
// The window's part of the area still to be painted, in its client coordinates;
// false (and an empty rectangle) when nothing of it is.
bool GetUpdateRect(HWND Window, TRect& Result);
// Paints the pending area of the window now. On another thread than the
// interface thread it only wakes the message loop, which then paints.
bool UpdateWindow(HWND Window);

// ---------------------------------------------------------------- message boxes

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ICONSTOP = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONSTOP;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Shows a message box through the backend and returns the button chosen (0 when
// none could be shown). From another thread the box is handed to the interface
// thread and waited for.
int MessageBox(HWND Owner, const std::string& Text, const std::string& Caption, UINT Flags);

// ---------------------------------------------------------------- the loop's waits

// Interface thread only. Blocks until there is something for the message loop
// (a posted message, a synchronised call, a due system timer, a window to paint,
// a changed surface to show or an event of the backend) or until Milliseconds
// have passed; true when something arrived. It never spins: it sleeps on a
// wake-up descriptor beside the backend's, with the next system timer as limit.
bool WaitMessageTimeout(DWORD Milliseconds);
void WaitMessage();
// Whether posted messages or synchronised calls wait in the queue; any thread.
bool QueueHasMessages();
// Interface thread only: runs the synchronised calls that wait, out of turn;
// true when it ran any.
bool CheckSynchronize();

} // namespace rx
