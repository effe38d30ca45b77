// The connection: opening, error handling, the visual, atoms and the event pump.
#include "platform/x11/x11_internal.h"

#include "platform/core/Core.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>

namespace rx::x11 {

namespace {

std::mutex TrapMutex;
std::atomic<::Display*> TrapDisplay{nullptr};
std::atomic<int> TrapCode{0};

// Errors are expected (a requestor window that vanished, a segment the server
// cannot attach) and must not end the process, as Xlib's default handler does.
int OnError(::Display* D, XErrorEvent* E) {
  if (D == TrapDisplay.load()) TrapCode = E->error_code;
  return 0;
}

// Xlib's default prints a message; the exit handler below decides what happens.
int OnIOError(::Display*) {
  return 0;
}

// Replaces Xlib's exit(): the connection is marked lost, later calls fail
// harmlessly, and the program decides how to go on.
void OnIOExit(::Display*, void* Dead) {
  *static_cast<bool*>(Dead) = true;
}

void InstallHandlers() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    XInitThreads();
    XSetErrorHandler(OnError);
    XSetIOErrorHandler(OnIOError);
  });
}

// A true-colour visual with 32-bit pixels: the default one when it is such,
// else the first of depth 24 or 32.
bool PickVisual(::Display* D, int Screen, XVisualInfo& Out) {
  int Formats = 0;
  XPixmapFormatValues* List = XListPixmapFormats(D, &Formats);
  const auto Bits = [&](int Depth) {
    for (int I = 0; I < Formats; ++I)
      if (List[I].depth == Depth) return List[I].bits_per_pixel;
    return 0;
  };
  const auto Fits = [&](const XVisualInfo& V) {
    return V.c_class == TrueColor && V.depth >= 24 && Bits(V.depth) == 32;
  };
  bool Found = false;
  XVisualInfo Template{};
  Template.visualid = XVisualIDFromVisual(DefaultVisual(D, Screen));
  Template.screen = Screen;
  int Count = 0;
  if (XVisualInfo* Infos = XGetVisualInfo(D, VisualIDMask | VisualScreenMask, &Template, &Count)) {
    if (Count > 0 && Fits(Infos[0])) Out = Infos[0], Found = true;
    XFree(Infos);
  }
  for (int Depth : {24, 32}) {
    if (Found) break;
    XVisualInfo Info{};
    if (XMatchVisualInfo(D, Screen, Depth, TrueColor, &Info) && Fits(Info))
      Out = Info, Found = true;
  }
  if (List) XFree(List);
  return Found;
}

} // namespace

ErrorTrap::ErrorTrap(::Display* D) : FDisplay(D) {
  TrapMutex.lock();
  XSync(D, False); // errors of earlier requests are not ours
  TrapCode = 0;
  TrapDisplay = D;
}

ErrorTrap::~ErrorTrap() {
  XSync(FDisplay, False);
  TrapDisplay = nullptr;
  TrapMutex.unlock();
}

bool ErrorTrap::Failed() {
  XSync(FDisplay, False);
  return TrapCode != 0;
}

std::string Latin1(const std::string& Utf8) {
  std::string Out;
  Out.reserve(Utf8.size());
  for (std::size_t I = 0; I < Utf8.size();) {
    const auto B = static_cast<unsigned char>(Utf8[I]);
    if (B < 0x80) {
      Out += static_cast<char>(B), ++I;
      continue;
    }
    int Extra = B >= 0xF0 ? 3 : B >= 0xE0 ? 2 : B >= 0xC0 ? 1 : 0;
    unsigned Code = B & (0x3F >> Extra);
    std::size_t J = I + 1;
    for (; Extra > 0 && J < Utf8.size() && (static_cast<unsigned char>(Utf8[J]) & 0xC0) == 0x80;
         ++J, --Extra)
      Code = (Code << 6) | (static_cast<unsigned char>(Utf8[J]) & 0x3F);
    Out +=
        (Extra == 0 && J > I + 1 && Code >= 0xA0 && Code <= 0xFF) ? static_cast<char>(Code) : '?';
    I = J;
  }
  return Out;
}

// ---------------------------------------------------------------- Impl

Display::Impl::~Impl() {
  if (!D) return;
  if (!Dead) {
    for (Window W : Windows)
      XDestroyWindow(D, W);
    for (Cursor C : Cursors)
      XFreeCursor(D, C);
    if (Owned) XSetSelectionOwner(D, A.Clipboard, 0, OwnTime);
  }
  ReleaseShm();
  if (Gc) XFreeGC(D, Gc);
  if (Utility && !Dead) XDestroyWindow(D, Utility);
  if (OwnColormap && !Dead) XFreeColormap(D, Cmap);
  XCloseDisplay(D);
}

Atom Display::Impl::Intern(const std::string& AtomName) {
  if (auto It = AtomCache.find(AtomName); It != AtomCache.end()) return It->second;
  const Atom Result = Dead ? 0 : XInternAtom(D, AtomName.c_str(), False);
  if (Result) AtomCache.emplace(AtomName, Result);
  return Result;
}

