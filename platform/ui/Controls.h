// Controls: the visual components with their bounds, client area, parent and
// children, styles and states, colours, sizing, message handling, invalidation
// and painting.
//
// Module headers of the platform's interface layer:
//   platform/ui/Threads.h    TThread, critical sections, thread identity, SleepEx
//   platform/ui/Messages.h   windows, messages, system timers, painting, message boxes
//   platform/ui/Clipboard.h  the clipboard and global memory blocks
//   platform/ui/Controls.h   TControl, TGraphicControl, TWinControl (this file)
//   platform/ui/Forms.h      TForm, TApplication, TScreen and cursors
//   platform/ui/Backend.h    the window system under all of it
//
// Controls belong to the interface thread. A worker thread may read a control's
// bounds, visibility, state and parent (they are atomic), paint it through a
// window device context and invalidate it; everything else happens on the
// interface thread.
#pragma once

#include "platform/core/Core.h"
#include "platform/graphics/Graphics.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Messages.h"

#include <atomic>
#include <memory>
#include <vector>

namespace rx {

enum TControlStyleFlag : unsigned {
  csAcceptsControls = 0x0001,
  csCaptureMouse = 0x0002,
  csDesignInteractive = 0x0004,
  csClickEvents = 0x0008,
  csFramed = 0x0010,
  csSetCaption = 0x0020,
  csOpaque = 0x0040,
  csDoubleClicks = 0x0080,
  csFixedWidth = 0x0100,
  csFixedHeight = 0x0200,
  csNoDesignVisible = 0x0400,
  csReplicatable = 0x0800,
};
using TControlStyle = unsigned;

enum TControlStateFlag : unsigned {
  csCreating = 0x0040,
  // The control is being painted into another control's image (PaintParentBackground).
  csPaintCopy = 0x0080,
};
using TControlState = unsigned;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

using TCursor = int;
inline constexpr TCursor crDefault = 0;

class TWinControl;

class TControl : public TComponent {
public:
  explicit TControl(TComponent* AOwner);
  // Leaves the parent.
  ~TControl() override;

  TWinControl* Parent() const { return FParent.load(); }
  // Moves the control to the end of the new parent's children.
  virtual void SetParent(TWinControl* AParent);

  int Left() const { return FLeft.load(); }
  int Top() const { return FTop.load(); }
  int Width() const { return FWidth.load(); }
  int Height() const { return FHeight.load(); }
  void SetLeft(int Value) { SetBounds(Value, Top(), Width(), Height()); }
  void SetTop(int Value) { SetBounds(Left(), Value, Width(), Height()); }
  void SetWidth(int Value) { SetBounds(Left(), Top(), Value, Height()); }
  void SetHeight(int Value) { SetBounds(Left(), Top(), Width(), Value); }
  // With AutoSize on, CanAutoSize may change the proposed size first.
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  TRect BoundsRect() const { return Bounds(Left(), Top(), Width(), Height()); }
  // The client area in the control's own coordinates: (0, 0, width, height)
  // unless the control has a frame.
  virtual TRect ClientRect() const { return Rect(0, 0, Width(), Height()); }
  int ClientWidth() const { return ClientRect().Right; }
  int ClientHeight() const { return ClientRect().Bottom; }
  void SetClientWidth(int Value) { SetWidth(Value + Width() - ClientWidth()); }
  void SetClientHeight(int Value) { SetHeight(Value + Height() - ClientHeight()); }

  TControlStyle ControlStyle() const { return FControlStyle; }
  void SetControlStyle(TControlStyle Value) { FControlStyle = Value; }
  TControlState ControlState() const { return FControlState.load(); }
  void SetControlState(TControlState Value) { FControlState = Value; }

  bool Visible() const { return FVisible.load(); }
  void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Value);
  TColor Color() const { return FColor.load(); }
  // Clears ParentColor.
  void SetColor(TColor Value);
  bool ParentColor() const { return FParentColor; }
  // On: the control takes its parent's colour now and whenever it changes.
  void SetParentColor(bool Value);
  bool AutoSize() const { return FAutoSize; }
  // Stores the flag; turned on, it calls AdjustSize.
  virtual void SetAutoSize(bool Value);
  TCursor Cursor() const { return FCursor; }
  virtual void SetCursor(TCursor Value) { FCursor = Value; }

  // Proposes a size for AutoSize; true when the control can be resized. The
  // default accepts the proposal unchanged.
  virtual bool CanAutoSize(int& NewWidth, int& NewHeight);
  // Re-applies the bounds so that AutoSize takes effect; nothing while loading.
  virtual void AdjustSize();
  // The palette the control shows; 0 for none.
  virtual HPALETTE GetPalette() { return 0; }

  // Handles a message at once on the calling thread and returns its result.
  LRESULT Perform(UINT Msg, WPARAM WParam, LPARAM LParam);
  virtual void WndProc(TMessage& Message);

