// The clipboard: registered formats, this process's own content, and the
// content of other programs read through the backend.
#include "platform/ui/Clipboard.h"
#include "platform/ui/Backend.h"
#include "platform/ui/ui_internal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace rx {

namespace {

// The clipboard's whole state, guarded by Lock. The methods take no lock themselves, so a caller
// holds it around them. Blocks and Bitmap are this process's content and outlive a close; Fetched
// and FetchedBitmaps last only until the next CloseClipboard or EmptyClipboard.
struct TClipboard {
  std::mutex Lock;
  std::map<std::string, UINT> FormatsByName; // by lower-case name
  std::map<UINT, std::string> Names;
  // Registered formats run from 0xC000 to 0xFFFF, which leaves room for 16384 names.
  UINT NextFormat = 0xC000;

  bool Open = false;
  // Goes up by one at each successful OpenClipboard, so the first opening is 1 and 0 can stand for
  // closed.
  unsigned long Openings = 0;
  // Set by EmptyClipboard and SetClipboardData; CloseClipboard tells the backend only if it is
  // set.
  bool Changed = false;
  std::map<UINT, HGLOBAL> Blocks; // every format but CF_BITMAP
  std::unique_ptr<TBitmap> Bitmap;
  // Copies of another program's data handed out while the clipboard is open.
  std::vector<HGLOBAL> Fetched;
  std::vector<std::unique_ptr<TBitmap>> FetchedBitmaps;

  void DropFetched() {
    for (HGLOBAL Block : Fetched)
      GlobalFree(Block);
    Fetched.clear();
    FetchedBitmaps.clear();
  }
  void DropOwn() {
    for (const auto& [Format, Block] : Blocks)
      GlobalFree(Block);
    Blocks.clear();
    Bitmap.reset();
  }
  // Gives CF_BITMAP first, if there is one, then the block formats in ascending order.
  std::vector<UINT> OwnFormats() const {
    std::vector<UINT> Formats;
    if (Bitmap) Formats.push_back(CF_BITMAP);
    for (const auto& [Format, Block] : Blocks)
      Formats.push_back(Format);
    return Formats;
  }
};

// Allocated once and never freed, so it can still be used while static objects are being
// destroyed.
TClipboard& Clipboard() {
  static TClipboard* Instance = new TClipboard;
  return *Instance;
}

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Text;
}

std::vector<std::uint8_t> BlockBytes(HGLOBAL Block) {
  std::vector<std::uint8_t> Bytes(GlobalSize(Block));
  if (Bytes.empty()) return Bytes;
  if (const void* Data = GlobalLock(Block)) {
    std::memcpy(Bytes.data(), Data, Bytes.size());
    GlobalUnlock(Block);
  }
  return Bytes;
}

} // namespace

// Names differing only in case share one number: after "My Data" gets 0xC000, "my data" gets
// 0xC000 too, and Names keeps the spelling registered first. An empty name or a used-up range
// gives 0.
UINT RegisterClipboardFormat(const std::string& Name) {
  if (Name.empty()) return 0;
  TClipboard& C = Clipboard();
  std::lock_guard Guard(C.Lock);
  const std::string Key = Lower(Name);
  if (const auto It = C.FormatsByName.find(Key); It != C.FormatsByName.end()) return It->second;
  if (C.NextFormat > 0xFFFF) return 0;
  const UINT Format = C.NextFormat++;
  C.FormatsByName.emplace(Key, Format);
  C.Names.emplace(Format, Name);
  return Format;
}

UINT FindClipboardFormat(const std::string& Name) {
  TClipboard& C = Clipboard();
  std::lock_guard Guard(C.Lock);
  const auto It = C.FormatsByName.find(Lower(Name));
  return It == C.FormatsByName.end() ? 0 : It->second;
}

unsigned long ClipboardOpening() {
  TClipboard& C = Clipboard();
  std::lock_guard Guard(C.Lock);
  return C.Open ? C.Openings : 0;
}

std::string GetClipboardFormatName(UINT Format) {
  TClipboard& C = Clipboard();
  std::lock_guard Guard(C.Lock);
  const auto It = C.Names.find(Format);
  return It == C.Names.end() ? std::string() : It->second;
}

// A second open fails until CloseClipboard, even from the same caller, since the window is not
// recorded.
bool OpenClipboard(HWND) {
  TClipboard& C = Clipboard();
  std::lock_guard Guard(C.Lock);
  if (C.Open) return false;
  C.Open = true;
  ++C.Openings;
  C.Changed = false;
  return true;
}

bool CloseClipboard() {
  std::vector<UINT> Formats;
  bool Changed = false;
  {
    TClipboard& C = Clipboard();
    std::lock_guard Guard(C.Lock);
    if (!C.Open) return false;
    C.Open = false;
    C.DropFetched();
    Changed = C.Changed;
    Formats = C.OwnFormats();
  }
  // Called after the lock is released: Lock is not recursive, so a backend that reads the formats
  // or data back from within this call would block for ever.
  if (Changed) UIBackend().ClipboardChanged(Formats);
  return true;
}

