// The window table: hidden and control windows, message dispatch, invalidation,
// the windows' surfaces with their device contexts, and what the backend reads.
#include "platform/graphics/Graphics.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace rx {
namespace ui {

namespace {

// Lock guards the map and the state that windows gather in their records, such as Invalid and
// Dirty. Records are shared pointers, so one found here outlives its removal from the map.
class TWindowTable {
public:
  std::mutex Lock;
  std::unordered_map<HWND, std::shared_ptr<TWindowRecord>> Windows;
  HWND Next = 0x10000; // never reused, so a stale handle reaches nothing
};

// The table is allocated once and not deleted, so static objects destroyed late can still look up
// or free their windows. Callers take Lock themselves.
TWindowTable& Table() {
  static TWindowTable* Instance = new TWindowTable;
  return *Instance;
}

// The caller holds the table's lock.
HWND AddLocked(std::shared_ptr<TWindowRecord> Record) {
  const HWND Handle = Table().Next++;
  Record->Handle = Handle;
  // A record with its own new surface becomes its own top-level window. A nested one arrives with
  // TopLevel already filled in, and a hidden one, having no surface, keeps 0.
  if (Record->Surface && Record->TopLevel == 0) Record->TopLevel = Handle;
  Table().Windows.emplace(Handle, std::move(Record));
  return Handle;
}

// The caller holds the table's lock; an unknown handle gives null.
std::shared_ptr<TWindowRecord> FindLocked(HWND Window) {
  const auto It = Table().Windows.find(Window);
  return It == Table().Windows.end() ? nullptr : It->second;
}

// A 32-bit device bitmap of at least 1 x 1 pixels.
HBITMAP NewSurfaceBitmap(int Width, int Height) {
  return CreateBitmap(std::max(Width, 1), std::max(Height, 1), 1, 32, nullptr);
}

// A window's picture: 32-bit rows, top-down, whose address the surface keeps,
// so that the backend takes presented pixels straight from it. Black at first.
HBITMAP NewSurfacePicture(int Width, int Height, std::uint32_t*& Bits) {
  BITMAPINFO Info{};
  Info.bmiHeader.biWidth = Width;
  // The negative height puts the top row first in memory, which the address arithmetic in
  // ReadWindowSurface depends on.
  Info.bmiHeader.biHeight = -Height;
  Info.bmiHeader.biBitCount = 32;
  void* Rows = nullptr;
  const HBITMAP Made = CreateDIBSection(0, Info, DIB_RGB_COLORS, &Rows);
  Bits = Made ? static_cast<std::uint32_t*>(Rows) : nullptr;
  return Made;
}

// The contexts made by OpenWindowDC, with what CloseWindowDC needs.
struct TOpenDC {
  HWND TopLevel = 0;
  std::shared_ptr<TSurface> Surface;
  // The context, on a private copy of the surface, of the same size.
  std::unique_ptr<TBitmapHandle> Bitmap;
  // Compared with the surface's size at closing, to notice a resize while the context was open.
  TPoint BitmapSize;
  // Declared after Bitmap, so it is destroyed before the bitmap it draws on.
  std::unique_ptr<TMemoryDC> Context;
  // The device clip given to the context, and the surface's count of writes
  // when it opened.
  TRect Clip;
  unsigned long Writes = 0;
};

// Open contexts by handle, under a lock of their own, apart from the window table's.
class TOpenDCs {
public:
  std::mutex Lock;
  std::unordered_map<HDC, TOpenDC> Contexts;
};

TOpenDCs& OpenDCs() {
  static TOpenDCs* Instance = new TOpenDCs;
  return *Instance;
}

} // namespace

// Nested windows and open contexts share the surface, so this runs when the last of them lets go.
// Bits needs no freeing of its own: it points into Bitmap's rows.
TSurface::~TSurface() {
  if (Bitmap) DeleteObject(Bitmap);
  if (Spare) DeleteObject(Spare);
}

std::shared_ptr<TWindowRecord> FindWindow(HWND Window) {
  std::lock_guard Guard(Table().Lock);
  return FindLocked(Window);
}

// A hidden window has a procedure but no surface. It can receive messages, while the drawing and
// invalidation functions turn it away.
HWND NewHiddenWindow(TWndMethod Proc) {
  auto Record = std::make_shared<TWindowRecord>();
  Record->Proc = std::move(Proc);
  std::lock_guard Guard(Table().Lock);
  return AddLocked(std::move(Record));
}

// Without a parent the window gets a surface of its own; otherwise it shares its parent's. Origin
// is used directly as an offset into the shared surface, so for a nested window at any depth it
// counts from the top-level window's client corner, not from the parent's. Returns 0 when the
// parent is unknown or hidden, and raises EOutOfResources when no picture can be made.
HWND NewControlWindow(TWinControl* Control, TWndMethod Proc, HWND Parent, TPoint Origin,
                      int ClientWidth, int ClientHeight) {
  auto Record = std::make_shared<TWindowRecord>();
  Record->Proc = std::move(Proc);
  Record->Control = Control;
  Record->Origin = Origin;
  Record->ClientWidth = ClientWidth;
  Record->ClientHeight = ClientHeight;
  if (Parent == 0) {
    auto Surface = std::make_shared<TSurface>();
    // A client of 0 x 0 still gets a 1 x 1 bitmap, while the record keeps the true size.
    Surface->Width = std::max(ClientWidth, 1);
    Surface->Height = std::max(ClientHeight, 1);
    Surface->Bitmap = NewSurfacePicture(Surface->Width, Surface->Height, Surface->Bits);
    if (!Surface->Bitmap) throw EOutOfResources(msg::OutOfResources);
    Record->Surface = std::move(Surface);
    // The whole client starts out invalid, so that WindowToPaint finds the new window and it gets
    // its first painting.
    Record->HasInvalid = true;
    Record->Erase = true;
    Record->Invalid = Rect(0, 0, ClientWidth, ClientHeight);
    std::lock_guard Guard(Table().Lock);
    const HWND Handle = AddLocked(std::move(Record));
    Queue().Wake();
    return Handle;
  }
  std::lock_guard Guard(Table().Lock);
  const auto ParentRecord = FindLocked(Parent);
  if (!ParentRecord || !ParentRecord->Surface) return 0;
  // The parent's TopLevel is copied, so a window nested three deep still leads to its top-level
  // window in one step.
  Record->TopLevel = ParentRecord->TopLevel;
  Record->Surface = ParentRecord->Surface;
  return AddLocked(std::move(Record));
}

// Removes this one record; records of windows nested in it stay until they are destroyed
// themselves. An unknown handle is ignored.
void DestroyWindowRecord(HWND Window) {
  {
    std::lock_guard Guard(Table().Lock);
    const auto Record = FindLocked(Window);
    if (!Record) return;
    // What a nested window covered shows its parent again.
    if (Record->TopLevel != Window) {
      if (const auto Top = FindLocked(Record->TopLevel)) {
        // Invalid is a single rectangle around everything to repaint. With (0, 0, 10, 10) pending,
        // removing a 30 x 10 window at (20, 20) makes it (0, 0, 50, 30).
        Top->Invalid = UnionRect(Top->Invalid, Bounds(Record->Origin.X, Record->Origin.Y,
                                                      Record->ClientWidth, Record->ClientHeight));
        Top->HasInvalid = !IsRectEmpty(Top->Invalid);
        Top->Erase = true;
      }
    }
    Table().Windows.erase(Window);
  }
  // The handle finds nothing by now, so a message still sent to it gets 0 from DispatchTo.
  Queue().RemoveWindow(Window);
}

// Works in two steps: the surface is resized under its own lock, then the record is changed under
// the table's. The two locks are not held together.
void SetWindowGeometry(HWND Window, TPoint Origin, int ClientWidth, int ClientHeight) {
  std::shared_ptr<TWindowRecord> Record = FindWindow(Window);
  if (!Record) return;
  if (Record->TopLevel == Window) {
    // A window that is its own top-level window has a surface, because AddLocked sets TopLevel to
    // the handle only then.
    TSurface& Surface = *Record->Surface;
    std::lock_guard SurfaceGuard(Surface.Lock);
    const int W = std::max(ClientWidth, 1), H = std::max(ClientHeight, 1);
    if (W != Surface.Width || H != Surface.Height) {
      std::uint32_t* Bits = nullptr;
      const HBITMAP Resized = NewSurfacePicture(W, H, Bits);
      // When no new bitmap can be made, the old picture and size stay together, and drawing
      // remains clipped to that size.
      if (Resized) {
        {
          // The inner block ends both contexts before the old bitmap they use is deleted.
          const TDCHandle From(CreateSurfaceDC(Surface.Bitmap)), To(CreateSurfaceDC(Resized));
          BitBlt(To.Handle(), 0, 0, W, H, From.Handle(), 0, 0, SRCCOPY);
        }
        DeleteObject(Surface.Bitmap);
        Surface.Bitmap = Resized;
        Surface.Bits = Bits;
        // Size alone would not tell an open context that its copy is outdated: a surface going
        // from 200 to 100 and back to 200 pixels matches again. The count does.
        ++Surface.Writes;
        Surface.Width = W;
        Surface.Height = H;
      }
    }
  }
  {
    std::lock_guard Guard(Table().Lock);
    const auto Top = FindLocked(Record->TopLevel);
    // Taken before the record is overwritten, as the area the window leaves also needs repainting.
    const TRect Old =
        Bounds(Record->Origin.X, Record->Origin.Y, Record->ClientWidth, Record->ClientHeight);
    Record->Origin = Origin;
    Record->ClientWidth = ClientWidth;
    Record->ClientHeight = ClientHeight;
    if (Top) {
      const TRect New = Bounds(Origin.X, Origin.Y, ClientWidth, ClientHeight);
      // A 20 x 20 nested window moved from (10, 10) to (50, 10) invalidates (10, 10, 70, 30):
      // where it was, where it is now and what lies between.
      Top->Invalid = UnionRect(Top->Invalid, Top == Record ? New : UnionRect(Old, New));
      Top->HasInvalid = !IsRectEmpty(Top->Invalid);
      Top->Erase = true;
    }
  }
  Queue().Wake();
}

// Calls the window's procedure directly, on the current thread. The table's lock is free again by
// then, so the procedure may create, destroy or invalidate windows. An unknown window, or one
// without a procedure, gives 0.
LRESULT DispatchTo(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  // The record stays alive for the call, also when the procedure destroys it.
  const auto Record = FindWindow(Window);
  if (!Record || !Record->Proc) return 0;
  TMessage Message{Msg, WParam, LParam, 0};
  Record->Proc(Message);
  return Message.Result;
}

// Hands out a context on a private copy of the surface; what is drawn reaches the surface when
// CloseWindowDC copies it back. Area is in the window's client coordinates when ClientArea is
// true, otherwise in the surface's; null means the whole surface. Returns 0 for an unknown or
// hidden window, or when the bitmap or context cannot be made.
HDC OpenWindowDC(HWND Window, const TRect* Area, bool ClientArea) {
  std::shared_ptr<TWindowRecord> Record;
  TPoint Origin;
  TRect Client;
  {
    std::lock_guard Guard(Table().Lock);
    Record = FindLocked(Window);
    if (!Record || !Record->Surface) return 0;
    Origin = Record->Origin;
    Client = Rect(0, 0, Record->ClientWidth, Record->ClientHeight);
  }
  const bool Nested = Record->TopLevel != Window;
  TRect Asked;
  if (Area && ClientArea && Nested) {
    // For a window at (100, 40), the client area (5, 5, 15, 15) becomes (105, 45, 115, 55) on the
    // surface.
    Asked = Rect(Area->Left + Origin.X, Area->Top + Origin.Y, Area->Right + Origin.X,
                 Area->Bottom + Origin.Y);
    Area = &Asked;
  }
  TOpenDC Open;
  Open.TopLevel = Record->TopLevel;
  Open.Surface = Record->Surface;
  TSurface& Surface = *Open.Surface;
  TRect Part;
  bool Visible = true;
  {
    std::lock_guard Guard(Surface.Lock);
    Part = Rect(0, 0, Surface.Width, Surface.Height);
    // IntersectRect also narrows Part to the area asked for. Without an Area it is not called, and
    // Part stays the whole surface.
    Visible = !Area || IntersectRect(Part, Part, *Area);
    const TPoint Full{Surface.Width, Surface.Height};
    // The context's bitmap is a copy of the whole surface. The one the last
    // context left needs only what was written to the surface since: a paint
    // of a part then copies that part back, and the next the same part in.
    const bool Kept =
        Surface.Spare && Surface.SpareSize.X == Full.X && Surface.SpareSize.Y == Full.Y;
    if (Kept) {
      // Taking the spare out of the surface gives this context sole use of it; a second one opened
      // meanwhile makes its own bitmap.
      Open.Bitmap = std::make_unique<TBitmapHandle>(std::exchange(Surface.Spare, HBITMAP{0}));
    } else {
      if (Surface.Spare) DeleteObject(std::exchange(Surface.Spare, HBITMAP{0}));
      Open.Bitmap = std::make_unique<TBitmapHandle>(NewSurfaceBitmap(Full.X, Full.Y));
    }
    Open.BitmapSize = Full;
    if (!Open.Bitmap->get()) return 0;
    Open.Context = std::make_unique<TMemoryDC>(Open.Bitmap->get());
    if (!Open.Context->Handle()) return 0;
    const TRect Behind = Kept ? Surface.SpareBehind : Rect(0, 0, Full.X, Full.Y);
    if (!IsRectEmpty(Behind)) {
      const TDCHandle SurfaceDC(CreateSurfaceDC(Surface.Bitmap));
      BitBlt(Open.Context->Handle(), Behind.Left, Behind.Top, Behind.Right - Behind.Left,
             Behind.Bottom - Behind.Top, SurfaceDC.Handle(), Behind.Left, Behind.Top, SRCCOPY);
    }
    Surface.SpareBehind = {};
    // Read under the same lock as the copy, so the count belongs to exactly the pixels copied.
    Open.Writes = Surface.Writes;
  }
  const HDC DC = Open.Context->Handle();
  // Nothing beyond the part asked for may be painted.
  Open.Clip = Visible ? Part : TRect{};
  SelectClipRect(DC, &Open.Clip);
  // Logical coordinates are the window's client ones.
  SetWindowOrgEx(DC, Nested ? -Origin.X : 0, Nested ? -Origin.Y : 0, nullptr);
  // The clip rectangle is in logical coordinates, so the origin must be set first. For a window at
  // (100, 40), the client corner (0, 0) then falls on device point (100, 40).
  if (Nested) IntersectClipRect(DC, Client.Left, Client.Top, Client.Right, Client.Bottom);
  std::lock_guard Guard(OpenDCs().Lock);
  // The entry holds a share of the surface, so the context stays usable even if its window is
  // destroyed before closing.
  OpenDCs().Contexts.emplace(DC, std::move(Open));
  return DC;
}

// Copies the painted part back to the surface and marks it for presenting. Returns false for a
// context that OpenWindowDC did not make or that is already closed.
bool CloseWindowDC(HDC DC) {
  TOpenDC Open;
  {
    std::lock_guard Guard(OpenDCs().Lock);
    const auto It = OpenDCs().Contexts.find(DC);
    if (It == OpenDCs().Contexts.end()) return false;
    // The entry is moved out and erased under one lock, so of two calls for the same context just
    // one does the work.
    Open = std::move(It->second);
    OpenDCs().Contexts.erase(It);
  }
  // The clip box in device coordinates is what was painted.
  TRect Box;
  TPoint WindowOrg, ViewportOrg;
  GetClipBox(DC, Box);
  GetWindowOrgEx(DC, WindowOrg);
  GetViewportOrgEx(DC, ViewportOrg);
  // Device coordinates of the bitmap, which are the surface's.
  const int DX = ViewportOrg.X - WindowOrg.X, DY = ViewportOrg.Y - WindowOrg.Y;
  // The clip box is in logical coordinates. For a window at (100, 40) the window origin is (-100,
  // -40), so a box of (0, 0, 50, 20) becomes (100, 40, 150, 60).
  TRect Painted = Rect(Box.Left + DX, Box.Top + DY, Box.Right + DX, Box.Bottom + DY);
  // A clip widened beyond the part asked for may have let paint through
  // where it is not copied back: the bitmap is no copy of the surface then.
  TRect Within;
  // With a clip of (0, 0, 50, 50), a painted box of (0, 0, 80, 50) intersects to the clip and
  // differs from it, so the paint is not confined.
  const bool Confined =
      IsRectEmpty(Painted) || (IntersectRect(Within, Painted, Open.Clip) && Within == Painted);
  // With origins at 0 and no clip, logical and device coordinates agree, as the copy below needs:
  // it uses device coordinates for its source.
  SetWindowOrgEx(DC, 0, 0, nullptr);
  SetViewportOrgEx(DC, 0, 0, nullptr);
  SelectClipRect(DC, nullptr);
  {
    TSurface& Surface = *Open.Surface;
    std::lock_guard Guard(Surface.Lock);
    // The surface may have shrunk since the context opened.
    IntersectRect(Painted, Painted, Rect(0, 0, Surface.Width, Surface.Height));
    // Another context's paint since this one opened, or a new size, leaves
    // this bitmap behind the surface.
    const bool Current = Confined && Open.Writes == Surface.Writes &&
                         Open.BitmapSize.X == Surface.Width && Open.BitmapSize.Y == Surface.Height;
    if (!IsRectEmpty(Painted)) {
      const TDCHandle SurfaceDC(CreateSurfaceDC(Surface.Bitmap));
      BitBlt(SurfaceDC.Handle(), Painted.Left, Painted.Top, Painted.Right - Painted.Left,
             Painted.Bottom - Painted.Top, DC, Painted.Left, Painted.Top, SRCCOPY);
      // Tells other contexts still open that their copies are now behind.
      ++Surface.Writes;
      // Matters when another context's bitmap is already kept as the spare: it lacks this paint.
      // If this context's own bitmap is kept below, the value is replaced.
      Surface.SpareBehind = UnionRect(Surface.SpareBehind, Painted);
    }
    // The bitmap stays for the next context, unless it is behind and another
    // is kept already.
    Open.Context.reset();
    // Say contexts A and B are open and B paints and closes first: its bitmap is current and is
    // kept. A then finds the count changed, so its bitmap is dropped. Had no spare been there, A's
    // would be kept with its whole area marked as behind.
    if (Current || !Surface.Spare) {
      if (Surface.Spare) DeleteObject(Surface.Spare);
      Surface.Spare = Open.Bitmap->release();
      Surface.SpareSize = Open.BitmapSize;
      Surface.SpareBehind = Current ? TRect{} : Rect(0, 0, Open.BitmapSize.X, Open.BitmapSize.Y);
    }
  }
  // Done after the surface's lock is released, because MarkDirty takes the table's.
  if (!IsRectEmpty(Painted)) MarkDirty(Open.TopLevel, Painted);
  return true;
}

// Draws straight to the surface, without the private copy OpenWindowDC makes. From is the point of
// Source that belongs at Area's top-left corner. An area wholly outside the client draws nothing
// and still returns true.
bool CopyToWindowSurface(HWND Window, const TRect& Area, HDC Source, TPoint From) {
  std::shared_ptr<TWindowRecord> Record;
  TRect Client;
  TPoint Shift;
  {
    std::lock_guard Guard(Table().Lock);
    Record = FindLocked(Window);
    if (!Record || !Record->Surface) return false;
    Client = Rect(0, 0, Record->ClientWidth, Record->ClientHeight);
    if (Record->TopLevel != Window) Shift = Record->Origin;
  }
  TRect Part;
  if (!IntersectRect(Part, Area, Client)) return true;
  TRect Device =
      Rect(Part.Left + Shift.X, Part.Top + Shift.Y, Part.Right + Shift.X, Part.Bottom + Shift.Y);
  {
    TSurface& Surface = *Record->Surface;
    std::lock_guard Guard(Surface.Lock);
    if (!IntersectRect(Device, Device, Rect(0, 0, Surface.Width, Surface.Height))) return true;
    const TDCHandle SurfaceDC(CreateSurfaceDC(Surface.Bitmap));
    // The source point moves along with the clipping. With Area (-10, 0, 30, 20), From (0, 0) and
    // a window at (100, 0), Device is (100, 0, 130, 20) and the source starts at X = 0 + 100 - 100
    // + 10 = 10.
    BitBlt(SurfaceDC.Handle(), Device.Left, Device.Top, Device.Right - Device.Left,
           Device.Bottom - Device.Top, Source, From.X + Device.Left - Shift.X - Area.Left,
           From.Y + Device.Top - Shift.Y - Area.Top, SRCCOPY);
    ++Surface.Writes;
    // The spare bitmap stays usable: the next context copies this part in before drawing.
    Surface.SpareBehind = UnionRect(Surface.SpareBehind, Device);
  }
  MarkDirty(Record->TopLevel, Device);
  return true;
}

// Area is in surface coordinates. It joins one rectangle that grows until PresentDirtySurfaces
// takes it; a window already gone is ignored.
void MarkDirty(HWND TopLevel, const TRect& Area) {
  {
    std::lock_guard Guard(Table().Lock);
    const auto Top = FindLocked(TopLevel);
    if (!Top) return;
    Top->Dirty = UnionRect(Top->Dirty, Area);
    Top->HasDirty = !IsRectEmpty(Top->Dirty);
  }
  Queue().Wake();
}

// Nested windows need no check of their own, since their invalid areas are recorded in the
// top-level window. With several waiting, which comes first is up to the map's order.
HWND WindowToPaint() {
  std::lock_guard Guard(Table().Lock);
  for (const auto& [Handle, Record] : Table().Windows)
    if (Record->TopLevel == Handle && Record->HasInvalid) return Handle;
  return 0;
}

// Hands the pending area to the painter and clears it at once, so whatever is invalidated during
// painting asks for another paint. Returns false when nothing is left to paint.
bool TakeInvalidArea(HWND Window, TRect& Area, bool& Erase) {
  std::lock_guard Guard(Table().Lock);
  const auto Record = FindLocked(Window);
  if (!Record || Record->TopLevel != Window || !Record->HasInvalid) return false;
  // The window may have shrunk since the area was recorded. Even if nothing remains, the state
  // below is cleared; otherwise WindowToPaint would keep returning this window.
  IntersectRect(Area, Record->Invalid, Rect(0, 0, Record->ClientWidth, Record->ClientHeight));
  Erase = Record->Erase;
  ++Record->PaintsTaken;
  Record->HasInvalid = false;
  Record->Erase = false;
  Record->Invalid = {};
  return !IsRectEmpty(Area);
}

// Drops the pending area by taking it, which also counts in PaintsTaken.
void Validate(HWND Window) {
  TRect Ignored;
  bool Erase = false;
  TakeInvalidArea(Window, Ignored, Erase);
}

unsigned PaintsTaken(HWND Window) {
  std::lock_guard Guard(Table().Lock);
  const auto Record = FindLocked(Window);
  return Record ? Record->PaintsTaken : 0;
}

// Areas are collected and cleared under the lock, and presented after it is released: a backend
// that reads the surface through ReadWindowSurface needs that lock itself. Paint arriving
// meanwhile is recorded for the next round.
void PresentDirtySurfaces() {
  std::vector<std::pair<HWND, TRect>> Areas;
  {
    std::lock_guard Guard(Table().Lock);
    for (const auto& [Handle, Record] : Table().Windows) {
      if (Record->TopLevel != Handle || !Record->HasDirty) continue;
      Areas.emplace_back(Handle, Record->Dirty);
      Record->HasDirty = false;
      Record->Dirty = {};
    }
  }
  for (const auto& [Handle, Area] : Areas)
    UIBackend().PresentSurface(Handle, Area);
}

// True while WindowToPaint or PresentDirtySurfaces would find something to do.
bool HasWindowWork() {
  std::lock_guard Guard(Table().Lock);
  for (const auto& [Handle, Record] : Table().Windows)
    if (Record->TopLevel == Handle && (Record->HasInvalid || Record->HasDirty)) return true;
  return false;
}

} // namespace ui

