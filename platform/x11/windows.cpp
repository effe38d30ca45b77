// Top-level windows: creation with the properties window managers read,
// showing, moving and geometry.
#include "platform/x11/x11_internal.h"

namespace rx::x11 {

namespace {

// Both creation and moving pass through this check before sizes are cast to unsigned, so a
// negative size never turns into a huge one. Width 0 fails as well, since X has no empty windows;
// 1 and 32767 pass, 32768 does not.
bool ValidGeometry(int X, int Y, int Width, int Height) {
  const auto In = [](int V, int Lo, int Hi) { return V >= Lo && V <= Hi; };
  // The protocol carries positions in 16 bits and sizes in 15.
  return In(X, -32768, 32767) && In(Y, -32768, 32767) && In(Width, 1, 32767) &&
         In(Height, 1, 32767);
}

} // namespace

// Stores the title twice: as Latin-1 in the core properties and as unchanged UTF-8 in the _NET
// ones, which current window managers prefer.
void Display::Impl::SetTitle(Window W, const std::string& Utf8) {
  const std::string Narrow = Latin1(Utf8);
  const auto Text = [&](Atom Property, Atom Type, const std::string& Value) {
    XChangeProperty(D, W, Property, Type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(Value.data()),
                    static_cast<int>(Value.size()));
  };
  Text(XA_WM_NAME, XA_STRING, Narrow);
  Text(XA_WM_ICON_NAME, XA_STRING, Narrow);
  Text(A.NetWmName, A.Utf8String, Utf8);
  Text(A.NetWmIconName, A.Utf8String, Utf8);
}

// USPosition makes window managers keep the stated place instead of choosing one.
void Display::Impl::SetPositionHints(Window W, int X, int Y, int Width, int Height, bool Fixed) {
  XSizeHints Hints{};
  Hints.flags = USPosition | PPosition | USSize | PSize | PWinGravity;
  Hints.x = X, Hints.y = Y, Hints.width = Width, Hints.height = Height;
  // With this gravity the window manager puts the outer corner of its frame, not the client area,
  // at X, Y.
  Hints.win_gravity = NorthWestGravity;
  if (Fixed) {
    // Equal minimum and maximum sizes are how a window asks not to be resizable.
    Hints.flags |= PMinSize | PMaxSize;
    Hints.min_width = Hints.max_width = Width;
    Hints.min_height = Hints.max_height = Height;
  }
  // Replaces the whole property, so a later call without Fixed also drops the size limits.
  XSetWMNormalHints(D, W, &Hints);
}

WindowId Display::CreateWindow(const WindowOptions& Options) {
  Impl& I = *FImpl;
  if (I.Dead || !ValidGeometry(Options.X, Options.Y, Options.Width, Options.Height)) return 0;
  XSetWindowAttributes Attributes{};
  // No background: the owner paints every exposed area, and the server does not
  // flash a colour first.
  Attributes.background_pixmap = None;
  // Border and colormap are given explicitly because the defaults come from the parent, and a
  // visual or depth unlike the root's would then fail with BadMatch.
  Attributes.border_pixel = 0;
  Attributes.colormap = I.Cmap;
  // On a resize the server keeps the old pixels at the top left instead of discarding them.
  Attributes.bit_gravity = NorthWestGravity;
  Attributes.event_mask = ExposureMask | StructureNotifyMask | FocusChangeMask | EnterWindowMask |
                          LeaveWindowMask | KeyPressMask;
  const Window W = XCreateWindow(
      I.D, I.Root, Options.X, Options.Y, static_cast<unsigned>(Options.Width),
      static_cast<unsigned>(Options.Height), 0, I.Depth, InputOutput, I.Vis,
      CWBackPixmap | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask, &Attributes);
  if (!W) return 0;
  I.SetTitle(W, Options.Caption);
  // XClassHint wants writable char pointers, hence the local copies; Xlib has copied the text when
  // the call returns.
  std::string Instance = Options.InstanceName, Class = Options.ClassName;
  XClassHint ClassHint{Instance.data(), Class.data()};
  XSetClassHint(I.D, W, &ClassHint);
  // Closing the window then arrives as a client message; without this a window manager may cut the
  // whole connection.
  Atom Protocols[] = {I.A.WmDeleteWindow};
  XSetWMProtocols(I.D, W, Protocols, 1);
  I.SetPositionHints(W, Options.X, Options.Y, Options.Width, Options.Height, false);
  XWMHints Hints{};
  Hints.flags = InputHint | StateHint;
  Hints.input = True;
  Hints.initial_state = NormalState;
  XSetWMHints(I.D, W, &Hints);
  I.AcceptDrops(W);
  I.Windows.insert(W);
  return W;
}

void Display::DestroyWindow(WindowId Window) {
  Impl& I = *FImpl;
  if (!I.Known(Window)) return;
  I.Windows.erase(Window);
  // On a dead connection the window is only forgotten, with no request sent.
  if (!I.Dead) XDestroyWindow(I.D, Window);
}

void Display::Show(WindowId Window) {
  Impl& I = *FImpl;
  if (!I.Dead && I.Known(Window)) XMapWindow(I.D, Window);
}

void Display::Hide(WindowId Window) {
  Impl& I = *FImpl;
  // Withdrawing also tells the window manager through a synthetic UnmapNotify, which a plain unmap
  // would not do for an iconified window.
  if (!I.Dead && I.Known(Window)) XWithdrawWindow(I.D, Window, I.Screen);
}

void Display::SetCaption(WindowId Window, const std::string& Caption) {
  Impl& I = *FImpl;
  if (!I.Dead && I.Known(Window)) I.SetTitle(Window, Caption);
}

void Display::MoveResize(WindowId Window, int X, int Y, int Width, int Height) {
  Impl& I = *FImpl;
  if (I.Dead || !I.Known(Window) || !ValidGeometry(X, Y, Width, Height)) return;
  I.SetPositionHints(Window, X, Y, Width, Height, false);
  XMoveResizeWindow(I.D, Window, X, Y, static_cast<unsigned>(Width), static_cast<unsigned>(Height));
}

std::optional<Rectangle> Display::ClientRect(WindowId Window) {
  Impl& I = *FImpl;
  if (I.Dead || !I.Known(Window)) return std::nullopt;
  XWindowAttributes Attributes{};
  if (!XGetWindowAttributes(I.D, Window, &Attributes)) return std::nullopt;
  Rectangle R;
  ::Window Child = 0;
  // The attributes' own x and y are relative to the parent, which may be the window manager's
  // frame, so the client origin is translated to the root: a frame at 100, 100 with a 4-pixel
  // border and 24-pixel title gives 104, 124.
  if (!XTranslateCoordinates(I.D, Window, I.Root, 0, 0, &R.X, &R.Y, &Child)) return std::nullopt;
  R.Width = Attributes.width;
  R.Height = Attributes.height;
  return R;
}

FrameExtents Display::Frame(WindowId Window) {
  Impl& I = *FImpl;
  FrameExtents Result;
  if (I.Dead || !I.Known(Window)) return Result;
  Atom Type = 0;
  int Format = 0;
  unsigned long Count = 0, After = 0;
  unsigned char* Data = nullptr;
  if (XGetWindowProperty(I.D, Window, I.A.NetFrameExtents, 0, 4, False, XA_CARDINAL, &Type, &Format,
                         &Count, &After, &Data) == Success &&
      Type == XA_CARDINAL && Format == 32 && Count == 4) {
    // Xlib hands out 32-bit items as longs, even where a long has 64 bits.
    const auto* Values = reinterpret_cast<const long*>(Data);
    // Another program wrote these numbers, so a side outside 0..32767 counts as 0: 24 stays 24, -1
    // becomes 0.
    const auto Side = [](long V) { return V < 0 || V > 32767 ? 0 : static_cast<int>(V); };
    Result = {Side(Values[0]), Side(Values[1]), Side(Values[2]), Side(Values[3])};
  }
  // Data can be allocated even when type or count did not match, so it is freed outside the check.
  if (Data) XFree(Data);
  return Result;
}

} // namespace rx::x11
