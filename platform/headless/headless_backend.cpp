// The headless backend: windows as off-screen surfaces, what a display would get recorded.
#include "platform/headless/Headless.h"
#include "platform/ui/Forms.h"

namespace rx {

// Records in memory what a display would have been told, so that tests can read it back. The
// platform reports through the overridden methods, which fill one record per window handle, a list
// of message boxes and the formats last published. Tests steer the answers by setting the message
// box result and the foreign clipboard, which ClipboardChanged drops again.
THeadlessBackend& THeadlessBackend::Install() {
  auto Backend = std::make_unique<THeadlessBackend>();
  // The reference is taken before the move hands ownership over; it holds until another backend is
  // installed.
  THeadlessBackend& Result = *Backend;
  SetUIBackend(std::move(Backend));
  return Result;
}

void THeadlessBackend::ResetApplication() {
  Application->Restart();
}

void THeadlessBackend::CreateWindow(HWND Window, const TWindowParams& Params) {
  FWindows[Window].Params = Params;
  // State follows later changes, while Params.State keeps the one the window was created with.
  FWindows[Window].State = Params.State;
}

void THeadlessBackend::DestroyWindow(HWND Window) {
  FDestroyed[Window] = true;
}

void THeadlessBackend::ShowWindow(HWND Window, bool Visible) {
  FWindows[Window].Visible = Visible;
}

void THeadlessBackend::SetWindowBounds(HWND Window, const TRect& Bounds, int ClientWidth,
                                       int ClientHeight) {
  TWindowParams& Params = FWindows[Window].Params;
  Params.Bounds = Bounds;
  Params.ClientWidth = ClientWidth;
  Params.ClientHeight = ClientHeight;
}

void THeadlessBackend::SetWindowCaption(HWND Window, const std::string& Caption) {
  FWindows[Window].Params.Caption = Caption;
}

void THeadlessBackend::SetWindowState(HWND Window, TWindowState State) {
  FWindows[Window].State = State;
}

void THeadlessBackend::SetWindowIcon(HWND Window, const TPixelImage& Icon) {
  FWindows[Window].Icon = Icon;
}

void THeadlessBackend::SetWindowCursor(HWND Window, const TCursorImage* Cursor) {
  if (Cursor)
    FWindows[Window].Cursor = *Cursor;
  else
    FWindows[Window].Cursor.reset();
}

void THeadlessBackend::PresentSurface(HWND Window, const TRect& Area) {
  FWindows[Window].Presented.push_back(Area);
}

int THeadlessBackend::MessageBox(HWND Owner, const std::string& Text, const std::string& Caption,
                                 UINT Flags) {
  FMessageBoxes.push_back({Owner, Text, Caption, Flags});
  return FMessageBoxResult;
}

std::vector<UINT> THeadlessBackend::ForeignClipboardFormats() {
  // The formats come out in ascending order, as the map keeps them.
  std::vector<UINT> Formats;
  if (FForeign)
    for (const auto& [Format, Bytes] : *FForeign)
      Formats.push_back(Format);
  return Formats;
}

std::optional<std::vector<std::uint8_t>> THeadlessBackend::ForeignClipboardData(UINT Format) {
  if (!FForeign) return std::nullopt;
  const auto It = FForeign->find(Format);
  if (It == FForeign->end()) return std::nullopt;
  // A format offered with zero bytes gives an empty vector, which is not the same as nothing.
  return It->second;
}

void THeadlessBackend::ClipboardChanged(const std::vector<UINT>& Formats) {
  // Putting content in the clipboard takes it back from another program.
  FForeign.reset();
  FPublished = Formats;
}

const THeadlessBackend::TWindow* THeadlessBackend::Window(HWND Handle) const {
  // Unlike the [] of the recording methods, find adds no record for an unknown handle.
  const auto It = FWindows.find(Handle);
  return It == FWindows.end() ? nullptr : &It->second;
}

} // namespace rx
