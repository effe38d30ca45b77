// TWinControl: children, the window, alignment, erasing and painting.
#include "platform/ui/Controls.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>

namespace rx {

namespace {

// The window's client origin in its top-level window's client area.
TPoint OriginInTopLevel(const TWinControl& Control) {
  TPoint Origin;
  const TControl* C = &Control;
  // Stops at the control without a parent, whose own position is not added. A button at (5, 6) in
  // a panel at (10, 20) on a form gives (15, 26).
  while (C->Parent()) {
    Origin.X += C->Left();
    Origin.Y += C->Top();
    C = C->Parent();
  }
  return Origin;
}

// Ends a window paint on every path: the painted area goes back to the surface.
class TWindowPaint {
public:
  explicit TWindowPaint(HWND Window) {
    // With nothing to paint, FDC stays 0 and the destructor has nothing to close.
    if (!ui::TakeInvalidArea(Window, FArea, FErase)) return;
    FDC = ui::OpenWindowDC(Window, &FArea);
  }
  ~TWindowPaint() {
    if (FDC) ui::CloseWindowDC(FDC);
  }
  // A copy would close the same context twice.
  TWindowPaint(const TWindowPaint&) = delete;
  TWindowPaint& operator=(const TWindowPaint&) = delete;
  HDC DC() const { return FDC; }
  bool Erase() const { return FErase; }

private:
  TRect FArea;
  bool FErase = false;
  HDC FDC = 0;
};

} // namespace

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {
  SetControlStyle(ControlStyle() | csAcceptsControls);
}

TWinControl::~TWinControl() {
  // RemoveControl takes the child out of the list, which ends the loop. Children are detached, not
  // deleted, and lose their windows before this one does.
  while (!FControls.empty())
    RemoveControl(FControls.back());
  DestroyHandle();
}

TControl* TWinControl::Controls(int Index) const {
  if (Index < 0 || Index >= ControlCount()) RaiseListIndexError(Index);
  return FControls[static_cast<std::size_t>(Index)];
}

void TWinControl::InsertControl(TControl* Control) {
  if (!Control || Control->Parent() == this) return;
  FControls.push_back(Control);
  // Set before the window is made, because CreateHandle works out the parent window and the origin
  // from Parent.
  Control->FParent = this;
  Control->ParentColorChanged();
  if (auto* Windowed = dynamic_cast<TWinControl*>(Control); Windowed && HandleAllocated())
    Windowed->HandleNeeded();
  if (Control->Align() != alNone) AlignControls();
  Control->Invalidate();
}

void TWinControl::RemoveControl(TControl* Control) {
  const auto It = std::find(FControls.begin(), FControls.end(), Control);
  if (It == FControls.end()) return;
  Control->Invalidate();
  // Must come before FParent is cleared: DestroyHandle takes a control without a parent for a
  // top-level window and would have the backend destroy a window it was never given.
  if (auto* Windowed = dynamic_cast<TWinControl*>(Control)) Windowed->DestroyHandle();
  FControls.erase(It);
  Control->FParent = nullptr;
  if (Control->Align() != alNone) AlignControls();
}

// ---------------------------------------------------------------- the window

HWND TWinControl::Handle() {
  if (!HandleAllocated()) CreateHandle();
  return FHandle.load();
}

void TWinControl::CreateParams(TWindowParams& Params) {
  Params.Bounds = BoundsRect();
  Params.ClientWidth = ClientWidth();
  Params.ClientHeight = ClientHeight();
}

// A nested control gets a place in the top-level window's surface; the backend is told of
// top-level windows alone. CreateParams is therefore not called for nested controls.
void TWinControl::CreateHandle() {
  TWndMethod Proc = [this](TMessage& Message) { WndProc(Message); };
  TWinControl* P = Parent();
  if (P) {
    FHandle = ui::NewControlWindow(this, std::move(Proc), P->Handle(), OriginInTopLevel(*this),
                                   ClientWidth(), ClientHeight());
  } else {
    TWindowParams Params;
    CreateParams(Params);
    FHandle = ui::NewControlWindow(this, std::move(Proc), 0, {}, ClientWidth(), ClientHeight());
    UIBackend().CreateWindow(FHandle, Params);
  }
  if (!FHandle) throw EOutOfResources(msg::OutOfResources);
  // Children follow once FHandle is set, since their windows are made inside this one.
  for (TControl* Child : FControls)
    if (auto* Windowed = dynamic_cast<TWinControl*>(Child)) Windowed->HandleNeeded();
  WindowCreated();
}

void TWinControl::DestroyHandle() {
  if (!HandleAllocated()) return;
  // Children go first, while the window they are nested in still exists.
  for (TControl* Child : FControls)
    if (auto* Windowed = dynamic_cast<TWinControl*>(Child)) Windowed->DestroyHandle();
  // Cleared before the teardown, so that the control no longer holds a handle that is going away.
  const HWND Window = FHandle.exchange(0);
  if (!Parent()) UIBackend().DestroyWindow(Window);
  ui::DestroyWindowRecord(Window);
}

void TWinControl::UpdateWindowGeometry() {
  if (!HandleAllocated()) return;
  ui::SetWindowGeometry(FHandle, OriginInTopLevel(*this), ClientWidth(), ClientHeight());
  // Nested origins are counted from the top-level window, so moving a panel by 10 shifts the
  // origins of all windows inside it, though their own bounds stay the same.
  for (TControl* Child : FControls)
    if (auto* Windowed = dynamic_cast<TWinControl*>(Child)) Windowed->UpdateWindowGeometry();
}

void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  const TRect Former = BoundsRect();
  TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  // Compared after the inherited call, so what counts is the bounds the control really took.
  if (BoundsRect() == Former) return;
  if (HandleAllocated()) {
    UpdateWindowGeometry();
    if (!Parent() && !ui::ReportingBackendBounds)
      UIBackend().SetWindowBounds(FHandle, BoundsRect(), ClientWidth(), ClientHeight());
  }
  AlignControls();
}

