// The X11 backend's windows: X windows for the platform's top-level windows,
// their surfaces shown through Put, icons, cursors, the events reported back
// to the platform, and message boxes that keep the platform served.
#include "platform/ui/Forms.h"
#include "platform/x11/X11Backend.h"
#include "platform/x11/cursor_planes_internal.h"

#include <algorithm>

namespace rx {

TX11Backend::TX11Backend(const std::string& DisplayName)
    : FDisplay(std::make_unique<x11::Display>(DisplayName)) {}

// The connection's end destroys the X windows and cursors still made.
TX11Backend::~TX11Backend() = default;

bool InstallX11Backend(std::string* Why, const std::string& DisplayName) {
  std::unique_ptr<TX11Backend> Backend;
  try {
    Backend = std::make_unique<TX11Backend>(DisplayName);
  } catch (const Exception& E) {
    if (Why) *Why = E.Message();
    return false;
  }
  SetUIBackend(std::move(Backend));
  return true;
}

x11::WindowId TX11Backend::XWindow(HWND Window) const {
  const auto It = FWindows.find(Window);
  return It == FWindows.end() ? 0 : It->second.Id;
}

x11::CursorId TX11Backend::XCursor(HWND Window) const {
  const auto It = FWindows.find(Window);
  return It == FWindows.end() ? 0 : It->second.Cursor;
}

// ---------------------------------------------------------------- events

// A hung-up connection would keep poll awake for ever.
int TX11Backend::EventFd() {
  return FDisplay->Connected() ? FDisplay->FileDescriptor() : -1;
}

void TX11Backend::KeepEvents(bool Read) {
  for (const x11::Event& E : FDisplay->Pump(Read))
    FKept.push_back(E);
}

void TX11Backend::DispatchEvents(bool Readable) {
  KeepEvents(Readable);
  const std::vector<x11::Event> Events = std::move(FKept);
  FKept.clear();
  for (const x11::Event& E : Events)
    Deliver(E, true);
  ForgetStaleBitmap();
  if (!FDisplay->Connected() && !FLost) {
    // The windows are gone with the server, and nobody could close them.
    FLost = true;
    Application->Terminate();
  }
}

void TX11Backend::Flush() {
  // Events Xlib has read already, or that a clipboard wait kept, would not
  // wake the loop's poll.
  if (!FKept.empty() || FDisplay->Pending()) WakeMessageLoop();
}

void TX11Backend::Deliver(const x11::Event& Event, bool Report) {
  try {
    Handle(Event);
  } catch (...) {
    // Inside a message box a report would open a box over the box.
    if (Report) Application->HandleException(Application);
  }
}

void TX11Backend::Handle(const x11::Event& Event) {
  const auto It = FHandles.find(Event.Window);
  if (It == FHandles.end()) return;
  const HWND Window = It->second;
  switch (Event.Kind) {
  case x11::EventKind::Paint:
    BackendWindowExposed(Window, Bounds(Event.X, Event.Y, Event.Width, Event.Height));
    break;
  case x11::EventKind::CloseRequest:
    BackendCloseRequested(Window);
    break;
  case x11::EventKind::Configure: {
    // The platform's bounds are the outer ones: the frame's top-left.
    const x11::FrameExtents Frame = FDisplay->Frame(Event.Window);
    BackendWindowMoved(Window, Event.X - Frame.Left, Event.Y - Frame.Top, Event.Width,
                       Event.Height);
    break;
  }
  case x11::EventKind::Activated:
  case x11::EventKind::Deactivated:
    BackendWindowActivated(Window, Event.Kind == x11::EventKind::Activated);
    break;
  case x11::EventKind::KeyDown: {
    TShiftState Shift = 0;
    if (Event.Y & x11::ModShift) Shift |= ssShift;
    if (Event.Y & x11::ModAlt) Shift |= ssAlt;
    if (Event.Y & x11::ModControl) Shift |= ssCtrl;
    BackendKeyDown(Window, static_cast<WORD>(Event.X), Shift);
    break;
  }
  case x11::EventKind::Drop:
    BackendFilesDropped(Window, Event.Files);
    break;
  case x11::EventKind::Destroyed:
    // Destroyed by another program: the window is closed, as if its user
    // had asked, rather than left running unseen.
    FHandles.erase(It);
    FWindows[Window].Id = 0;
    BackendCloseRequested(Window);
    break;
  default:
    break;
  }
}

// ---------------------------------------------------------------- windows

TPoint TX11Backend::ScreenSize() {
  return {FDisplay->ScreenWidth(), FDisplay->ScreenHeight()};
}

void TX11Backend::CreateWindow(HWND Window, const TWindowParams& Params) {
  x11::WindowOptions Options;
  Options.X = Params.Bounds.Left;
  Options.Y = Params.Bounds.Top;
  Options.Width = std::max(Params.ClientWidth, 1);
  Options.Height = std::max(Params.ClientHeight, 1);
  Options.Caption = Params.Caption;
  // 0 for sizes the protocol cannot carry: the window then lives only as its
  // surface.
  const x11::WindowId Id = FDisplay->CreateWindow(Options);
  if (!Id) return;
  FWindows[Window] = {Id, 0};
  FHandles[Id] = Window;
}

void TX11Backend::DestroyWindow(HWND Window) {
  const auto It = FWindows.find(Window);
  if (It == FWindows.end()) return;
  if (It->second.Id) {
    FDisplay->DestroyWindow(It->second.Id);
    FHandles.erase(It->second.Id);
  }
  if (It->second.Cursor) FDisplay->FreeCursor(It->second.Cursor);
  FWindows.erase(It);
}

void TX11Backend::ShowWindow(HWND Window, bool Visible) {
  if (const x11::WindowId Id = XWindow(Window)) {
    if (Visible)
      FDisplay->Show(Id);
    else
      FDisplay->Hide(Id);
  }
}

void TX11Backend::SetWindowBounds(HWND Window, const TRect& Bounds, int ClientWidth,
                                  int ClientHeight) {
  if (const x11::WindowId Id = XWindow(Window))
    FDisplay->MoveResize(Id, Bounds.Left, Bounds.Top, std::max(ClientWidth, 1),
                         std::max(ClientHeight, 1));
}

void TX11Backend::SetWindowCaption(HWND Window, const std::string& Caption) {
  if (const x11::WindowId Id = XWindow(Window)) FDisplay->SetCaption(Id, Caption);
}

void TX11Backend::SetWindowIcon(HWND Window, const TPixelImage& Icon) {
  const x11::WindowId Id = XWindow(Window);
  if (!Id || Icon.Empty()) return;
  if (Icon.Pixels.size() < static_cast<std::size_t>(Icon.Width) * Icon.Height) return;
  // Sides above what the X module takes leave the window manager's icon.
  FDisplay->SetIcon(Id, Icon.Pixels.data(), Icon.Width, Icon.Height);
}

void TX11Backend::SetWindowCursor(HWND Window, const TCursorImage* Cursor) {
  const auto It = FWindows.find(Window);
  if (It == FWindows.end() || !It->second.Id) return;
  x11::CursorId Made = 0;
  if (Cursor) {
    const x11::CursorPlanes Planes = x11::ToCursorPlanes(*Cursor);
    // 0 (the default pointer) when the hot spot lies outside the 32 x 32 kept.
    Made = FDisplay->CreateCursor(Planes.Image.data(), Planes.Mask.data(), Cursor->HotSpot.X,
                                  Cursor->HotSpot.Y);
  }
  FDisplay->SetCursor(It->second.Id, Made);
  if (It->second.Cursor) FDisplay->FreeCursor(It->second.Cursor);
  It->second.Cursor = Made;
}

void TX11Backend::PresentSurface(HWND Window, const TRect& Area) {
  const x11::WindowId Id = XWindow(Window);
  if (!Id) return;
  // The surface's pixels, 0x00RRGGBB words, are the B, G, R, X bytes Put
  // takes: they go from the surface to the server in one copy.
  ReadWindowSurface(Window, Area, [&](const TSurfaceRows& Rows) {
    FDisplay->Put(Id, Rows.First, Rows.Stride, Rows.Width, Rows.Height, Rows.At.X, Rows.At.Y);
  });
}

// ---------------------------------------------------------------- message boxes

int TX11Backend::MessageBox(HWND Owner, const std::string& Text, const std::string& Caption,
                            UINT /*Flags*/) {
  x11::WindowId OwnerId = 0;
  if (const HWND Top = TopLevelWindow(Owner)) OwnerId = XWindow(Top);
  // While the box waits, other threads' synchronised calls and the paints of
  // the other windows go on; a thread that waits on the interface thread
  // would otherwise hold up the user's answer.
  x11::ModalHooks Hooks;
  Hooks.ExtraFd = MessageLoopWakeFd();
  Hooks.OnExtraFd = [] { ServeModal(); };
  Hooks.OnEvent = [this](const x11::Event& Event) { Deliver(Event, false); };
  FDisplay->MessageBox(Caption, Text, OwnerId, Hooks);
  // The box has one button.
  return IDOK;
}

} // namespace rx
