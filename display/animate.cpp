// TRxImageControl and the locked bitmap drawing.
#include "display/Animate.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace rx {

namespace {

// Marks the calling thread as the one in a phase of painting for the guard's
// lifetime; the former mark comes back on every path, so nested paints keep it.
class TThreadMark {
public:
  explicit TThreadMark(std::atomic<DWORD>& Mark)
      : FMark(Mark), FFormer(Mark.exchange(GetCurrentThreadId())) {}
  ~TThreadMark() { FMark = FFormer; }
  TThreadMark(const TThreadMark&) = delete;
  TThreadMark& operator=(const TThreadMark&) = delete;

private:
  std::atomic<DWORD>& FMark;
  DWORD FFormer;
};

// A bitmap compatible with the screen, for painting off-screen.
HBITMAP ScreenBitmap(int Width, int Height) {
  const TWindowDC Screen(0);
  return CreateCompatibleBitmap(Screen.Handle(), Width, Height);
}

// The part of the client area that painting on C can reach now.
TRect PaintableArea(TControl& Control, TCanvas& C) {
  const TRect Client = Rect(0, 0, Control.ClientWidth(), Control.ClientHeight());
  TRect Box;
  if (GetClipBox(C.Handle(), Box) == 0) return Client;
  TRect Area;
  IntersectRect(Area, Box, Client);
  return Area;
}

std::atomic<bool> Patched{false};
std::once_flag PatchOnce;

} // namespace

// ---------------------------------------------------------------- image control

TRxImageControl::TRxImageControl(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetControlStyle(ControlStyle() | csCaptureMouse | csClickEvents | csOpaque | csDoubleClicks |
                  csReplicatable);
  SetHeight(105);
  SetWidth(105);
  SetParentColor(true);
}

TRxImageControl::~TRxImageControl() = default;

void TRxImageControl::PaintContent() {
  TCanvas& C = *Canvas();
  // A colour given to the brush makes it solid again after a design frame.
  C.Brush().Color = Color();
  C.Brush().Style = TBrushStyle::bsSolid;
  TThreadMark Mark(FRenderingThread);
  // Filling what the picture paints over at once would cost a tick of
  // playback as much as the picture itself.
  if (!ImageCovers(PaintableArea(*this, C))) C.FillRect(Rect(0, 0, ClientWidth(), ClientHeight()));
  RenderImage();
}

void TRxImageControl::RenderImage() {
  throw EAbstractError(msg::AbstractCall);
}

bool TRxImageControl::ImageCovers(const TRect&) {
  return false;
}

TBitmap* TRxImageControl::CoveringBitmap(const TRect&, TPoint&) {
  return nullptr;
}

void TRxImageControl::PaintDesignFrame() {
  if (!HasState(csDesigning)) return;
  TCanvas& C = *Canvas();
  C.Pen().Style = TPenStyle::psDash;
  C.Brush().Style = TBrushStyle::bsClear;
  C.Rectangle(0, 0, Width(), Height());
}

void TRxImageControl::WndProc(TMessage& Message) {
  if (Message.Msg == WM_PAINT)
    WMPaint(Message);
  else
    TGraphicControl::WndProc(Message);
}

void TRxImageControl::WMPaint(TMessage& Message) {
  const HDC DC = static_cast<HDC>(Message.WParam);
  if (!DC) return;
  // The lock comes first: paints of this control from two threads take turns,
  // and only a paint nested in this thread's own buffered paint sees Buffering.
  TCanvasLock Lock(*Canvas());
  if (Buffering()) {
    TGraphicControl::WMPaint(Message);
    return;
  }
  // The buffer covers only what the context lets through: a paint of a part
  // of the control composes and copies that part.
  const TRect Client = Rect(0, 0, ClientWidth(), ClientHeight());
  TRect Box;
  GetClipBox(DC, Box);
  if (!IntersectRect(Box, Box, Client)) Box = Client;
  // A picture that covers the box with opaque pixels of its own is an
  // off-screen image already: it reaches the device in one copy, and a copy
  // through the buffer would only move the same pixels twice more.
  if (!HasState(csDesigning)) {
    struct TDetach {
      TMessage& Message;
      bool Armed = true;
      ~TDetach() {
        if (Armed) Message.WParam = 0;
      }
    } Detach{Message};
    bool Covers = false;
    {
      TThreadMark Mark(FRenderingThread);
      Covers = ImageCovers(Box);
    }
    if (Covers) {
      TGraphicControl::WMPaint(Message);
      return;
    }
    Detach.Armed = false;
  }
  const int W = Box.Right - Box.Left, H = Box.Bottom - Box.Top;
  // The bitmap stays for the next paint (this one holds the canvas lock): a
  // new one for every tick would cost more than painting a frame's area.
  if (!FBuffer || W > FBufferSize.X || H > FBufferSize.Y) {
    const TPoint Size{std::max(W, FBufferSize.X), std::max(H, FBufferSize.Y)};
    FBuffer.reset();
    FBufferSize = {};
    if (const HBITMAP Made = ScreenBitmap(Size.X, Size.Y)) {
      FBuffer = std::make_unique<TBitmapHandle>(Made);
      FBufferSize = Size;
    }
  }
  const TMemoryDC Buffer(FBuffer ? FBuffer->get() : 0);
  SetWindowOrgEx(Buffer.Handle(), Box.Left, Box.Top, nullptr);
  // Nothing beyond the box is copied out, so nothing beyond it is painted.
  IntersectClipRect(Buffer.Handle(), Box.Left, Box.Top, Box.Right, Box.Bottom);
  {
    struct TDetach {
      TMessage& Message;
      ~TDetach() { Message.WParam = 0; }
    } Detach{Message};
    TThreadMark Mark(FBufferingThread);
    Message.WParam = Buffer.Handle();
    WndProc(Message);
  }
  BitBlt(DC, Box.Left, Box.Top, W, H, Buffer.Handle(), Box.Left, Box.Top, SRCCOPY);
}

