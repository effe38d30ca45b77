// Painting a control's parent background and the graphic controls beneath it
// into the control's own canvas.
#include "drawing/VCLUtils.h"
#include "platform/ui/Controls.h"

namespace rx {

void PaintParentBackground(TControl* Control, TCanvas& Canvas) {
  if (!Control || !Control->Parent()) return;
  TWinControl& Parent = *Control->Parent();
  const int Count = Parent.ControlCount();
  const HDC DC = Canvas.Handle();
  const TControlStateMark ParentMark(Parent, csPaintCopy);
  const TRect Area = Control->BoundsRect();
  const int X = -Control->Left(), Y = -Control->Top();
  {
    const TSavedDC Saved(DC);
    SetViewportOrgEx(DC, X, Y, nullptr);
    IntersectClipRect(DC, 0, 0, Parent.ClientWidth(), Parent.ClientHeight());
    Parent.Perform(WM_ERASEBKGND, DC, 0);
    Parent.PaintWindow(DC);
  }
  // Only the controls before this one lie beneath it.
  for (int I = 0; I < Count; ++I) {
    TControl* Child = Parent.Controls(I);
    if (Child == Control) break;
    auto* Graphic = dynamic_cast<TGraphicControl*>(Child);
    if (!Graphic) continue;
    TRect Common;
    if (!IntersectRect(Common, Graphic->BoundsRect(), Area) || !Graphic->Visible()) continue;
    const TControlStateMark ChildMark(*Graphic, csPaintCopy);
    const TSavedDC Saved(DC);
    SetViewportOrgEx(DC, Graphic->Left() + X, Graphic->Top() + Y, nullptr);
    IntersectClipRect(DC, 0, 0, Graphic->Width(), Graphic->Height());
    Graphic->Perform(WM_PAINT, DC, 0);
  }
}

} // namespace rx
