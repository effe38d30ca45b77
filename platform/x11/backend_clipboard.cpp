// The X11 backend's clipboard: this process's content offered as the CLIPBOARD
// selection, one target per format, and other programs' offers read back.
#include "platform/graphics/Graphics.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/ui_internal.h"
#include "platform/x11/X11Backend.h"

#include <algorithm>

namespace rx {

namespace {

// The bitmap travels as a bitmap file, under the name other programs use.
const std::string BitmapTarget = "image/bmp";

// The target a format goes under: registered formats by their name; empty for
// formats no other program could know.
std::string TargetOf(UINT Format) {
  return Format == CF_BITMAP ? BitmapTarget : GetClipboardFormatName(Format);
}

} // namespace

void TX11Backend::ClipboardChanged(const std::vector<UINT>& Formats) {
  std::map<std::string, std::vector<std::uint8_t>> Targets;
  for (const UINT Format : Formats) {
    const std::string Target = TargetOf(Format);
    if (Target.empty() || Targets.count(Target)) continue;
    if (auto Bytes = OwnClipboardData(Format)) Targets.emplace(Target, std::move(*Bytes));
  }
  // An empty offer gives the selection up. When the server refuses it, another
  // program holds the clipboard and ForeignClipboard says so.
  FDisplay->Own(Targets);
}

bool TX11Backend::ForeignClipboard() {
  // Up to date with the server: a program that took the selection a moment ago
  // has its SelectionClear read here. Window events read meanwhile are kept.
  FDisplay->Sync();
  KeepEvents();
  return !FDisplay->Owns();
}

bool TX11Backend::BitmapOffered() {
  const auto Bytes = FDisplay->Read(BitmapTarget);
  if (!Bytes) return false;
  // Another program's bytes: only a bitmap the platform's reader takes is one.
  try {
    TMemoryStream Stream;
    Stream.WriteBuffer(Bytes->data(), static_cast<std::int64_t>(Bytes->size()));
    Stream.SetPosition(0);
    TBitmap Bitmap;
    Bitmap.LoadFromStream(Stream);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

std::vector<UINT> TX11Backend::ForeignClipboardFormats() {
  std::vector<UINT> Formats;
  for (const std::string& Target : FDisplay->ListTargets()) {
    UINT Format = 0;
    if (Target == BitmapTarget)
      Format = BitmapOffered() ? CF_BITMAP : 0;
    else
      Format = ui::FindClipboardFormat(Target);
    if (Format && std::find(Formats.begin(), Formats.end(), Format) == Formats.end())
      Formats.push_back(Format);
  }
  return Formats;
}

std::optional<std::vector<std::uint8_t>> TX11Backend::ForeignClipboardData(UINT Format) {
  const std::string Target = TargetOf(Format);
  if (Target.empty()) return std::nullopt;
  return FDisplay->Read(Target);
}

} // namespace rx