void TRxImageControl::PaintImmediately(const TRect* Area) {
  TWinControl* P = Parent();
  const bool Main = GetCurrentThreadId() == MainThreadID();
  if (Main && (!Area || (ControlStyle() & csOpaque) == 0)) {
    Repaint();
    return;
  }
  if (!P || !P->HandleAllocated()) return;
  if (Main && !Visible() && !HasState(csDesigning)) return;
  // The part of the parent's client area to paint.
  TRect Part = BoundsRect();
  if (Area && !IntersectRect(Part, Part,
                             Rect(Area->Left + Left(), Area->Top + Top(), Area->Right + Left(),
                                  Area->Bottom + Top())))
    return;
  if (Main && PaintStraight(Part)) return;
  const TWindowDC DC(P->Handle(), Part);
  if (!DC.Handle()) return;
  IntersectClipRect(DC.Handle(), Part.Left, Part.Top, Part.Right, Part.Bottom);
  if (Main) {
    // As Repaint paints an opaque control: it and the controls above it,
    // straight into the parent window.
    P->PaintControls(DC.Handle(), this);
    return;
  }
  MoveWindowOrg(DC.Handle(), Left(), Top());
  Perform(WM_PAINT, DC.Handle(), 0);
}

// A picture that covers the part with opaque pixels at their own size, with
// no other control above it there, goes into the window's picture in one
// copy: no context, no buffer and no copy of the window's picture. Played
// frames mostly take this way. Only on the interface thread, which alone
// changes the parent's children.
bool TRxImageControl::PaintStraight(const TRect& Part) {
  if (HasState(csDesigning) || !Visible()) return false;
  TWinControl& P = *Parent();
  // Graphic controls after this one lie above it, windowed ones above all.
  bool Passed = false;
  for (int I = 0; I < P.ControlCount(); ++I) {
    TControl* Other = P.Controls(I);
    if (Other == this) {
      Passed = true;
      continue;
    }
    TRect Common;
    if ((Passed || dynamic_cast<TWinControl*>(Other)) &&
        (Other->Visible() || Other->HasState(csDesigning)) &&
        IntersectRect(Common, Part, Other->BoundsRect()))
      return false;
  }
  const TCanvasLock Lock(*Canvas());
  TThreadMark Mark(FRenderingThread);
  const TRect Area =
      Rect(Part.Left - Left(), Part.Top - Top(), Part.Right - Left(), Part.Bottom - Top());
  TPoint At;
  TBitmap* Image = CoveringBitmap(Area, At);
  if (!Image) return false;
  const TCanvasLock ImageLock(*Image->Canvas());
  return P.CopyToClient(Part, Image->Canvas()->Handle(), {Area.Left - At.X, Area.Top - At.Y});
}

bool TRxImageControl::ApplyPaletteChange() {
  if (!Visible() || HasState(csLoading)) return false;
  if (!FShownGraphic || !FShownGraphic->PaletteModified()) return false;
  if (GetPalette() == 0) {
    FShownGraphic->SetPaletteModified(false);
    return false;
  }
  TForm* Form = GetParentForm(this);
  if (!Form || !Form->Active() || !Form->HandleAllocated()) return false;
  if (Rendering())
    Form->Perform(WM_QUERYNEWPALETTE, 0, 0);
  else
    PostMessage(Form->Handle(), WM_QUERYNEWPALETTE, 0, 0);
  FShownGraphic->SetPaletteModified(false);
  return true;
}

void TRxImageControl::ContentChanged() {
  if (HasState(csDestroying)) return;
  AdjustSize();
  if (FShownGraphic && ApplyPaletteChange() && Rendering()) Update();
  if (!Rendering()) Invalidate();
}

// ---------------------------------------------------------------- locked bitmap drawing

void LockedBitmapDraw(TBitmap& Bitmap, TCanvas& ACanvas, const TRect& R) {
  if (Bitmap.Empty()) {
    Bitmap.DrawImage(ACanvas, R);
    return;
  }
  TCanvasLock Lock(*Bitmap.Canvas());
  Bitmap.DrawImage(ACanvas, R);
}

void InstallLockedBitmapDraw() {
  if (Patched.load()) return;
  std::call_once(PatchOnce, [] {
    ReplaceBitmapDrawEntry(LockedBitmapDraw);
    Patched = true;
  });
}

bool BitmapDrawPatched() {
  return Patched.load();
}

} // namespace rx
