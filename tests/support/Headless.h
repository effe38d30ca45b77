// Helpers for tests of the interface layer on the headless backend.
#pragma once

#include "platform/headless/Headless.h"
#include "platform/ui/Forms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace rx::test {

// A fresh headless backend and a running application for every test; the
// application's message queue is left empty afterwards.
class HeadlessTest : public ::testing::Test {
protected:
  void SetUp() override {
    Backend = &THeadlessBackend::Install();
    THeadlessBackend::ResetApplication();
    Application->OnException = nullptr;
  }
  void TearDown() override {
    Application->ProcessMessages();
    Application->OnException = nullptr;
    THeadlessBackend::ResetApplication();
  }

  THeadlessBackend* Backend = nullptr;
};

// Runs the message loop until Done holds. The limit only keeps a broken test
// from hanging; nothing depends on how long the wait takes.
inline bool PumpUntil(const std::function<bool()>& Done,
                      std::chrono::milliseconds Limit = std::chrono::seconds(20)) {
  const auto End = std::chrono::steady_clock::now() + Limit;
  for (;;) {
    Application->ProcessMessages();
    if (Done()) return true;
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
        End - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return false;
    WaitMessageTimeout(static_cast<DWORD>(std::min<long long>(Left.count(), 50)));
  }
}

// Waits, without running the loop, until a message or a synchronised call of
// another thread waits in the queue.
inline bool WaitUntilQueued() {
  while (!QueueHasMessages())
    if (!WaitMessageTimeout(20000)) return false;
  return true;
}

using PaintLog = std::vector<std::string>;

// A graphic control that fills itself with one colour (all of it, or its
// top-left pixel only) and logs its paints with the control state it saw.
class TSwatch : public TGraphicControl {
public:
  TSwatch(TWinControl* AParent, TRect R, TColor Fill, PaintLog* Paints = nullptr,
          std::string Name = "swatch")
      : TGraphicControl(nullptr), Fill(Fill), FLog(Paints), FName(std::move(Name)) {
    SetBounds(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top);
    SetParent(AParent);
  }
  TColor Fill;
  bool FillAll = true;
  std::function<void()> OnPainted; // runs after the fill
  TControlState SeenState = 0;

protected:
  void Paint() override {
    if (FLog) FLog->push_back(FName);
    SeenState = ControlState();
    Canvas()->Brush().Color = Fill;
    Canvas()->FillRect(FillAll ? Rect(0, 0, Width(), Height()) : Rect(0, 0, 1, 1));
    if (OnPainted) OnPainted();
  }

private:
  PaintLog* FLog;
  std::string FName;
};

// A form shown on the headless screen with the given client size.
inline ComponentPtr<TForm> ShownForm(int ClientWidth, int ClientHeight, TColor Color = clWhite) {
  ComponentPtr<TForm> Form(new TForm(nullptr));
  Form->SetClientWidth(ClientWidth);
  Form->SetClientHeight(ClientHeight);
  Form->SetColor(Color);
  Form->Show();
  Application->ProcessMessages(); // the first paint
  return Form;
}

// The colour of a pixel of a window's surface, as a TColor (red in the low byte).
inline TColor SurfacePixel(HWND Window, int X, int Y) {
  const TPixelImage Image = ReadWindowSurface(Window, Bounds(X, Y, 1, 1));
  if (Image.Empty()) return clNone;
  const std::uint32_t P = Image.Pixels[0];
  return static_cast<TColor>(RGB((P >> 16) & 0xFF, (P >> 8) & 0xFF, P & 0xFF));
}

} // namespace rx::test
