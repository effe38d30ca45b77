// TForm, TScreen, the cursor table and the backend's reports about windows.
#include "platform/ui/Forms.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace rx {

namespace ui {
// true only while BackendWindowMoved applies bounds that came from the backend, which tells them
// apart from bounds set by the program.
bool ReportingBackendBounds = false;
}

// ---------------------------------------------------------------- cursors

namespace {

// The default cursor has no image: the backend shows the system's pointer.
constexpr HCURSOR DefaultCursorHandle = 1;

// Handles count up from 0x100 and are not reused, so none equals DefaultCursorHandle. A std::map
// keeps its entries in place when others are added or removed, which CursorImage relies on.
class TCursorTable {
public:
  std::mutex Lock;
  std::map<HCURSOR, TCursorImage> Cursors;
  HCURSOR Next = 0x100;
};

TCursorTable& CursorTable() {
  static TCursorTable* Instance = new TCursorTable;
  return *Instance;
}

} // namespace

// Both planes are copied, so the caller may free them afterwards. A size outside 1 to 256, a hot
// spot outside the image or a missing plane gives 0.
HCURSOR CreateCursor(int HotX, int HotY, int Width, int Height, const void* AndPlane,
                     const void* XorPlane) {
  if (Width < 1 || Width > 256 || Height < 1 || Height > 256 || !AndPlane || !XorPlane) return 0;
  if (HotX < 0 || HotX >= Width || HotY < 0 || HotY >= Height) return 0;
  TCursorImage Image;
  Image.Width = Width;
  Image.Height = Height;
  Image.HotSpot = {HotX, HotY};
  // Each row has one bit per pixel, rounded up to whole 16-bit words. A width of 33 takes 3 words,
  // or 6 bytes, so with a height of 32 each plane must supply 192 bytes.
  const std::size_t Size =
      static_cast<std::size_t>((Width + 15) / 16 * 2) * static_cast<std::size_t>(Height);
  const auto* And = static_cast<const std::uint8_t*>(AndPlane);
  const auto* Xor = static_cast<const std::uint8_t*>(XorPlane);
  Image.AndMask.assign(And, And + Size);
  Image.XorMask.assign(Xor, Xor + Size);
  std::lock_guard Guard(CursorTable().Lock);
  const HCURSOR Handle = CursorTable().Next++;
  CursorTable().Cursors.emplace(Handle, std::move(Image));
  return Handle;
}

bool DestroyCursor(HCURSOR Cursor) {
  std::lock_guard Guard(CursorTable().Lock);
  return CursorTable().Cursors.erase(Cursor) > 0;
}

// The pointer is used after the lock is released and is valid until DestroyCursor removes that
// cursor. The default cursor has no entry and gives nullptr.
const TCursorImage* CursorImage(HCURSOR Cursor) {
  std::lock_guard Guard(CursorTable().Lock);
  const auto It = CursorTable().Cursors.find(Cursor);
  return It == CursorTable().Cursors.end() ? nullptr : &It->second;
}

// ---------------------------------------------------------------- screen

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner), FDefaultCursor(DefaultCursorHandle) {}

TScreen::~TScreen() = default;

HCURSOR TScreen::Cursors(int Index) const {
  const auto It = FCursors.find(Index);
  return It == FCursors.end() ? FDefaultCursor : It->second;
}

// A value of 0 removes the entry, after which Cursors gives the default cursor for that index. A
// replaced cursor is not destroyed here.
void TScreen::SetCursors(int Index, HCURSOR Value) {
  if (Value == 0)
    FCursors.erase(Index);
  else
    FCursors[Index] = Value;
}

TForm* TScreen::Forms(int Index) const {
  if (Index < 0 || Index >= FormCount()) RaiseListIndexError(Index);
  return FForms[static_cast<std::size_t>(Index)];
}

int TScreen::Width() const {
  return UIBackend().ScreenSize().X;
}
int TScreen::Height() const {
  return UIBackend().ScreenSize().Y;
}

