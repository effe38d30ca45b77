// Forms, the application object with its message loop and exception reporting,
// and the screen with its cursors.
#pragma once

#include "platform/core/Core.h"
#include "platform/graphics/Graphics.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Messages.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rx {

// ---------------------------------------------------------------- cursors

using HCURSOR = std::uintptr_t;

// A cursor from two monochrome planes (TCursorImage gives their layout) with
// its hot spot; 0 when the sizes are out of range (1 to 256) or a plane is
// missing. The platform keeps the image; the backend shows it.
HCURSOR CreateCursor(int HotX, int HotY, int Width, int Height, const void* AndPlane,
                     const void* XorPlane);
bool DestroyCursor(HCURSOR Cursor);
// The image of a cursor; nullptr for the default cursor and unknown handles.
// Valid until the cursor is destroyed.
const TCursorImage* CursorImage(HCURSOR Cursor);

// ---------------------------------------------------------------- forms

enum TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};

// The designer attached to a form at design time.
class TDesignerHook {
public:
  virtual ~TDesignerHook() = default;
  // The form's stored state changed.
  virtual void Modified() = 0;
};

// A top-level window with a frame: Width and Height are the outer size, the
// client area lies inside a frame of FrameWidth pixels and a caption bar of
// CaptionHeight pixels. Forms start hidden.
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TDropFilesEvent = std::function<void(TObject* Sender, const std::vector<std::string>& Files)>;

class TForm : public TWinControl {
public:
  static constexpr int FrameWidth = 4;
  static constexpr int CaptionHeight = 23;

  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Value);
  // The form's icon; empty: the application's icon is shown.
  TIcon* Icon() { return FIcon.get(); }
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  TWindowState WindowState() const { return FWindowState; }
  void SetWindowState(TWindowState Value);
  TCanvas* Canvas() const { return FCanvas.get(); }
  TDesignerHook* Designer() const { return FDesigner; }
  void SetDesigner(TDesignerHook* Value) { FDesigner = Value; }
  void SetCursor(TCursor Value) override;

  // Whether this is the active form of the screen.
  bool Active() const;
  // Makes the window visible (placing it first as Position says) and active.
  void Show();
  void Hide() { SetVisible(false); }
  // The main form ends the application's message loop; any other is hidden.
  void Close();

  TRect ClientRect() const override;
  void WndProc(TMessage& Message) override;
  void PaintWindow(HDC DC) override;

  TNotifyEvent OnPaint;
  // A key went down in the form's window; a handler sets Key to 0 when it took it.
  TKeyEvent OnKeyDown;
  // Files dropped on the form's window.
  TDropFilesEvent OnDropFiles;

protected:
  virtual void Paint();
  virtual void KeyDown(WORD& Key, TShiftState Shift);
  void CreateParams(TWindowParams& Params) override;
  void WindowCreated() override;
  void VisibleChanged() override;

private:
  friend class TApplication;
  void ApplyIcon();
  void ApplyCursor();
  void PlaceOnScreen();

  std::string FCaption;
  std::unique_ptr<TIcon> FIcon;
  std::unique_ptr<TControlCanvas> FCanvas;
  TPosition FPosition = poDesigned;
  TWindowState FWindowState = wsNormal;
  TDesignerHook* FDesigner = nullptr;
  bool FPlaced = false;
};

// The form a control lies on: the top of its parent chain when that is a form
// (a form gives itself); nullptr otherwise.
TForm* GetParentForm(TControl* Control);

// ---------------------------------------------------------------- screen

class TScreen : public TComponent {
public:
  explicit TScreen(TComponent* AOwner);
  ~TScreen() override;

  // The cursor registered under a number; numbers without one give the default
  // cursor (crDefault). Setting 0 removes a number's cursor.
  HCURSOR Cursors(int Index) const;
  void SetCursors(int Index, HCURSOR Value);

  TForm* ActiveForm() const { return FActiveForm; }
  int FormCount() const { return static_cast<int>(FForms.size()); }
  TForm* Forms(int Index) const;
  int Width() const;
  int Height() const;

private:
  friend class TForm;
  friend void BackendWindowActivated(HWND, bool);
  void AddForm(TForm* Form);
  void RemoveForm(TForm* Form);
  void SetActiveForm(TForm* Form);

  std::map<int, HCURSOR> FCursors;
  HCURSOR FDefaultCursor;
  std::vector<TForm*> FForms;
  TForm* FActiveForm = nullptr;
};

// ---------------------------------------------------------------- application

using TExceptionEvent = std::function<void(TObject* Sender, const Exception& E)>;

class TApplication : public TComponent {
public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  void Initialize() {}
  // Makes a form owned by the application and stores it in Reference (nullptr
  // when construction fails). The first form made becomes the main form and gets
  // its window.
  template <class T> void CreateForm(T*& Reference) {
    Reference = nullptr;
    T* Form = new T(this);
    Reference = Form;
    FormCreated(Form);
  }
  // Shows the main form and runs the message loop until the application is told
  // to terminate; without a main form it returns at once.
  void Run();
  bool Terminated() const { return FTerminated.load(); }
  // Ends the loop after the current message; synchronised calls of other threads
  // that wait, and those they make later, are released with EAbort.
  void Terminate();
  // Handles every message that is waiting, then returns.
  void ProcessMessages();
  // Handles one message, or waits until there is something to handle.
  void HandleMessage();

  // Reports the exception being handled (call it inside a handler): nothing for
  // EAbort; otherwise OnException when assigned, else ShowException.
  void HandleException(TObject* Sender);
  // A message box titled with Title showing the message, with a full stop added
  // when it does not end with one.
  void ShowException(const Exception& E);
  int MessageBox(const std::string& Text, const std::string& Caption, UINT Flags);

  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value) { FTitle = Value; }
  TIcon* Icon() { return FIcon.get(); }
  TForm* MainForm() const { return FMainForm; }
  bool ShowMainForm() const { return FShowMainForm; }
  void SetShowMainForm(bool Value) { FShowMainForm = Value; }

  TExceptionEvent OnException;

private:
  friend class TForm;
  friend class THeadlessBackend;
  void FormCreated(TForm* Form);
  void FormDestroyed(TForm* Form);
  // One step of the loop; false when nothing was waiting.
  bool ProcessMessage();
  // Undoes Terminate, so that one test process can run the loop again.
  void Restart();

  std::atomic<bool> FTerminated{false};
  std::string FTitle;
  std::unique_ptr<TIcon> FIcon;
  TForm* FMainForm = nullptr;
  bool FShowMainForm = true;
};

// Made by the platform before main (before the program's own static objects)
// and kept for the process's life, so that threads still ending at exit find
// them. Do not use them from static initialisers of the platform itself.
extern TApplication* Application;
extern TScreen* Screen;

// Destroys the forms and other components the application owns, last made
// first; the program calls it after Run.
void DoneApplication();

} // namespace rx
