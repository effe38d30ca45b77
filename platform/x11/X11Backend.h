// The backend on an X server: every top-level window of the platform is an X
// window showing its surface, with its caption, icon and cursor; message boxes
// are real windows; the clipboard is the CLIPBOARD selection, offering one
// target per registered format (named as registered) and the bitmap as
// "image/bmp", and reading what other programs offer under those names.
//
// The program installs it; tests install the headless backend unless they test
// this one. Nothing in the platform picks it by itself.
#pragma once

#include "platform/ui/Backend.h"
#include "platform/x11/X11Display.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rx {

class TX11Backend : public TUIBackend {
public:
  // Opens the display DisplayName, or $DISPLAY when it is empty; raises
  // Exception naming the display when it cannot.
  explicit TX11Backend(const std::string& DisplayName = {});
  ~TX11Backend() override;

  int EventFd() override;
  void DispatchEvents(bool Readable) override;
  void Flush() override;
  TPoint ScreenSize() override;

  void CreateWindow(HWND Window, const TWindowParams& Params) override;
  void DestroyWindow(HWND Window) override;
  void ShowWindow(HWND Window, bool Visible) override;
  void SetWindowBounds(HWND Window, const TRect& Bounds, int ClientWidth,
                       int ClientHeight) override;
  void SetWindowCaption(HWND Window, const std::string& Caption) override;
  void SetWindowIcon(HWND Window, const TPixelImage& Icon) override;
  void SetWindowCursor(HWND Window, const TCursorImage* Cursor) override;
  void PresentSurface(HWND Window, const TRect& Area) override;

  int MessageBox(HWND Owner, const std::string& Text, const std::string& Caption,
                 UINT Flags) override;

  void ClipboardChanged(const std::vector<UINT>& Formats) override;
  bool ForeignClipboard() override;
  std::vector<UINT> ForeignClipboardFormats() override;
  // Raises EReadError when the paste's time is up before the data is in.
  std::optional<std::vector<std::uint8_t>> ForeignClipboardData(UINT Format) override;

  // The X window showing a top-level window, and the cursor set on it; 0 for
  // none. For tests and diagnostics.
  x11::WindowId XWindow(HWND Window) const;
  x11::CursorId XCursor(HWND Window) const;
  x11::Display& Connection() { return *FDisplay; }
  // Whether the loop ended because the connection to the server was lost.
  bool DisplayLost() const { return FLost; }

private:
  struct TWindow {
    x11::WindowId Id = 0;
    x11::CursorId Cursor = 0;
  };
  void Deliver(const x11::Event& Event, bool Report);
  void Handle(const x11::Event& Event);
  void KeepEvents(bool Read = true);
  bool BitmapOffered(x11::Deadline Until);
  x11::Deadline PasteDeadline();
  std::optional<std::vector<std::uint8_t>> ForeignBitmap(x11::Deadline Until);
  void ForgetStaleBitmap();

  std::unique_ptr<x11::Display> FDisplay;
  std::map<HWND, TWindow> FWindows;
  std::map<x11::WindowId, HWND> FHandles;
  // Events read while the loop was not asking (during clipboard reads).
  std::vector<x11::Event> FKept;
  bool FLost = false;
  // The reads of one opening of the clipboard share one deadline.
  unsigned long FPasteOpening = 0;
  x11::Deadline FPasteDeadline;
  // The bitmap another program offers, as last read: checking it and pasting
  // it right after take one transfer.
  struct TFetchedBitmap {
    std::uint64_t Owner = 0;
    x11::Deadline At;
    std::optional<std::vector<std::uint8_t>> Bytes;
  };
  std::optional<TFetchedBitmap> FBitmap;
};

// Opens the display (DisplayName, or $DISPLAY when empty) and makes it the
// process's backend. false when no display can be opened; Why, when given, then
// says which display and why.
bool InstallX11Backend(std::string* Why = nullptr, const std::string& DisplayName = {});

} // namespace rx