void TScreen::AddForm(TForm* Form) {
  FForms.push_back(Form);
}

// Clears the active form as well, so that no pointer to a form being destroyed remains.
void TScreen::RemoveForm(TForm* Form) {
  std::erase(FForms, Form);
  if (FActiveForm == Form) FActiveForm = nullptr;
}

void TScreen::SetActiveForm(TForm* Form) {
  FActiveForm = Form;
}

// ---------------------------------------------------------------- forms

namespace {

// An icon as the backend takes it: drawn once over black and once over white,
// a pixel that comes out the same both times is the icon's, any other is
// see-through.
TPixelImage IconPixels(TIcon& Icon) {
  TPixelImage Image;
  if (Icon.Empty()) return Image;
  const int W = Icon.Width(), H = Icon.Height();
  TBitmap OverBlack, OverWhite;
  // Both bitmaps get the same size and drawing and differ only in the background, so a difference
  // between them can come only from the background showing through.
  for (auto [Bitmap, Back] : {std::pair{&OverBlack, clBlack}, std::pair{&OverWhite, clWhite}}) {
    Bitmap->SetWidth(W);
    Bitmap->SetHeight(H);
    Bitmap->Canvas()->Brush().Color = Back;
    Bitmap->Canvas()->FillRect(Rect(0, 0, W, H));
    Bitmap->Canvas()->Draw(0, 0, &Icon);
  }
  Image.Width = W;
  Image.Height = H;
  Image.Pixels.resize(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
  for (int Y = 0; Y < H; ++Y) {
    for (int X = 0; X < W; ++X) {
      const auto Black = static_cast<COLORREF>(OverBlack.Canvas()->Pixels(X, Y));
      const auto White = static_cast<COLORREF>(OverWhite.Canvas()->Pixels(X, Y));
      // A COLORREF holds red in its lowest byte, the image in bits 16 to 23: pure red changes from
      // 0x0000FF to 0xFF0000.
      const std::uint32_t Rgb =
          (GetRValue(Black) << 16) | (GetGValue(Black) << 8) | GetBValue(Black);
      // Red over both backgrounds gives 0xFFFF0000. A pixel that is black over black and white
      // over white gives 0, and so does a partly covered one, because its two results differ.
      Image.Pixels[static_cast<std::size_t>(Y * W + X)] = Black == White ? 0xFF000000u | Rgb : 0;
    }
  }
  return Image;
}

} // namespace

TForm::TForm(TComponent* AOwner)
    : TWinControl(AOwner), FIcon(std::make_unique<TIcon>()),
      FCanvas(std::make_unique<TControlCanvas>()) {
  // A form starts hidden and without a window; becoming visible creates it. Screen must exist
  // before any form, since it is used from here on.
  SetVisible(false);
  SetColor(clBtnFace);
  SetBounds(0, 0, 320, 240);
  FIcon->OnChange = [this](TObject*) { ApplyIcon(); };
  Screen->AddForm(this);
}

// The form leaves Screen and Application first, so neither can reach it while its window goes. The
// window is destroyed here, while the form's own members still exist.
TForm::~TForm() {
  Screen->RemoveForm(this);
  Application->FormDestroyed(this);
  DestroyHandle();
}

void TForm::SetCaption(const std::string& Value) {
  if (Value == FCaption) return;
  FCaption = Value;
  // Without a window the caption is only kept, and CreateParams passes it on when the window is
  // made. A form inside a parent has no caption to show.
  if (HandleAllocated() && !Parent()) UIBackend().SetWindowCaption(Handle(), FCaption);
}

void TForm::SetWindowState(TWindowState Value) {
  if (Value == FWindowState) return;
  FWindowState = Value;
  if (HandleAllocated() && !Parent()) UIBackend().SetWindowState(Handle(), FWindowState);
}

void TForm::SetCursor(TCursor Value) {
  TWinControl::SetCursor(Value);
  ApplyCursor();
}

bool TForm::Active() const {
  return Screen->ActiveForm() == this;
}

void TForm::Show() {
  // Placed before it becomes visible, so that the window is created at its final position.
  PlaceOnScreen();
  SetVisible(true);
  // Needed for a form that is already visible: SetVisible then returns early and VisibleChanged
  // does not run.
  Screen->SetActiveForm(this);
}

// Showing creates the window if necessary and makes the form active. Hiding the active form passes
// that state on.
void TForm::VisibleChanged() {
  if (Visible()) {
    HandleNeeded();
    if (!Parent()) UIBackend().ShowWindow(Handle(), true);
    Screen->SetActiveForm(this);
    return;
  }
  if (HandleAllocated() && !Parent()) UIBackend().ShowWindow(Handle(), false);
  if (Active()) {
    TForm* Next = nullptr;
    // Searches from the form added last. With A, B and C added in that order and C being hidden, B
    // is chosen if visible, else A, else none.
    for (int I = Screen->FormCount() - 1; I >= 0 && !Next; --I)
      if (Screen->Forms(I) != this && Screen->Forms(I)->Visible()) Next = Screen->Forms(I);
    Screen->SetActiveForm(Next);
  }
}

// Closing the main form ends the message loop. Other forms are only hidden, not destroyed, and can
// be shown again.
void TForm::Close() {
  if (Application->MainForm() == this)
    Application->Terminate();
  else
    Hide();
}

TRect TForm::ClientRect() const {
  if (Parent()) return TWinControl::ClientRect();
  // Takes off the frame on both sides and the caption on top; a form smaller than these has an
  // empty client area, not a negative one.
  return Rect(0, 0, std::max(0, Width() - 2 * FrameWidth),
              std::max(0, Height() - 2 * FrameWidth - CaptionHeight));
}

void TForm::WndProc(TMessage& Message) {
  switch (Message.Msg) {
  case WM_CLOSE:
    Close();
    break;
  case WM_KEYDOWN: {
    auto Key = static_cast<WORD>(Message.WParam);
    KeyDown(Key, static_cast<TShiftState>(Message.LParam));
    break;
  }
  // A true-colour display has no palette to realise.
  case WM_QUERYNEWPALETTE:
    Message.Result = 0;
    break;
  default:
    TWinControl::WndProc(Message);
  }
}

void TForm::PaintWindow(HDC DC) {
  TCanvasLock Lock(*FCanvas);
  // Lends the DC to the form's canvas while Paint, and with it OnPaint, runs.
  TCanvasHandleScope Scope(*FCanvas, DC);
  Paint();
}

void TForm::Paint() {
  if (OnPaint) OnPaint(this);
}

void TForm::KeyDown(WORD& Key, TShiftState Shift) {
  if (OnKeyDown) OnKeyDown(this, Key, Shift);
}

void TForm::CreateParams(TWindowParams& Params) {
  TWinControl::CreateParams(Params);
  Params.Caption = FCaption;
  // With either of these positions the backend chooses the place; otherwise the form's own bounds
  // count.
  Params.DefaultPosition = FPosition == poDefault || FPosition == poDefaultPosOnly;
  Params.State = FWindowState;
}

// Icon and cursor settings made before the window existed did not reach the backend, so they are
// applied now.
void TForm::WindowCreated() {
  ApplyIcon();
  ApplyCursor();
}

void TForm::ApplyIcon() {
  if (!HandleAllocated() || Parent()) return;
  // A form without an icon of its own shows the application's.
  TIcon& Shown = FIcon->Empty() ? *Application->Icon() : *FIcon;
  UIBackend().SetWindowIcon(Handle(), IconPixels(Shown));
}

void TForm::ApplyCursor() {
  if (!HandleAllocated() || Parent()) return;
  UIBackend().SetWindowCursor(Handle(), CursorImage(Screen->Cursors(Cursor())));
}

void TForm::PlaceOnScreen() {
  // Only the first Show places the form; later ones leave it where it has been moved.
  if (FPlaced) return;
  FPlaced = true;
  TRect Area = Rect(0, 0, Screen->Width(), Screen->Height());
  switch (FPosition) {
  case poMainFormCenter:
  case poOwnerFormCenter:
    // Both positions centre on the main form. The main form itself, or a form shown when there is
    // none, is centred on the screen instead.
    if (TForm* Main = Application->MainForm(); Main && Main != this) Area = Main->BoundsRect();
    [[fallthrough]];
  case poScreenCenter:
  case poDesktopCenter:
    // On a 1920 by 1080 screen, a 320 by 240 form goes to Left 800 and Top 420. Over a main form
    // from 100,100 to 500,400 it goes to 140,130.
    SetBounds(Area.Left + (Area.Right - Area.Left - Width()) / 2,
              Area.Top + (Area.Bottom - Area.Top - Height()) / 2, Width(), Height());
    break;
  default:
    break;
  }
}

// Climbs to the outermost control, so for a form placed inside another it gives the outer form.
// The result is nullptr if the outermost control is no form.
TForm* GetParentForm(TControl* Control) {
  if (!Control) return nullptr;
  while (Control->Parent())
    Control = Control->Parent();
  return dynamic_cast<TForm*>(Control);
}

// ---------------------------------------------------------------- reports of the backend

namespace {
// Gives nullptr for a window no longer known, so a late report about it is dropped.
TWinControl* ControlOf(HWND Window) {
  const auto Record = ui::FindWindow(Window);
  return Record ? Record->Control : nullptr;
}
} // namespace

void BackendWindowMoved(HWND Window, int Left, int Top, int ClientWidth, int ClientHeight) {
  TWinControl* Control = ControlOf(Window);
  if (!Control || Control->Parent()) return;
  // The backend reports the client size, while SetBounds takes the outer one. If the form is 320
  // wide with a client width of 312, FrameX is 8, and a reported width of 400 becomes 408.
  const int FrameX = Control->Width() - Control->ClientWidth();
  const int FrameY = Control->Height() - Control->ClientHeight();
  ui::ReportingBackendBounds = true;
  struct TReset {
    // Clears the flag even if SetBounds raises an exception.
    ~TReset() { ui::ReportingBackendBounds = false; }
  } Reset;
  Control->SetBounds(Left, Top, ClientWidth + FrameX, ClientHeight + FrameY);
}

void BackendWindowExposed(HWND Window, const TRect& Area) {
  if (const auto Record = ui::FindWindow(Window); Record && Record->TopLevel)
    ui::MarkDirty(Record->TopLevel, Area);
}

void BackendCloseRequested(HWND Window) {
  // Queued, so that Close runs from the message loop and not inside the backend's report.
  PostMessage(Window, WM_CLOSE, 0, 0);
}

void BackendKeyDown(HWND Window, WORD Key, TShiftState Shift) {
  // Queued like the other input, so that keys keep their order with the
  // messages they cause.
  PostMessage(Window, WM_KEYDOWN, Key, static_cast<LPARAM>(Shift));
}

// Unlike keys, dropped files are not queued: the handler runs before this call returns.
void BackendFilesDropped(HWND Window, const std::vector<std::string>& Files) {
  auto* Form = dynamic_cast<TForm*>(ControlOf(Window));
  if (Form && Form->OnDropFiles && !Files.empty()) Form->OnDropFiles(Form, Files);
}

void BackendWindowActivated(HWND Window, bool Active) {
  auto* Form = dynamic_cast<TForm*>(ControlOf(Window));
  if (!Form) return;
  if (Active)
    Screen->SetActiveForm(Form);
  else if (Screen->ActiveForm() == Form)
    Screen->SetActiveForm(nullptr);
}

} // namespace rx
