// TControl and TGraphicControl: geometry, visibility, colour, sizing, messages,
// invalidation and the graphic control's painting.
#include "platform/ui/Controls.h"
#include "platform/ui/ui_internal.h"

namespace rx {

// ---------------------------------------------------------------- guards

TControlStateMark::TControlStateMark(TControl& Control, TControlStateFlag Flag)
    : FControl(Control), FFlag(Flag), FWasSet((Control.ControlState() & Flag) != 0) {
  // FWasSet was read before this line. With nested marks of the same flag, only the mark that
  // found it clear removes it again.
  FControl.SetControlState(FControl.ControlState() | FFlag);
}

TControlStateMark::~TControlStateMark() {
  if (!FWasSet) FControl.SetControlState(FControl.ControlState() & ~FFlag);
}

// Lends DC to the canvas for the scope's lifetime. HandleAllocated is asked first so that a canvas
// without a DC is not made to create one; its former handle is then 0.
TCanvasHandleScope::TCanvasHandleScope(TCanvas& Canvas, HDC DC)
    : FCanvas(Canvas), FFormer(Canvas.HandleAllocated() ? Canvas.Handle() : 0) {
  FCanvas.SetHandle(DC);
}

TCanvasHandleScope::~TCanvasHandleScope() {
  FCanvas.SetHandle(FFormer);
}

// A control's canvas has no DC of its own. It can draw only while a TCanvasHandleScope has lent it
// one, as during painting.
void TControlCanvas::CreateHandle() {
  throw EInvalidGraphicOperation("Canvas does not allow drawing");
}

// ---------------------------------------------------------------- control

TControl::TControl(TComponent* AOwner)
    : TComponent(AOwner),
      FControlStyle(csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks) {}

// Leaves the parent first, so that the parent keeps no pointer to a destroyed control.
TControl::~TControl() {
  if (TWinControl* P = Parent()) P->RemoveControl(this);
}

void TControl::SetParent(TWinControl* AParent) {
  if (AParent == Parent()) return;
  if (TWinControl* Former = Parent()) Former->RemoveControl(this);
  if (AParent) AParent->InsertControl(this);
}

// CanAutoSize works on copies, and its sizes are used only if it returns true. Bounds equal to the
// present ones end the call with no repaint and no realignment.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (FAutoSize) {
    int W = AWidth, H = AHeight;
    if (CanAutoSize(W, H)) {
      AWidth = W;
      AHeight = H;
    }
  }
  if (ALeft == Left() && ATop == Top() && AWidth == Width() && AHeight == Height()) return;
  // Marks the old area, and the call after the assignments marks the new one. A control 20 wide
  // moved from Left 10 to 50 thus has 10 to 30 and 50 to 70 repainted.
  Invalidate();
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  Invalidate();
  if (TWinControl* P = Parent(); P && FAlign != alNone) P->AlignControls();
}

void TControl::SetVisible(bool Value) {
  if (Value == Visible()) return;
  // Invalidate only paints what is visible: mark the area while it is.
  if (!Value) Invalidate();
  FVisible = Value;
  if (Value) Invalidate();
  if (TWinControl* P = Parent(); P && FAlign != alNone) P->AlignControls();
  // Comes last, so an override sees the new state; TForm shows or hides its window there.
  VisibleChanged();
}

void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign) return;
  FAlign = Value;
  if (TWinControl* P = Parent()) P->AlignControls();
}

void TControl::SetColor(TColor Value) {
  // Done before the comparison: setting even the present colour detaches the control from its
  // parent's colour.
  FParentColor = false;
  if (Value == Color()) return;
  FColor = Value;
  ColorChanged();
}

void TControl::SetParentColor(bool Value) {
  if (Value == FParentColor) return;
  FParentColor = Value;
  if (Value) ParentColorChanged();
}

void TControl::ParentColorChanged() {
  TWinControl* P = Parent();
  if (!FParentColor || !P || P->Color() == Color()) return;
  // Assigned directly, because SetColor would clear FParentColor and the control would stop
  // following its parent.
  FColor = P->Color();
  ColorChanged();
}

void TControl::SetAutoSize(bool Value) {
  if (Value == FAutoSize) return;
  FAutoSize = Value;
  if (Value) AdjustSize();
}

// The default accepts the proposed size unchanged; an override changes the two arguments to fit
// its content.
bool TControl::CanAutoSize(int&, int&) {
  return true;
}

// Passing the present bounds is enough: with FAutoSize set, SetBounds asks CanAutoSize for the
// size, and otherwise it finds nothing changed.
void TControl::AdjustSize() {
  if (HasState(csLoading)) return;
  SetBounds(Left(), Top(), Width(), Height());
}

// Calls WndProc directly and not through the queue, so the message is handled on return. Result is
// 0 unless a handler sets it.
LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
  TMessage Message{Msg, WParam, LParam, 0};
  WndProc(Message);
  return Message.Result;
}

void TControl::WndProc(TMessage&) {}

// The area is marked in the parent's window, in the parent's coordinates. While designing, a
// hidden control is marked too. The background is erased only for a control that is not csOpaque,
// since an opaque one covers it.
void TControl::Invalidate() {
  TWinControl* P = Parent();
  if (!P || !P->HandleAllocated() || (!Visible() && !HasState(csDesigning))) return;
  const TRect R = BoundsRect();
  InvalidateRect(P->Handle(), &R, (FControlStyle & csOpaque) == 0);
}

void TControl::Update() {
  if (TWinControl* P = Parent()) P->Update();
}

void TControl::Repaint() {
  TWinControl* P = Parent();
  if (!P || !P->HandleAllocated() || (!Visible() && !HasState(csDesigning))) return;
  if ((FControlStyle & csOpaque) == 0) {
    Invalidate();
    Update();
    return;
  }
  // An opaque control covers its area: it and the controls above it are painted
  // straight into the parent window, without erasing beneath.
  const TWindowDC DC(P->Handle());
  if (!DC.Handle()) return;
  // Keeps the controls painted above this one from drawing outside its rectangle.
  IntersectClipRect(DC.Handle(), Left(), Top(), Left() + Width(), Top() + Height());
  P->PaintControls(DC.Handle(), this);
}

// ---------------------------------------------------------------- graphic control

TGraphicControl::TGraphicControl(TComponent* AOwner)
    : TControl(AOwner), FCanvas(std::make_unique<TControlCanvas>()) {}

TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::WndProc(TMessage& Message) {
  if (Message.Msg == WM_PAINT)
    WMPaint(Message);
  else
    TControl::WndProc(Message);
}

// The DC arrives in WParam, and without one nothing is painted. Scope is destroyed before Lock, so
// the canvas gets its former handle back while it is still locked.
void TGraphicControl::WMPaint(TMessage& Message) {
  const HDC DC = static_cast<HDC>(Message.WParam);
  if (!DC) return;
  TCanvasLock Lock(*FCanvas);
  TCanvasHandleScope Scope(*FCanvas, DC);
  Paint();
}

} // namespace rx