bool EmptyClipboard() {
  TClipboard& C = Clipboard();
  std::lock_guard Guard(C.Lock);
  if (!C.Open) return false;
  C.DropFetched();
  C.DropOwn();
  C.Changed = true;
  return true;
}

// On success the clipboard keeps the block and frees it when it is replaced or emptied. On a
// refusal (closed clipboard, null data, format 0, empty block, or a handle that is no bitmap)
// nothing is stored and 0 is returned.
HANDLE SetClipboardData(UINT Format, HANDLE Data) {
  TClipboard& C = Clipboard();
  std::lock_guard Guard(C.Lock);
  if (!C.Open || !Data) return 0;
  if (Format == CF_BITMAP) {
    BITMAP Info{};
    if (!GetObject(Data, Info)) return 0;
    auto Bitmap = std::make_unique<TBitmap>();
    Bitmap->SetHandle(Data);
    C.Bitmap = std::move(Bitmap);
  } else {
    if (Format == 0 || GlobalSize(Data) == 0) return 0;
    // Setting the same block again must not free it, or the map would hold a freed handle.
    if (const auto It = C.Blocks.find(Format); It != C.Blocks.end() && It->second != Data)
      GlobalFree(It->second);
    C.Blocks[Format] = Data;
  }
  C.Changed = true;
  return Data;
}

// The returned handle stays the clipboard's, so the caller must not free it. A handle to another
// program's data ends with this opening.
HANDLE GetClipboardData(UINT Format) {
  TClipboard& C = Clipboard();
  {
    std::lock_guard Guard(C.Lock);
    if (!C.Open) return 0;
  }
  // The backend is asked without the lock held: it looks up format names, and
  // the clipboard is the interface thread's, so nothing changes meanwhile.
  if (!UIBackend().ForeignClipboard()) {
    std::lock_guard Guard(C.Lock);
    if (Format == CF_BITMAP) return C.Bitmap ? C.Bitmap->Handle() : 0;
    const auto It = C.Blocks.find(Format);
    return It == C.Blocks.end() ? 0 : It->second;
  }
  const auto Bytes = UIBackend().ForeignClipboardData(Format);
  if (!Bytes) return 0;
  std::lock_guard Guard(C.Lock);
  if (Format == CF_BITMAP) {
    // Another program's bytes: the bitmap reader checks every size it reads.
    auto Bitmap = std::make_unique<TBitmap>();
    try {
      TMemoryStream Stream;
      Stream.WriteBuffer(Bytes->data(), static_cast<std::int64_t>(Bytes->size()));
      // Writing leaves the position at the end; the reader has to start at the first byte.
      Stream.SetPosition(0);
      Bitmap->LoadFromStream(Stream);
    } catch (const Exception&) {
      // Data that cannot be read as a bitmap counts as absent, and the partly loaded bitmap is
      // freed on return.
      return 0;
    }
    const HBITMAP Handle = Bitmap->Handle();
    C.FetchedBitmaps.push_back(std::move(Bitmap));
    return Handle;
  }
  const HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Bytes->size());
  if (!Block) return 0;
  if (!Bytes->empty()) {
    std::memcpy(GlobalLock(Block), Bytes->data(), Bytes->size());
    GlobalUnlock(Block);
  }
  C.Fetched.push_back(Block);
  return Block;
}

// Needs no open clipboard, unlike GetClipboardData.
bool IsClipboardFormatAvailable(UINT Format) {
  if (UIBackend().ForeignClipboard()) {
    const auto Formats = UIBackend().ForeignClipboardFormats();
    return std::find(Formats.begin(), Formats.end(), Format) != Formats.end();
  }
  TClipboard& C = Clipboard();
  std::lock_guard Guard(C.Lock);
  return Format == CF_BITMAP ? C.Bitmap != nullptr : C.Blocks.count(Format) > 0;
}

std::vector<UINT> OwnClipboardFormats() {
  TClipboard& C = Clipboard();
  std::lock_guard Guard(C.Lock);
  return C.OwnFormats();
}

// Returns a copy, so the result stays usable after the clipboard changes. A bitmap is given in its
// stream form, other formats as the bytes of their block.
std::optional<std::vector<std::uint8_t>> OwnClipboardData(UINT Format) {
  TClipboard& C = Clipboard();
  std::lock_guard Guard(C.Lock);
  if (Format == CF_BITMAP) {
    if (!C.Bitmap) return std::nullopt;
    TMemoryStream Stream;
    C.Bitmap->SaveToStream(Stream);
    return std::vector<std::uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
  }
  const auto It = C.Blocks.find(Format);
  if (It == C.Blocks.end()) return std::nullopt;
  return BlockBytes(It->second);
}

} // namespace rx