  // Marks the control's area for the next paint of its parent window (erasing
  // beneath it unless the control is opaque).
  virtual void Invalidate();
  // Paints the pending area of the parent window now.
  virtual void Update();
  // Paints the control now: an opaque control through the parent window's
  // device context, without erasing beneath; any other by Invalidate and Update.
  virtual void Repaint();

protected:
  // The parent's colour changed (or the control got a parent).
  virtual void ParentColorChanged();
  // The control's colour changed.
  virtual void ColorChanged() { Invalidate(); }
  // Visible changed (the areas are invalidated already).
  virtual void VisibleChanged() {}

private:
  friend class TWinControl;
  std::atomic<TWinControl*> FParent{nullptr};
  std::atomic<int> FLeft{0};
  std::atomic<int> FTop{0};
  std::atomic<int> FWidth{0};
  std::atomic<int> FHeight{0};
  TControlStyle FControlStyle;
  std::atomic<TControlState> FControlState{0};
  std::atomic<bool> FVisible{true};
  bool FEnabled = true;
  TAlign FAlign = alNone;
  std::atomic<TColor> FColor{clWindow};
  bool FParentColor = false;
  bool FAutoSize = false;
  TCursor FCursor = crDefault;
};

// Adds a control-state mark for its lifetime; the mark goes again on every
// path, unless it was there before.
class TControlStateMark {
public:
  TControlStateMark(TControl& Control, TControlStateFlag Flag);
  ~TControlStateMark();
  TControlStateMark(const TControlStateMark&) = delete;
  TControlStateMark& operator=(const TControlStateMark&) = delete;

private:
  TControl& FControl;
  TControlStateFlag FFlag;
  bool FWasSet;
};

// The canvas of a control: it has a device context only while the control is
// painted (the paint handling sets it); asking for one at another time raises.
class TControlCanvas : public TCanvas {
protected:
  void CreateHandle() override;
};

// Sets a canvas's device context for its lifetime and puts the former one back.
class TCanvasHandleScope {
public:
  TCanvasHandleScope(TCanvas& Canvas, HDC DC);
  ~TCanvasHandleScope();
  TCanvasHandleScope(const TCanvasHandleScope&) = delete;
  TCanvasHandleScope& operator=(const TCanvasHandleScope&) = delete;

private:
  TCanvas& FCanvas;
  HDC FFormer;
};

// Holds a canvas's lock for its lifetime.
class TCanvasLock {
public:
  explicit TCanvasLock(TCanvas& Canvas) : FCanvas(Canvas) { FCanvas.Lock(); }
  ~TCanvasLock() { FCanvas.Unlock(); }
  TCanvasLock(const TCanvasLock&) = delete;
  TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
  TCanvas& FCanvas;
};

// A control without a window of its own: it paints on its parent's window
// through its canvas.
class TGraphicControl : public TControl {
public:
  explicit TGraphicControl(TComponent* AOwner);
  ~TGraphicControl() override;

  TCanvas* Canvas() const { return FCanvas.get(); }
  void WndProc(TMessage& Message) override;

protected:
  virtual void Paint() {}
  // The graphic control's paint handling: with the message's device context (not
  // 0) it locks the canvas, makes the context the canvas's, calls Paint and
  // puts the former context back.
  void WMPaint(TMessage& Message);

private:
  std::unique_ptr<TControlCanvas> FCanvas;
};

// A control with a window: it holds child controls, erases its background in
// its colour and paints its children over it.
class TWinControl : public TControl {
public:
  explicit TWinControl(TComponent* AOwner);
  // Destroys the window; the children stay with their owners, without parent.
  ~TWinControl() override;

  int ControlCount() const { return static_cast<int>(FControls.size()); }
  // Children in their order, the first lying lowest; an index out of range
  // raises the list-index error.
  TControl* Controls(int Index) const;
  void InsertControl(TControl* Control);
  void RemoveControl(TControl* Control);

  // The window, made on first use (on the interface thread); a window without
  // parent is a top-level window of the backend.
  HWND Handle();
  bool HandleAllocated() const { return FHandle.load() != 0; }
  void HandleNeeded() { Handle(); }

  // Paints the window's own content (not its children) into DC; the default
  // paints nothing beyond the background that WM_ERASEBKGND gives.
  virtual void PaintWindow(HDC DC);
  // Paints the children from First on (all when nullptr) that are visible and
  // meet DC's clip box, each in its own coordinates and clip; windowed
  // children last, as they lie above.
  void PaintControls(HDC DC, TControl* First);
  // Copies Area (client coordinates) of Source, from From on, straight into
  // the window's picture and shows it: what an opaque copy onto a context of
  // the window gives, without the context's copy of the picture. The pixels
  // only: the caller knows that no child lies above Area. False when there is
  // no window or no picture.
  bool CopyToClient(const TRect& Area, HDC Source, TPoint From);
  // Lays the aligned children out in the client area: top, bottom, left and
  // right ones from the edges inwards in their order, then the client ones.
  void AlignControls();

  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  void WndProc(TMessage& Message) override;
  void Invalidate() override;
  void Update() override;
  void Repaint() override;

protected:
  void ColorChanged() override;
  // Top-level windows: what the backend is told when the window is made, and
  // what a subclass adds once it exists.
  virtual void CreateParams(TWindowParams& Params);
  virtual void WindowCreated() {}
  void DestroyHandle();
  // Tells the window layer where the window and its windowed children lie now.
  void UpdateWindowGeometry();
  friend class TControl;

private:
  void CreateHandle();
  void WMPaint(TMessage& Message);
  void WMEraseBkgnd(TMessage& Message);
  void PaintChild(HDC DC, TControl& Child);

  std::vector<TControl*> FControls;
  std::atomic<HWND> FHandle{0};
  bool FAligning = false;
};

} // namespace rx