// ---------------------------------------------------------------- alignment

void TWinControl::AlignControls() {
  // Placing a child may lead back here; the pass already running finishes the work.
  if (FAligning) return;
  FAligning = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{FAligning};
  // Each child cuts its strip off Free, by kind first and then in list order. In a 200 by 100
  // client area, a top child 20 high gets the full width, a left child 50 wide then gets the 80
  // rows below it, and a client child gets 150 by 80 at (50, 20).
  TRect Free = ClientRect();
  for (TAlign Kind : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* C : FControls) {
      if (C->Align() != Kind || !C->Visible()) continue;
      const int W = Free.Right - Free.Left, H = Free.Bottom - Free.Top;
      switch (Kind) {
      case alTop:
        C->SetBounds(Free.Left, Free.Top, W, C->Height());
        // Read again after SetBounds, so the strip removed is the height the child ended up with.
        Free.Top += C->Height();
        break;
      case alBottom:
        C->SetBounds(Free.Left, Free.Bottom - C->Height(), W, C->Height());
        Free.Bottom -= C->Height();
        break;
      case alLeft:
        C->SetBounds(Free.Left, Free.Top, C->Width(), H);
        Free.Left += C->Width();
        break;
      case alRight:
        C->SetBounds(Free.Right - C->Width(), Free.Top, C->Width(), H);
        Free.Right -= C->Width();
        break;
      default:
        // Free is not reduced, so several alClient children share one rectangle.
        C->SetBounds(Free.Left, Free.Top, W, H);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------- colour and invalidation

void TWinControl::ColorChanged() {
  TControl::ColorChanged();
  for (TControl* Child : FControls)
    Child->ParentColorChanged();
}

void TWinControl::Invalidate() {
  if (HandleAllocated()) InvalidateRect(FHandle, nullptr, true);
}

void TWinControl::Update() {
  if (HandleAllocated()) UpdateWindow(FHandle);
}

void TWinControl::Repaint() {
  Invalidate();
  Update();
}

// ---------------------------------------------------------------- messages and painting

void TWinControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
  case WM_PAINT:
    WMPaint(Message);
    break;
  case WM_ERASEBKGND:
    WMEraseBkgnd(Message);
    break;
  default:
    Message.Result = DefWindowProc(FHandle, Message.Msg, Message.WParam, Message.LParam);
  }
}

void TWinControl::WMEraseBkgnd(TMessage& Message) {
  const HDC DC = static_cast<HDC>(Message.WParam);
  // Without a context Result is left as it was, so the sender does not take the background for
  // erased.
  if (!DC) return;
  TSavedDC Saved(DC);
  SetDCBrushColor(DC, ColorToRGB(Color()));
  const TRect R = ClientRect();
  PatBlt(DC, R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top, PATCOPY);
  Message.Result = 1;
}

void TWinControl::WMPaint(TMessage& Message) {
  // A context in WParam comes from a parent's PaintChild, with origin and clip already set for
  // this control; the pending area is not touched.
  if (const HDC DC = static_cast<HDC>(Message.WParam)) {
    PaintWindow(DC);
    PaintControls(DC, nullptr);
    return;
  }
  // From the message loop: the pending area, painted off the surface and put
  // back in one copy.
  if (!HandleAllocated() || Parent()) return;
  const TWindowPaint Paint(FHandle);
  if (!Paint.DC()) return;
  // Erasing fills the whole client area, so it must come before any drawing.
  if (Paint.Erase()) Perform(WM_ERASEBKGND, Paint.DC(), 0);
  PaintWindow(Paint.DC());
  PaintControls(Paint.DC(), nullptr);
}

void TWinControl::PaintWindow(HDC) {}

void TWinControl::PaintChild(HDC DC, TControl& Child) {
  TSavedDC Saved(DC);
  // The origin moves first because the clip is given in the child's coordinates. For a child of 30
  // by 40 at (10, 20), the clip from (0, 0) to (30, 40) covers (10, 20) to (40, 60) of the parent.
  MoveWindowOrg(DC, Child.Left(), Child.Top());
  IntersectClipRect(DC, 0, 0, Child.Width(), Child.Height());
  // A child without a window is drawn over the parent's background and gets no erase.
  if (dynamic_cast<TWinControl*>(&Child)) Child.Perform(WM_ERASEBKGND, DC, 0);
  Child.Perform(WM_PAINT, DC, 0);
}

bool TWinControl::CopyToClient(const TRect& Area, HDC Source, TPoint From) {
  const HWND Window = FHandle.load();
  return Window && ui::CopyToWindowSurface(Window, Area, Source, From);
}

void TWinControl::PaintControls(HDC DC, TControl* First) {
  TRect Clip;
  GetClipBox(DC, Clip);
  auto Shows = [&](TControl& C) {
    TRect Common;
    return (C.Visible() || C.HasState(csDesigning)) && IntersectRect(Common, Clip, C.BoundsRect());
  };
  // A copy: a paint may not change the children, but must not break the walk.
  const std::vector<TControl*> Children = FControls;
  auto Start = Children.begin();
  if (First) Start = std::find(Children.begin(), Children.end(), First);
  // A First that is not in the list starts the walk at the beginning. First shortens only the pass
  // over children without windows.
  if (Start == Children.end()) Start = Children.begin();
  // Children without windows are painted first, so windowed ones lie on top whatever their place
  // in the list; within a pass, later children cover earlier ones.
  for (auto It = Start; It != Children.end(); ++It)
    if (!dynamic_cast<TWinControl*>(*It) && Shows(**It)) PaintChild(DC, **It);
  for (TControl* Child : Children)
    if (dynamic_cast<TWinControl*>(Child) && Shows(*Child)) PaintChild(DC, *Child);
}

} // namespace rx
