// The X11 backend's clipboard: this process's content offered as the CLIPBOARD
// selection, one target per format, and other programs' offers read back.
#include "platform/graphics/Graphics.h"
#include "platform/ui/Clipboard.h"
#include "platform/x11/X11Backend.h"

#include <algorithm>
#include <chrono>

namespace rx {

namespace {

using Clock = std::chrono::steady_clock;

// The bitmap travels as a bitmap file, under the name other programs use.
const std::string BitmapTarget = "image/bmp";

// A paste ends within this however slowly the other program hands its data
// over; a bitmap read this recently from the same owner is not read again.
constexpr auto PasteTime = std::chrono::seconds(5);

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
  FBitmap.reset();
  FDisplay->Own(Targets);
}

bool TX11Backend::ForeignClipboard() {
  // Up to date with the server: a program that took the selection a moment ago
  // has its SelectionClear read here. Window events read meanwhile are kept.
  FDisplay->Sync();
  KeepEvents();
  return !FDisplay->Owns();
}

x11::Deadline TX11Backend::PasteDeadline() {
  const unsigned long Opening = ClipboardOpening();
  // A look while the clipboard is closed is a paste of its own.
  if (Opening == 0) return Clock::now() + PasteTime;
  if (Opening != FPasteOpening) {
    FPasteOpening = Opening;
    FPasteDeadline = Clock::now() + PasteTime;
  }
  return FPasteDeadline;
}

std::optional<std::vector<std::uint8_t>> TX11Backend::ForeignBitmap(x11::Deadline Until) {
  const std::uint64_t Owner = FDisplay->ClipboardOwner();
  if (Owner && FBitmap && FBitmap->Owner == Owner && Clock::now() - FBitmap->At < PasteTime)
    return FBitmap->Bytes;
  FBitmap.reset();
  auto Bytes = FDisplay->Read(BitmapTarget, Until);
  // What was cut off by the deadline is no answer to keep. An owner that takes
  // the clipboard anew with the same window cannot be told from one that did
  // not, hence the short life.
  if (Owner && (Bytes || Clock::now() < Until))
    FBitmap = TFetchedBitmap{Owner, Clock::now(), Bytes};
  return Bytes;
}

// A big bitmap is not held longer than it can serve.
void TX11Backend::ForgetStaleBitmap() {
  if (FBitmap && Clock::now() - FBitmap->At >= PasteTime) FBitmap.reset();
}

bool TX11Backend::BitmapOffered(x11::Deadline Until) {
  const auto Bytes = ForeignBitmap(Until);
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
  const x11::Deadline Until = PasteDeadline();
  std::vector<UINT> Formats;
  for (const std::string& Target : FDisplay->ListTargets(Until)) {
    UINT Format = 0;
    if (Target == BitmapTarget)
      Format = BitmapOffered(Until) ? CF_BITMAP : 0;
    else
      Format = FindClipboardFormat(Target);
    if (Format && std::find(Formats.begin(), Formats.end(), Format) == Formats.end())
      Formats.push_back(Format);
  }
  return Formats;
}

std::optional<std::vector<std::uint8_t>> TX11Backend::ForeignClipboardData(UINT Format) {
  const std::string Target = TargetOf(Format);
  if (Target.empty()) return std::nullopt;
  const x11::Deadline Until = PasteDeadline();
  // Only what the owner lists is asked for: some owners answer any target
  // with the one thing they hold, a bitmap file as "GIF Image", say.
  const auto Listed = FDisplay->ListTargets(Until);
  auto Bytes = std::find(Listed.begin(), Listed.end(), Target) == Listed.end() ? std::nullopt
               : Target == BitmapTarget ? ForeignBitmap(Until)
                                        : FDisplay->Read(Target, Until);
  // An owner that keeps answering, only too slowly, fails the paste rather
  // than holding the interface for as long as it likes.
  if (!Bytes && Clock::now() >= Until) throw EReadError(msg::StreamRead);
  return Bytes;
}

} // namespace rx
