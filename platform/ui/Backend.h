// The window system under the platform: the services a backend gives (top-level
// windows, their pictures, cursors and icons, message boxes, the clipboard of
// other programs, an event source for the message loop), the functions a
// backend calls to report back, and the few it asks of the platform. This is
// the whole contract: a backend includes no private header of the platform.
//
// One backend serves the process. The program installs the X11 backend, tests
// the headless one, before any window exists. Until one is installed the base
// class serves: windows exist only as their surfaces, message boxes answer IDOK
// at once and no other program shares the clipboard.
//
// Threads: the platform calls the backend on the interface thread only (work
// that arises on other threads is handed over first), and the backend calls the
// Backend... functions below on the interface thread only.
#pragma once

#include "platform/core/Core.h"
#include "platform/graphics/Gdi.h"
#include "platform/ui/Messages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rx {

enum TWindowState { wsNormal, wsMinimized, wsMaximized };

// What a new top-level window looks like. Bounds are the outer bounds in
// screen pixels, frame included; the client area is ClientWidth x ClientHeight.
// With DefaultPosition the backend (or the window manager) picks the place.
struct TWindowParams {
  std::string Caption;
  TRect Bounds;
  int ClientWidth = 0;
  int ClientHeight = 0;
  bool DefaultPosition = false;
  TWindowState State = wsNormal;
};

// Pixels, rows top-down, one 32-bit word each: 0x00RRGGBB for surfaces (in
// memory blue, green, red, 0), 0xAARRGGBB for icons (alpha 0 is see-through).
struct TPixelImage {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Pixels;
  bool Empty() const { return Width <= 0 || Height <= 0; }
  std::uint32_t At(int X, int Y) const {
    return Pixels[static_cast<std::size_t>(Y) * static_cast<std::size_t>(Width) +
                  static_cast<std::size_t>(X)];
  }
};

// A monochrome cursor: two planes of Height rows, each row (Width + 15) / 16 * 2
// bytes, most significant bit first. AND 1 / XOR 0 is see-through, AND 0 / XOR 0
// black, AND 0 / XOR 1 white, AND 1 / XOR 1 inverts the screen.
struct TCursorImage {
  int Width = 0;
  int Height = 0;
  TPoint HotSpot;
  std::vector<std::uint8_t> AndMask;
  std::vector<std::uint8_t> XorMask;
};

class TUIBackend {
public:
  virtual ~TUIBackend() = default;

  // ---- event source
  // A descriptor the message loop waits on beside its own wake-up; -1 for none.
  virtual int EventFd() { return -1; }
  // Handles every event the backend has read already and, when Readable (the
  // loop saw EventFd readable), reads and handles what waits there too; never
  // blocks. The loop calls it before each message and before it blocks, and
  // blocks afterwards on EventFd, so nothing read may stay buffered.
  virtual void DispatchEvents(bool /*Readable*/) {}
  // Sends buffered requests out; the loop calls it before it blocks.
  virtual void Flush() {}

  // ---- screen
  // The screen's size in pixels (X: width, Y: height).
  virtual TPoint ScreenSize() { return {1024, 768}; }

  // ---- top-level windows
  virtual void CreateWindow(HWND /*Window*/, const TWindowParams& /*Params*/) {}
  virtual void DestroyWindow(HWND /*Window*/) {}
  virtual void ShowWindow(HWND /*Window*/, bool /*Visible*/) {}
  virtual void SetWindowBounds(HWND /*Window*/, const TRect& /*Bounds*/, int /*ClientWidth*/,
                               int /*ClientHeight*/) {}
  virtual void SetWindowCaption(HWND /*Window*/, const std::string& /*Caption*/) {}
  virtual void SetWindowState(HWND /*Window*/, TWindowState /*State*/) {}
  // An empty image: no icon of the window's own.
  virtual void SetWindowIcon(HWND /*Window*/, const TPixelImage& /*Icon*/) {}
  // nullptr: the system's default pointer.
  virtual void SetWindowCursor(HWND /*Window*/, const TCursorImage* /*Cursor*/) {}
  // The window's surface changed in Area (client coordinates); read it with
  // ReadWindowSurface and show it.
  virtual void PresentSurface(HWND /*Window*/, const TRect& /*Area*/) {}

  // ---- message boxes: shown modally; returns the button (IDOK, ...)
  virtual int MessageBox(HWND /*Owner*/, const std::string& /*Text*/,
                         const std::string& /*Caption*/, UINT /*Flags*/) {
    return IDOK;
  }

