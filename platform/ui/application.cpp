// TApplication: the message loop and the reporting of exceptions.
#include "platform/ui/Forms.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace rx {

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

// Made before main, after the window layer's own static objects; never freed.
struct TStartup {
  TStartup() {
    Screen = new TScreen(nullptr);
    Application = new TApplication(nullptr);
  }
} Startup [[gnu::init_priority(210)]];

// Sends WM_PAINT to a top-level window with an area to paint. A window that
// does not paint is taken as painted, or the loop would ask it again and again.
void PaintTopLevel(HWND Window) {
  const unsigned Before = ui::PaintsTaken(Window);
  ui::DispatchTo(Window, WM_PAINT, 0, 0);
  if (ui::PaintsTaken(Window) == Before) ui::Validate(Window);
}

} // namespace

void ServeModal() {
  ui::Queue().DrainWake();
  CheckSynchronize();
  // Each window once per wake-up: a paint that invalidates again waits for the
  // next one instead of holding the box's loop.
  std::vector<HWND> Painted;
  while (const HWND Window = ui::WindowToPaint()) {
    if (std::find(Painted.begin(), Painted.end(), Window) != Painted.end()) break;
    Painted.push_back(Window);
    try {
      PaintTopLevel(Window);
    } catch (...) {
      // Not reported here: a box for each failed frame would pile up over the
      // one shown. The area is dropped, as the loop does after a failed paint.
      ui::Validate(Window);
    }
  }
  ui::PresentDirtySurfaces();
}

TApplication::TApplication(TComponent* AOwner)
    : TComponent(AOwner), FTitle(program_invocation_short_name), FIcon(std::make_unique<TIcon>()) {}

TApplication::~TApplication() = default;

void TApplication::FormCreated(TForm* Form) {
  if (FMainForm) return;
  FMainForm = Form;
  Form->HandleNeeded();
}

void TApplication::FormDestroyed(TForm* Form) {
  if (FMainForm == Form) FMainForm = nullptr;
}

void TApplication::Run() {
  if (!FMainForm) return;
  if (FShowMainForm) FMainForm->Show();
  while (!Terminated())
    HandleMessage();
}

void TApplication::Terminate() {
  FTerminated = true;
  ui::Queue().SetClosed(true);
}

void TApplication::Restart() {
  FTerminated = false;
  ui::Queue().SetClosed(false);
}

void TApplication::ProcessMessages() {
  while (ProcessMessage()) {
  }
}

void TApplication::HandleMessage() {
  if (!ProcessMessage()) WaitMessage();
}

bool TApplication::ProcessMessage() {
  if (!ui::IsInterfaceThread()) return false;
  // Events between any two messages, as they come.
  ui::DispatchBackendEvents(true);
  bool Dispatched = false;
  HWND Painted = 0;
  try {
    if (auto Item = ui::Queue().Take()) {
      Dispatched = true;
      if (Item->Call)
        ui::Queue().Run(std::move(Item->Call));
      else if (Item->Msg == WM_QUIT)
        Terminate();
      else
        ui::DispatchTo(Item->Window, Item->Msg, Item->WParam, Item->LParam);
    } else if (const HWND Window = ui::WindowToPaint()) {
      Dispatched = true;
      Painted = Window;
      PaintTopLevel(Window);
    } else {
      HWND TimerWindow = 0;
      UINT_PTR IDEvent = 0;
      if (ui::Queue().TakeDueTimer(TimerWindow, IDEvent)) {
        Dispatched = true;
        ui::DispatchTo(TimerWindow, WM_TIMER, IDEvent, 0);
      }
    }
  } catch (...) {
    // A paint that failed is not retried at once, or the loop would do nothing else.
    if (Painted) ui::Validate(Painted);
    HandleException(this);
  }
  if (Dispatched) {
    FreeMemoryContexts();
    return true;
  }
  ui::PresentDirtySurfaces();
  return false;
}

void TApplication::HandleException(TObject* Sender) {
  const std::exception_ptr Current = std::current_exception();
  if (!Current) return;
  auto Report = [&](const Exception& E) {
    if (OnException)
      OnException(Sender, E);
    else
      ShowException(E);
  };
  try {
    std::rethrow_exception(Current);
  } catch (const EAbort&) {
  } catch (const Exception& E) {
    Report(E);
  } catch (const std::exception& E) {
    Report(Exception(E.what()));
  } catch (...) {
    Report(Exception("Unknown exception"));
  }
}

void TApplication::ShowException(const Exception& E) {
  std::string Text = E.Message();
  if (!Text.empty() && Text.back() != '.') Text += '.';
  MessageBox(Text, FTitle, MB_OK | MB_ICONSTOP);
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, UINT Flags) {
  HWND Owner = 0;
  if (ui::IsInterfaceThread()) {
    TForm* Form = Screen->ActiveForm() ? Screen->ActiveForm() : FMainForm;
    if (Form && Form->HandleAllocated()) Owner = Form->Handle();
  }
  return rx::MessageBox(Owner, Text, Caption, Flags);
}

void DoneApplication() {
  while (Application->ComponentCount() > 0)
    Free(Application->Components(Application->ComponentCount() - 1));
}

} // namespace rx