void Display::Impl::Drain(bool Read) {
  // A read of the connection is a system call even when nothing has come. A
  // flush reads too; Xlib does not read while events wait in its queue.
  if (Read && !Dead && !Send()) XEventsQueued(D, QueuedAfterReading);
  do {
    while (!Dead && XEventsQueued(D, QueuedAlready) > 0) {
      XEvent E;
      XNextEvent(D, &E);
      Route(E);
    }
    // What routing asked of the server goes out, for the waits that rely on
    // its answers; Xlib reads what has come meanwhile.
  } while (!Dead && Send());
}

bool Display::Impl::Send() {
  // Xlib tries a read after every flush: a flush with nothing to send would
  // cost that system call for nothing.
  if (NextRequest(D) == Flushed) return false;
  XFlush(D);
  Flushed = NextRequest(D);
  return true;
}

bool Display::Impl::WaitFor(const std::function<bool()>& Done,
                            const std::function<Clock::time_point()>& Deadline) {
  for (;;) {
    Drain();
    if (Done()) return true;
    if (Dead) return false;
    const auto Left = Deadline() - Clock::now();
    if (Left <= Clock::duration::zero()) return false;
    pollfd P{ConnectionNumber(D), POLLIN, 0};
    const auto Ms = std::chrono::ceil<std::chrono::milliseconds>(Left).count();
    poll(&P, 1, static_cast<int>(std::min<long long>(Ms, 1000)));
  }
}

void Display::Impl::Route(XEvent& E) {
  if (auto It = Private.find(E.xany.window); It != Private.end()) {
    It->second(E);
    return;
  }
  switch (E.type) {
  case SelectionRequest:
    Serve(E.xselectionrequest);
    return;
  case SelectionClear:
    if (E.xselectionclear.window == Utility && E.xselectionclear.selection == A.Clipboard &&
        Owned) {
      Owned = false;
      Offer.clear();
      Queue.push_back({EventKind::ClipboardLost, 0});
    }
    return;
  case SelectionNotify:
    if (E.xselection.requestor == Utility)
      Notified(E.xselection);
    else
      DropData(E.xselection);
    return;
  case DestroyNotify:
    // A requestor of a transfer in pieces, or the clipboard's owner (our own
    // windows come on below).
    if (E.xdestroywindow.window == E.xdestroywindow.event)
      ForeignWindowGone(E.xdestroywindow.window);
    break;
  case PropertyNotify: {
    const XPropertyEvent& P = E.xproperty;
    if (P.window == Utility) {
      if (P.atom == A.StampProperty && P.state == PropertyNewValue)
        StampSeen = true, Stamp = P.time;
      else if (In.Active && P.atom == In.Property && P.state == PropertyNewValue)
        ChunkArrived();
    } else if (P.state == PropertyDelete) {
      Continue(P.window, P.atom);
    }
    return;
  }
  default:
    break;
  }

  const Window W = E.xany.window;
  if (!Windows.count(W)) return;
  Event Out;
  Out.Window = W;
  switch (E.type) {
  case Expose:
    Out.Kind = EventKind::Paint;
    Out.X = E.xexpose.x, Out.Y = E.xexpose.y;
    Out.Width = E.xexpose.width, Out.Height = E.xexpose.height;
    break;
  case ConfigureNotify: {
    const XConfigureEvent& C = E.xconfigure;
    if (C.window != W) return;
    Out.Kind = EventKind::Configure;
    Out.X = C.x, Out.Y = C.y;
    Window Child = 0;
    // Real events give the position inside a window manager's frame; synthetic
    // ones (ICCCM) already give it on the screen.
    if (!C.send_event) XTranslateCoordinates(D, W, Root, 0, 0, &Out.X, &Out.Y, &Child);
    Out.Width = C.width, Out.Height = C.height;
    break;
  }
  case ClientMessage:
    if (DropMessage(E.xclient)) return;
    if (E.xclient.message_type != A.WmProtocols || E.xclient.format != 32 ||
        static_cast<Atom>(E.xclient.data.l[0]) != A.WmDeleteWindow)
      return;
    Out.Kind = EventKind::CloseRequest;
    break;
  case FocusIn:
  case FocusOut:
    // Grabs (a window manager's task switcher) and pointer focus are no change
    // of the active window.
    if (E.xfocus.mode == NotifyGrab || E.xfocus.mode == NotifyUngrab ||
        E.xfocus.detail == NotifyPointer || E.xfocus.detail == NotifyInferior)
      return;
    Out.Kind = E.type == FocusIn ? EventKind::Activated : EventKind::Deactivated;
    break;
  case EnterNotify:
  case LeaveNotify:
    Out.Kind = E.type == EnterNotify ? EventKind::MouseEnter : EventKind::MouseLeave;
    Out.X = E.xcrossing.x, Out.Y = E.xcrossing.y;
    break;
  case KeyPress:
    if (!KeyPressed(E.xkey, Out)) return;
    break;
  case DestroyNotify:
    if (E.xdestroywindow.window != W) return;
    Windows.erase(W);
    Out.Kind = EventKind::Destroyed;
    break;
  default:
    return;
  }
  Queue.push_back(Out);
}

