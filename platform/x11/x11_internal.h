// The state behind Display, shared by the files of this folder. Folder-private:
// the only header that pulls in Xlib and its macros.
#pragma once

#include "platform/x11/X11Display.h"
#include "platform/x11/pixels_internal.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rx::x11 {

using Clock = std::chrono::steady_clock;
using Blob = std::shared_ptr<const std::vector<std::uint8_t>>;

// Catches the errors of the requests made while it lives (Xlib reports errors
// asynchronously, through one handler for the whole process). Construction
// and Failed() wait for the server.
class ErrorTrap {
public:
  explicit ErrorTrap(::Display* D);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  bool Failed();

private:
  ::Display* FDisplay;
};

// A property's content as the server keeps it: items of Format bits.
struct PropertyData {
  Atom Type = 0;
  int Format = 8;
  std::vector<std::uint8_t> Bytes; // 16- and 32-bit items in host order
};

struct Display::Impl {
  ~Impl();

  ::Display* D = nullptr;
  std::string Name;
  int Screen = 0;
  Window Root = 0;
  Visual* Vis = nullptr;
  int Depth = 0;
  Colormap Cmap = 0;
  bool OwnColormap = false;
  PixelLayout Layout;
  Window Utility = 0; // hidden: owns the selection, receives replies and time stamps
  GC Gc = nullptr;
  bool Dead = false;
  std::deque<Event> Queue;

  struct {
    Atom WmProtocols, WmDeleteWindow, NetWmName, NetWmIconName, Utf8String, NetWmIcon,
        NetFrameExtents, NetWmWindowType, NetWmWindowTypeDialog, NetWmState, NetWmStateModal,
        Clipboard, Targets, Timestamp, Incr, ReadProperty, ReadPropertyAlt, StampProperty;
  } A{};
  std::map<std::string, Atom> AtomCache;
  Atom Intern(const std::string& Name);

  std::set<Window> Windows;
  std::set<Cursor> Cursors;
  // Windows whose events go to their own handler (modal windows), not the queue.
  std::map<Window, std::function<void(XEvent&)>> Private;

  // Image output.
  bool ShmPossible = false;
  bool ShmOn = false;
  XShmSegmentInfo Shm{};
  std::size_t ShmSize = 0;
  // A put from the segment that the server may not have read yet, and its
  // request's number.
  bool ShmPending = false;
  unsigned long ShmSerial = 0;
  std::vector<std::uint32_t> Scratch;
  bool EnsureShm(std::size_t Bytes);
  void ReleaseShm();

  // Clipboard, owning side.
  bool Owned = false;
  Time OwnTime = 0;
  std::map<Atom, Blob> Offer;
  std::size_t ChunkBytes = 65536; // larger data goes out in pieces (INCR)
  struct Outgoing {
    Window Requestor = 0;
    Atom Property = 0;
    Atom Type = 0;
    Blob Data;
    std::size_t Offset = 0;
    Clock::time_point Last;
  };
  std::vector<Outgoing> Outgoings;
  void Serve(const XSelectionRequestEvent& Request);
  bool Answer(const XSelectionRequestEvent& Request, Atom Property);
  void Continue(Window Requestor, Atom Property);
  void EndTransfer(std::size_t Index);
  void Watch(Window W);
  void ForeignWindowGone(Window W);
  // The clipboard's owner as last seen, watched for its end, and its mark.
  Window OwnerSeen = 0;
  std::uint64_t OwnerMark = 0;
  std::uint64_t OwnerMarks = 0;
  void ExpireTransfers();

  // Clipboard, reading side: one conversion at a time.
  ClipboardLimits Limits;
  bool UseAltProperty = false;
  struct Incoming {
    bool Active = false;
    Atom Target = 0;
    Atom Property = 0;
    bool Incr = false;
    bool Done = false;
    bool Failed = false;
    PropertyData Data;
    Clock::time_point Last;
  } In;
  std::optional<PropertyData> Convert(Atom Target, Deadline Until);
  std::optional<PropertyData> FromOffer(Atom Target) const;
  std::optional<PropertyData> ReadSelection(Atom Target, Deadline Until);
  void Notified(const XSelectionEvent& Notify);
  void ChunkArrived();
  enum class Take { Absent, TooLarge, Taken };
  Take TakeProperty(Window W, Atom Property, std::size_t Cap, PropertyData& Out);

  // A time stamp from the server, for taking the selection.
  bool StampSeen = false;
  Time Stamp = 0;
  std::optional<Time> ServerTime();

  // Events. Drain reads the connection first when Read; otherwise it handles
  // only what Xlib has read already.
  void Drain(bool Read = true);
  // Sends the requests made since the last time, if any; false when there
  // were none.
  bool Send();
  unsigned long Flushed = 0; // the number of the next request when last sent
  void Route(XEvent& E);
  // Handles events until Done() or Deadline() has passed; false on timeout or
  // a lost connection.
  bool WaitFor(const std::function<bool()>& Done,
               const std::function<Clock::time_point()>& Deadline);

  // Keys: false for keys that are not reported.
  bool KeyPressed(XKeyEvent& Key, Event& Out);

  // Drops onto our windows (XDND), one at a time: the source that entered,
  // the window it is over, whether it offers a URI list, and whether the list
  // was asked for and its answer is awaited.
  struct DropState {
    Window Source = 0;
    Window Target = 0;
    bool UriList = false;
    bool Fetching = false;
  } Dnd;
  // Announces that the window takes drops.
  void AcceptDrops(Window W);
  // Handles the protocol's client messages; false for any other message.
  bool DropMessage(const XClientMessageEvent& Message);
  // The answer to the list's conversion, on one of our windows.
  void DropData(const XSelectionEvent& Notify);
  void SendDropMessage(Window To, const char* Type, long Accepted, long Action);

  // Windows.
  bool Known(WindowId W) const { return Windows.count(static_cast<Window>(W)) != 0; }
  void SetTitle(Window W, const std::string& Utf8);
  void SetPositionHints(Window W, int X, int Y, int Width, int Height, bool Fixed);
};

// UTF-8 as Latin-1 for the core protocol's 8-bit strings; other characters
// and broken sequences become '?'.
std::string Latin1(const std::string& Utf8);

} // namespace rx::x11