  // ---- clipboard (the platform holds no lock of its own while it calls these,
  // so a backend may look up format names)
  // This process has put new content in the clipboard, in these formats; read
  // each with OwnClipboardData when another program asks.
  virtual void ClipboardChanged(const std::vector<UINT>& /*Formats*/) {}
  // Whether another program holds the clipboard now; the platform then reads
  // through the two below instead of its own content.
  virtual bool ForeignClipboard() { return false; }
  virtual std::vector<UINT> ForeignClipboardFormats() { return {}; }
  // The bytes another program offers in the format (CF_BITMAP: a bitmap file);
  // nothing when it offers none. The platform treats them as untrusted.
  virtual std::optional<std::vector<std::uint8_t>> ForeignClipboardData(UINT /*Format*/) {
    return std::nullopt;
  }
};

// The backend in use, and the installation of another (the former is returned;
// nullptr for the built-in base). Interface thread, before windows exist.
TUIBackend& UIBackend();
std::unique_ptr<TUIBackend> SetUIBackend(std::unique_ptr<TUIBackend> Backend);

// ---------------------------------------------------------------- reports of the backend

// The window was moved or resized by the user or the window manager.
void BackendWindowMoved(HWND Window, int Left, int Top, int ClientWidth, int ClientHeight);
// An area of the window must be shown again (client coordinates); the platform
// answers with PresentSurface from what the surface holds.
void BackendWindowExposed(HWND Window, const TRect& Area);
// The user asked to close the window: it receives WM_CLOSE.
void BackendCloseRequested(HWND Window);
// The window became the active one, or stopped being it.
void BackendWindowActivated(HWND Window, bool Active);
// A key went down while the window had the keyboard: it receives WM_KEYDOWN.
void BackendKeyDown(HWND Window, WORD Key, TShiftState Shift);
// Files were dropped on the window (absolute paths, as the dropping program
// named them); its form's OnDropFiles gets them.
void BackendFilesDropped(HWND Window, const std::vector<std::string>& Files);

// ---------------------------------------------------------------- what a backend reads

// The pixels of Area of the window's surface (clipped to it); empty for a window
// without surface.
TPixelImage ReadWindowSurface(HWND Window, const TRect& Area);
// The same into Image, whose memory is reused: Pixels may hold more words than
// Width x Height. False (and Image empty) when there is nothing to read.
bool ReadWindowSurface(HWND Window, const TRect& Area, TPixelImage& Image);
// A part of a window's surface lent for reading: Height rows of Width pixel
// words from First, Stride bytes apart, at At of the client area. The words
// are 0x00RRGGBB except that the top byte may hold anything.
struct TSurfaceRows {
  const std::uint32_t* First = nullptr;
  std::ptrdiff_t Stride = 0;
  int Width = 0;
  int Height = 0;
  TPoint At;
};
// Calls Read with the surface's own rows of Area (clipped to it), under the
// surface's lock, so that a backend copies them once, where it needs them.
// Read must not call the platform. False (Read not called) when there is
// nothing to read.
bool ReadWindowSurface(HWND Window, const TRect& Area,
                       const std::function<void(const TSurfaceRows&)>& Read);
// The formats of this process's own clipboard content, and the bytes of one
// (CF_BITMAP: a bitmap file); nothing for a format it does not hold.
std::vector<UINT> OwnClipboardFormats();
std::optional<std::vector<std::uint8_t>> OwnClipboardData(UINT Format);

// ---------------------------------------------------------------- what a backend asks of the
// platform

// Wakes the message loop, which then calls DispatchEvents again before it
// blocks: for events the backend has read already, which EventFd does not show.
void WakeMessageLoop();

// What goes on while a modal window of the backend (a message box) waits with
// its own event loop: that loop waits also on MessageLoopWakeFd and calls
// ServeModal whenever it is readable. Synchronised calls of other threads run
// and windows are painted and shown; posted messages and timers wait for the
// message loop.
int MessageLoopWakeFd();
void ServeModal();

// The top-level window that Window is part of (itself for a top-level window);
// 0 for a hidden window or a handle that names no window.
HWND TopLevelWindow(HWND Window);

// The number of a registered clipboard format by its name, in any case; 0 when
// no format has that name. Unlike RegisterClipboardFormat it registers nothing,
// so that names offered by other programs do not fill the table.
UINT FindClipboardFormat(const std::string& Name);
// Which opening of the clipboard is under way: a new number each time it is
// opened, 0 while it is closed. A backend tells one paste from the next by it.
unsigned long ClipboardOpening();

} // namespace rx
