// The headless backend: windows are their off-screen surfaces, nothing is shown,
// and what would reach a display is recorded instead, for tests: windows with
// their caption, bounds, visibility, icon and cursor, the areas presented,
// message boxes (answered at once), and a clipboard of "another program" that a
// test fills.
#pragma once

#include "platform/ui/Backend.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rx {

class THeadlessBackend : public TUIBackend {
public:
  struct TWindow {
    TWindowParams Params;
    bool Visible = false;
    TWindowState State = wsNormal;
    TPixelImage Icon;
    std::optional<TCursorImage> Cursor; // nothing: the default pointer
    std::vector<TRect> Presented;
  };
  struct TMessageBoxCall {
    HWND Owner = 0;
    std::string Text;
    std::string Caption;
    UINT Flags = 0;
  };

  // Makes a headless backend the process's backend and returns it.
  static THeadlessBackend& Install();
  // Clears the application's terminated state, so that one test process can
  // run the loop again after a test ended it.
  static void ResetApplication();

  TPoint ScreenSize() override { return FScreenSize; }
  void CreateWindow(HWND Window, const TWindowParams& Params) override;
  void DestroyWindow(HWND Window) override;
  void ShowWindow(HWND Window, bool Visible) override;
  void SetWindowBounds(HWND Window, const TRect& Bounds, int ClientWidth,
                       int ClientHeight) override;
  void SetWindowCaption(HWND Window, const std::string& Caption) override;
  void SetWindowState(HWND Window, TWindowState State) override;
  void SetWindowIcon(HWND Window, const TPixelImage& Icon) override;
  void SetWindowCursor(HWND Window, const TCursorImage* Cursor) override;
  void PresentSurface(HWND Window, const TRect& Area) override;
  int MessageBox(HWND Owner, const std::string& Text, const std::string& Caption,
                 UINT Flags) override;
  bool ForeignClipboard() override { return FForeign.has_value(); }
  std::vector<UINT> ForeignClipboardFormats() override;
  std::optional<std::vector<std::uint8_t>> ForeignClipboardData(UINT Format) override;
  void ClipboardChanged(const std::vector<UINT>& Formats) override;

  // What was recorded. A destroyed window is kept, marked by Destroyed.
  const TWindow* Window(HWND Handle) const;
  bool Destroyed(HWND Handle) const { return FDestroyed.count(Handle) > 0; }
  const std::vector<TMessageBoxCall>& MessageBoxes() const { return FMessageBoxes; }
  void ClearMessageBoxes() { FMessageBoxes.clear(); }
  // The formats this process last put in the clipboard.
  const std::vector<UINT>& Published() const { return FPublished; }

  void SetScreenSize(TPoint Value) { FScreenSize = Value; }
  void SetMessageBoxResult(int Value) { FMessageBoxResult = Value; }
  // Another program takes the clipboard with this content; nothing: this
  // process holds it again.
  void SetForeignClipboard(std::optional<std::map<UINT, std::vector<std::uint8_t>>> Content) {
    FForeign = std::move(Content);
  }

private:
  std::map<HWND, TWindow> FWindows;
  std::map<HWND, bool> FDestroyed;
  std::vector<TMessageBoxCall> FMessageBoxes;
  std::vector<UINT> FPublished;
  std::optional<std::map<UINT, std::vector<std::uint8_t>>> FForeign;
  TPoint FScreenSize{1280, 1024};
  int FMessageBoxResult = IDOK;
};

} // namespace rx
