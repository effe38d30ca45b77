// One connection to an X server: top-level windows, image output, cursors, the
// window icon, the CLIPBOARD selection and a modal message box.
//
// Threads: a Display and everything made through it belong to the thread that
// opened it, and every call must come from that thread; the platform routes
// other threads' requests through its message loop. XInitThreads() is called
// before the connection opens only so that a stray call from another thread
// cannot corrupt Xlib's own state; this class itself is not thread-safe.
//
// The event loop: the caller polls FileDescriptor() for input and calls Pump(),
// which never blocks; Pump(false) when the poll showed nothing, which then
// touches the connection only to send requests. Some calls (Read, ListTargets,
// ClipboardOwner, Own, MessageBox) wait for the server and may read events
// meant for later while they wait; those are kept and returned by the next
// Pump(). Ask Pending() before every poll: when it is true, poll would not show
// the waiting events, so pump again instead.
//
// A lost connection never ends the process: Connected() turns false, Pump()
// returns nothing more, waits return at once and other calls do nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rx::x11 {

using WindowId = std::uint64_t; // an X window id; 0 is none
using CursorId = std::uint64_t; // an X cursor id; 0 is none
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline NoDeadline = Deadline::max();

enum class EventKind {
  Paint,         // X, Y, Width, Height: an area of the client to repaint (exposed)
  CloseRequest,  // the window manager asks the window to close (WM_DELETE_WINDOW)
  Configure,     // X, Y: the client's top-left on the screen; Width, Height: client size
  Activated,     // the window became the active one (it has the keyboard focus)
  Deactivated,   // it lost the keyboard focus
  MouseEnter,    // X, Y: pointer position in the client
  MouseLeave,    // the pointer left the client
  Destroyed,     // the window is gone (destroyed by someone else); its id is dead
  ClipboardLost, // another client took the clipboard; Window is 0
  KeyDown,       // X: the key's virtual key code (0x1B Escape, 0x20 Space, 0x24 Home,
                 // 0x25 to 0x28 the arrows, letters and digits as their upper-case
                 // character); Y: Modifier bits. Other keys are not reported.
  Drop,          // Files: the local files another program dropped on the window
};

// The modifiers a KeyDown event reports in Y.
enum Modifier : int { ModShift = 1, ModAlt = 2, ModControl = 4 };

struct Event {
  EventKind Kind = EventKind::Paint;
  WindowId Window = 0;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  std::vector<std::string> Files{};
};

// The local files a drop's text/uri-list names, in its order: file URIs of
// this host only, percent-decoded. Lines that are not such URIs, or whose
// escapes are broken or decode to a NUL, are left out: the list comes from
// another program.
std::vector<std::string> FilesFromUriList(const std::string& Text);

struct WindowOptions {
  int X = 0; // where the window's outer top-left goes on the screen
  int Y = 0;
  int Width = 1; // the client area; the window manager's frame comes on top
  int Height = 1;
  std::string Caption;                // UTF-8
  std::string ClassName = "RxGif";    // WM_CLASS class
  std::string InstanceName = "rxgif"; // WM_CLASS instance
};

struct Rectangle {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

// The window manager's frame around a client (_NET_FRAME_EXTENTS); all 0 when
// there is no frame or the window manager does not say.
struct FrameExtents {
  int Left = 0;
  int Right = 0;
  int Top = 0;
  int Bottom = 0;
};

struct ClipboardLimits {
  std::size_t MaxBytes = std::size_t{256} << 20; // larger offers are refused
  // How long a reply, or the next piece of a transfer in pieces, may take.
  std::chrono::milliseconds Timeout{3000};
};

// Lets a caller keep its own loop alive while a modal window waits: events of
// other windows go to OnEvent (otherwise they wait for the next Pump), and
// OnExtraFd runs whenever ExtraFd is readable (an eventfd or pipe of the caller).
struct ModalHooks {
  int ExtraFd = -1;
  std::function<void()> OnExtraFd;
  std::function<void(const Event&)> OnEvent;
};

class Display {
public:
  // Opens the display Name, or $DISPLAY when Name is empty. Raises rx::Exception
  // naming the display when there is none or it cannot be opened, or when it
  // offers no true-colour visual with 32-bit pixels.
  explicit Display(const std::string& Name = {});
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // ------------------------------------------------------------ connection
  const std::string& Name() const;
  int FileDescriptor() const;
  bool Connected() const;
  // Handles everything that has arrived, serves clipboard requests, and returns
  // the window events in the order they came. Never blocks. Read false
  // handles only what was read already (a read costs a system call).
  std::vector<Event> Pump(bool Read = true);
  // Sends buffered requests, if any; true when events are already read and
  // waiting for Pump (poll on the descriptor would not report them).
  bool Pending();
  // Sends buffered requests and waits until the server has handled them.
  void Sync();
  // The size of the screen the windows go on, in pixels.
  int ScreenWidth() const;
  int ScreenHeight() const;