std::optional<Time> Display::Impl::ServerTime() {
  StampSeen = false;
  XChangeProperty(D, Utility, A.StampProperty, A.StampProperty, 8, PropModeAppend, nullptr, 0);
  const auto Deadline = Clock::now() + Limits.Timeout;
  if (!WaitFor([this] { return StampSeen; }, [&] { return Deadline; })) return std::nullopt;
  return Stamp;
}

// ---------------------------------------------------------------- Display

Display::Display(const std::string& Name) : FImpl(std::make_unique<Impl>()) {
  InstallHandlers();
  Impl& I = *FImpl;
  const char* Env = std::getenv("DISPLAY");
  I.Name = !Name.empty() ? Name : (Env ? Env : "");
  if (I.Name.empty()) throw Exception("Cannot open the X display: DISPLAY is not set");
  I.D = XOpenDisplay(I.Name.c_str());
  if (!I.D) throw Exception("Cannot open the X display \"" + I.Name + "\"");
  XSetIOErrorExitHandler(I.D, OnIOExit, &I.Dead);

  I.Screen = DefaultScreen(I.D);
  I.Root = RootWindow(I.D, I.Screen);
  XVisualInfo Info{};
  if (!PickVisual(I.D, I.Screen, Info))
    throw Exception("The X display \"" + I.Name +
                    "\" offers no true-colour visual with 32-bit pixels");
  I.Vis = Info.visual;
  I.Depth = Info.depth;
  I.Layout = PixelLayout(static_cast<std::uint32_t>(Info.red_mask),
                         static_cast<std::uint32_t>(Info.green_mask),
                         static_cast<std::uint32_t>(Info.blue_mask), Info.depth);
  if (I.Vis == DefaultVisual(I.D, I.Screen)) {
    I.Cmap = DefaultColormap(I.D, I.Screen);
  } else {
    I.Cmap = XCreateColormap(I.D, I.Root, I.Vis, AllocNone);
    I.OwnColormap = true;
  }

  const char* Names[] = {"WM_PROTOCOLS",
                         "WM_DELETE_WINDOW",
                         "_NET_WM_NAME",
                         "_NET_WM_ICON_NAME",
                         "UTF8_STRING",
                         "_NET_WM_ICON",
                         "_NET_FRAME_EXTENTS",
                         "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_DIALOG",
                         "_NET_WM_STATE",
                         "_NET_WM_STATE_MODAL",
                         "CLIPBOARD",
                         "TARGETS",
                         "TIMESTAMP",
                         "INCR",
                         "RXGIF_SELECTION",
                         "RXGIF_SELECTION2",
                         "RXGIF_TIMESTAMP"};
  constexpr int Count = sizeof(Names) / sizeof(Names[0]);
  static_assert(Count * sizeof(Atom) == sizeof(I.A));
  Atom Interned[Count] = {};
  XInternAtoms(I.D, const_cast<char**>(Names), Count, False, Interned);
  std::memcpy(&I.A, Interned, sizeof(I.A));

  XSetWindowAttributes Attributes{};
  Attributes.colormap = I.Cmap;
  Attributes.event_mask = PropertyChangeMask;
  I.Utility = XCreateWindow(I.D, I.Root, -10, -10, 1, 1, 0, I.Depth, InputOutput, I.Vis,
                            CWColormap | CWBorderPixel | CWEventMask, &Attributes);
  I.Gc = XCreateGC(I.D, I.Utility, 0, nullptr);

  I.ShmPossible = XShmQueryExtension(I.D) && ImageByteOrder(I.D) == LSBFirst;
  I.ShmOn = I.ShmPossible;

  long MaxRequest = XExtendedMaxRequestSize(I.D);
  if (MaxRequest == 0) MaxRequest = XMaxRequestSize(I.D);
  I.ChunkBytes = std::min<std::size_t>(65536, static_cast<std::size_t>(MaxRequest) * 4 - 1024);
  if (I.Dead) throw Exception("The X display \"" + I.Name + "\" closed the connection");
}

Display::~Display() = default;

const std::string& Display::Name() const {
  return FImpl->Name;
}
int Display::FileDescriptor() const {
  return ConnectionNumber(FImpl->D);
}
bool Display::Connected() const {
  return !FImpl->Dead;
}

std::vector<Event> Display::Pump(bool Read) {
  Impl& I = *FImpl;
  I.Drain(Read);
  I.ExpireTransfers();
  std::vector<Event> Out(I.Queue.begin(), I.Queue.end());
  I.Queue.clear();
  return Out;
}

bool Display::Pending() {
  Impl& I = *FImpl;
  if (!I.Queue.empty()) return true;
  if (I.Dead) return false;
  I.Send();
  return XEventsQueued(I.D, QueuedAlready) > 0;
}

void Display::Sync() {
  if (!FImpl->Dead) XSync(FImpl->D, False);
}

// Read from what the connection was told when it opened: no request is made.
int Display::ScreenWidth() const {
  return DisplayWidth(FImpl->D, FImpl->Screen);
}
int Display::ScreenHeight() const {
  return DisplayHeight(FImpl->D, FImpl->Screen);
}

} // namespace rx::x11