// ---------------------------------------------------------------- public functions

HWND AllocateHWnd(TWndMethod Method) {
  return ui::NewHiddenWindow(std::move(Method));
}

// Frees hidden windows; a control's window has a surface and is left alone.
void DeallocateHWnd(HWND Window) {
  const auto Record = ui::FindWindow(Window);
  if (Record && !Record->Surface) ui::DestroyWindowRecord(Window);
}

bool IsWindow(HWND Window) {
  return ui::FindWindow(Window) != nullptr;
}

// A top-level window gives its own handle, a hidden or unknown one 0.
HWND TopLevelWindow(HWND Window) {
  const auto Record = ui::FindWindow(Window);
  return Record ? Record->TopLevel : 0;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

// On another thread the call is handed to the interface thread and waits there for its answer, so
// the caller must hold no lock that the window's procedure needs. An EAbort from the wait gives 0.
LRESULT SendMessage(HWND Window, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (ui::IsInterfaceThread()) return ui::DispatchTo(Window, Msg, WParam, LParam);
  LRESULT Result = 0;
  try {
    // Capturing by reference works because Synchronize returns after the call has run, while these
    // variables still exist.
    TThread::Synchronize(TThread::CurrentThread(),
                         [&] { Result = ui::DispatchTo(Window, Msg, WParam, LParam); });
  } catch (const EAbort&) {
    return 0;
  }
  return Result;
}

// Records the area in the top-level window and wakes the loop; nothing is painted here. A null
// Area means the whole client. An area outside the client changes nothing and still returns true.
bool InvalidateRect(HWND Window, const TRect* Area, bool Erase) {
  {
    std::lock_guard Guard(ui::Table().Lock);
    const auto Record = ui::FindLocked(Window);
    if (!Record || !Record->Surface) return false;
    const auto Top = ui::FindLocked(Record->TopLevel);
    if (!Top) return false;
    const TRect Client = Rect(0, 0, Record->ClientWidth, Record->ClientHeight);
    TRect Part;
    if (!IntersectRect(Part, Area ? *Area : Client, Client)) return true;
    // Client area (0, 0, 10, 10) of a window at (30, 20) becomes (30, 20, 40, 30).
    Part = Rect(Part.Left + Record->Origin.X, Part.Top + Record->Origin.Y,
                Part.Right + Record->Origin.X, Part.Bottom + Record->Origin.Y);
    Top->Invalid = UnionRect(Top->Invalid, Part);
    Top->HasInvalid = true;
    // One request to erase holds until the area is taken, even if later calls do not ask for it.
    Top->Erase = Top->Erase || Erase;
  }
  ui::Queue().Wake();
  return true;
}

// Gives the pending area in the window's own client coordinates, and leaves it pending. As the
// top-level window keeps one enclosing rectangle, a nested window may report an area that nobody
// invalidated in it.
bool GetUpdateRect(HWND Window, TRect& Result) {
  Result = {};
  std::lock_guard Guard(ui::Table().Lock);
  const auto Record = ui::FindLocked(Window);
  if (!Record || !Record->Surface) return false;
  const auto Top = ui::FindLocked(Record->TopLevel);
  if (!Top || !Top->HasInvalid) return false;
  const TRect Area =
      Bounds(Record->Origin.X, Record->Origin.Y, Record->ClientWidth, Record->ClientHeight);
  if (!IntersectRect(Result, Top->Invalid, Area)) return false;
  Result = Rect(Result.Left - Record->Origin.X, Result.Top - Record->Origin.Y,
                Result.Right - Record->Origin.X, Result.Bottom - Record->Origin.Y);
  return true;
}

bool UpdateWindow(HWND Window) {
  const auto Record = ui::FindWindow(Window);
  if (!Record || !Record->Surface) return false;
  if (!ui::IsInterfaceThread()) {
    // Painting is the interface thread's: waiting for it here could wait on a
    // lock this thread holds, so the loop is only woken.
    ui::Queue().Wake();
    return true;
  }
  TRect Pending;
  // A nested window is painted through its top-level one, and without a pending area no WM_PAINT
  // is sent.
  if (GetUpdateRect(Record->TopLevel, Pending)) ui::DispatchTo(Record->TopLevel, WM_PAINT, 0, 0);
  return true;
}

TPixelImage ReadWindowSurface(HWND Window, const TRect& Area) {
  TPixelImage Image;
  if (ReadWindowSurface(Window, Area, Image))
    Image.Pixels.resize(static_cast<std::size_t>(Image.Width) *
                        static_cast<std::size_t>(Image.Height));
  return Image;
}

// Fills a buffer the caller may reuse between calls. On failure the image is 0 x 0 and Pixels
// keeps its size.
bool ReadWindowSurface(HWND Window, const TRect& Area, TPixelImage& Image) {
  Image.Width = Image.Height = 0;
  return ReadWindowSurface(Window, Area, [&Image](const TSurfaceRows& Rows) {
    const std::size_t Words =
        static_cast<std::size_t>(Rows.Width) * static_cast<std::size_t>(Rows.Height);
    // The buffer grows but does not shrink: after a 100 x 100 read, a 10 x 10 one uses the first
    // 100 of 10000 entries. Width and Height, not Pixels.size(), tell what is valid.
    if (Image.Pixels.size() < Words) Image.Pixels.resize(Words);
    Image.Width = Rows.Width;
    Image.Height = Rows.Height;
    for (int Y = 0; Y < Rows.Height; ++Y) {
      // Stride counts bytes, so the row address is worked out on a byte pointer.
      const auto* From = reinterpret_cast<const std::uint32_t*>(
          reinterpret_cast<const std::uint8_t*>(Rows.First) + Y * Rows.Stride);
      std::uint32_t* To =
          Image.Pixels.data() + static_cast<std::size_t>(Y) * static_cast<std::size_t>(Rows.Width);
      // Rows are packed without gaps, and the top byte is cleared: 0xFF102030 is stored as
      // 0x00102030.
      for (int X = 0; X < Rows.Width; ++X)
        To[X] = From[X] & 0x00FFFFFF;
    }
  });
}

// Passes the rows to Read without copying them. The surface stays locked for the call, as a resize
// would delete the bitmap; Read must not keep the address afterwards. Returns false, without
// calling Read, when no part of Area lies on the surface.
bool ReadWindowSurface(HWND Window, const TRect& Area,
                       const std::function<void(const TSurfaceRows&)>& Read) {
  const auto Record = ui::FindWindow(Window);
  if (!Record || !Record->Surface) return false;
  ui::TSurface& Surface = *Record->Surface;
  std::lock_guard Guard(Surface.Lock);
  TRect Part;
  if (!Surface.Bits || !IntersectRect(Part, Area, Rect(0, 0, Surface.Width, Surface.Height)))
    return false;
  const std::ptrdiff_t Stride = std::ptrdiff_t{4} * Surface.Width;
  TSurfaceRows Rows;
  // On a surface 200 pixels wide, a part starting at (10, 3) begins 3 * 200 + 10 = 610 pixels in,
  // with a stride of 800 bytes.
  Rows.First = Surface.Bits + static_cast<std::ptrdiff_t>(Part.Top) * Surface.Width + Part.Left;
  Rows.Stride = Stride;
  Rows.Width = Part.Right - Part.Left;
  Rows.Height = Part.Bottom - Part.Top;
  // Tells the reader where the clipped part lies: an Area starting at X = -5 yields rows starting
  // at 0.
  Rows.At = {Part.Left, Part.Top};
  Read(Rows);
  return true;
}

// ---------------------------------------------------------------- device-layer hooks

namespace {

HDC WindowGetDC(HWND Window) {
  return ui::OpenWindowDC(Window, nullptr);
}
HDC WindowGetDCArea(HWND Window, const TRect& Area) {
  return ui::OpenWindowDC(Window, &Area, true);
}
// The window is not needed: CloseWindowDC finds the surface by the context, even after the window
// is gone.
int WindowReleaseDC(HWND, HDC DC) {
  return ui::CloseWindowDC(DC) ? 1 : 0;
}

constexpr TWindowDCHooks WindowHooks{WindowGetDC, WindowReleaseDC, WindowGetDCArea};

// Installed before main, before the program's own static objects may draw.
struct TInstallHooks {
  // WindowHooks is a compile-time constant, so it is ready however early this runs, and its
  // address stays good for the whole program.
  TInstallHooks() { SetWindowDCHooks(&WindowHooks); }
} InstallHooks [[gnu::init_priority(200)]];

} // namespace

} // namespace rx