  // ------------------------------------------------------------ windows
  // A top-level window, not yet shown. 0 when the sizes are out of range.
  WindowId CreateWindow(const WindowOptions& Options);
  void DestroyWindow(WindowId Window);
  void Show(WindowId Window);
  void Hide(WindowId Window);
  void SetCaption(WindowId Window, const std::string& Caption);
  void MoveResize(WindowId Window, int X, int Y, int Width, int Height);
  // The client area: its top-left on the screen and its size.
  std::optional<Rectangle> ClientRect(WindowId Window);
  FrameExtents Frame(WindowId Window);

  // ------------------------------------------------------------ image output
  // Shows Width x Height pixels at (X, Y) of the window's client. Pixels are
  // 32-bit B, G, R, X bytes (X is not sent), rows top-down, Stride bytes
  // apart; they are copied before Put returns. false (and nothing drawn) for
  // an unknown window or arguments out of range.
  bool Put(WindowId Window, const std::uint32_t* Pixels, std::ptrdiff_t Stride, int Width,
           int Height, int X, int Y);
  // Whether Put goes through shared memory (MIT-SHM); it can be turned off,
  // and is off when the server cannot share memory with this process.
  bool SharedMemory() const;
  void SetSharedMemory(bool Use);

  // ------------------------------------------------------------ icon, cursors
  // The window's icon (_NET_WM_ICON) from Width x Height pixels of 0xAARRGGBB,
  // rows top-down, each side 1 .. 128. false when the arguments are out of range.
  bool SetIcon(WindowId Window, const std::uint32_t* Argb, int Width, int Height);
  // A 32 x 32 two-colour cursor. Image and Mask hold 32 rows of 4 bytes, the
  // leftmost pixel in the most significant bit. Mask 1 draws the pixel: white
  // where Image is 1, black where it is 0; Mask 0 leaves it transparent.
  // 0 when the hot spot lies outside the 32 x 32 square.
  CursorId CreateCursor(const std::uint8_t* Image, const std::uint8_t* Mask, int HotX, int HotY);
  // The cursor shown over the window; 0 gives the parent's (the default).
  void SetCursor(WindowId Window, CursorId Cursor);
  void FreeCursor(CursorId Cursor);

  // ------------------------------------------------------------ clipboard
  // Takes the CLIPBOARD selection and offers the targets, each under its name
  // (property type = the target, 8-bit data) beside TARGETS and TIMESTAMP. The
  // display's own hidden window owns it, so the offer outlives the window the
  // user copied from. An empty map gives the selection up. false when the
  // server did not hand over the selection.
  bool Own(const std::map<std::string, std::vector<std::uint8_t>>& Targets);
  void Disown();
  bool Owns() const;
  // The current owner's targets as it lists them (TARGETS included); empty when
  // there is no owner or it does not answer in time.
  // Reading gives up at Until, however well the owner keeps to the limits'
  // time for each step.
  std::vector<std::string> ListTargets(Deadline Until = NoDeadline);
  // The current owner's data for Target. Data of 16 or 32 bits per item comes
  // as 2- or 4-byte items in host order. Nothing when there is no owner, it
  // refuses, it exceeds the limits, or it does not answer in time.
  std::optional<std::vector<std::uint8_t>> Read(const std::string& Target,
                                                Deadline Until = NoDeadline);
  // Who holds the CLIPBOARD selection now: a number that stays the same while
  // the same window of another program holds it, and changes when another
  // window takes it or that window ends (its id may come back for a window of
  // another program). 0 when there is none or it is this connection.
  std::uint64_t ClipboardOwner();
  void SetClipboardLimits(const ClipboardLimits& Limits);

  // ------------------------------------------------------------ message box
  // Shows a small window with Title, the Text (wrapped) and an OK button, and
  // returns when the user presses OK, Enter or Escape, or closes it, or when
  // the connection is lost. Owner, when given, is the window it belongs to.
  void MessageBox(const std::string& Title, const std::string& Text, WindowId Owner = 0,
                  const ModalHooks& Hooks = {});

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

} // namespace rx::x11
