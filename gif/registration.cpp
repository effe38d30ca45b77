// The module's registration with the picture system and the clipboard, and the
// transfer of pictures through the clipboard: the bitmap of the first frame
// beside the whole picture in the private format "GIF Image".
#include "gif/gif_internal.h"
#include "platform/ui/Clipboard.h"

#include <cstring>
#include <mutex>

namespace rx {

using namespace gif;

namespace {

std::mutex StartupLock;
int StartupCount = 0;
std::atomic<unsigned> ClipboardFormat{0};

// Holds a global block locked for as long as it is read or written.
class TLockedBlock {
public:
  explicit TLockedBlock(HGLOBAL Block) : FBlock(Block), FData(GlobalLock(Block)) {}
  ~TLockedBlock() {
    if (FData) GlobalUnlock(FBlock);
  }
  TLockedBlock(const TLockedBlock&) = delete;
  TLockedBlock& operator=(const TLockedBlock&) = delete;
  std::uint8_t* Data() const { return static_cast<std::uint8_t*>(FData); }

private:
  HGLOBAL FBlock;
  void* FData;
};

} // namespace

unsigned GIFClipboardFormat() {
  return ClipboardFormat;
}

void RxGIFStartup() {
  std::lock_guard Guard(StartupLock);
  if (StartupCount > 0) {
    ++StartupCount;
    return;
  }
  ClipboardFormat = RegisterClipboardFormat("GIF Image");
  RegisterClasses({PersistentClassOf<TGIFFrame>(), PersistentClassOf<TGIFImage>()});
  TPicture::RegisterFileFormat("gif", LoadStr(SGIFImageDescription), GraphicClassOf<TGIFImage>());
  TPicture::RegisterClipboardFormat(ClipboardFormat, GraphicClassOf<TGIFImage>());
  StartupCount = 1;
}

void RxGIFShutdown() {
  std::lock_guard Guard(StartupLock);
  if (StartupCount == 0 || --StartupCount > 0) return;
  TPicture::UnregisterGraphicClass(GraphicClassOf<TGIFImage>());
}

void TGIFImage::SaveToClipboardFormat(unsigned& Format, THandle& Data, HPALETTE& Palette) {
  if (FrameCount() == 0) return;
  FrameAt(0)->FrameBitmap()->SaveToClipboardFormat(Format, Data, Palette);
  for (const auto& Frame : FFrameList) {
    const auto& Code = Frame->SharedItem()->CodeStream;
    if (!Code || Code->Size() == 0) return; // offered as a bitmap only
  }

  TMemoryStream Stream;
  SaveGIFStream(Stream, true);
  const HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, static_cast<std::size_t>(Stream.Size()));
  if (!Block) return;
  HANDLE Placed = 0;
  try {
    TLockedBlock Locked(Block);
    if (!Locked.Data()) throw EOutOfMemory(msg::OutOfMemory);
    std::memcpy(Locked.Data(), Stream.Memory(), static_cast<std::size_t>(Stream.Size()));
    Placed = SetClipboardData(GIFClipboardFormat(), Block);
  } catch (...) {
    GlobalFree(Block);
    throw;
  }
  // A block the clipboard did not take stays ours to free.
  if (!Placed) GlobalFree(Block);
}

void TGIFImage::LoadFromClipboardFormat(unsigned Format, THandle Data, HPALETTE Palette) {
  if (const HANDLE Block = GetClipboardData(GIFClipboardFormat())) {
    // Another program's bytes: only what the block holds is read, and the
    // length word is checked against it by the loader.
    TMemoryStream Stream;
    {
      TLockedBlock Locked(Block);
      const std::size_t Size = Locked.Data() ? GlobalSize(Block) : 0;
      Stream.SetSize(static_cast<std::int64_t>(Size));
      if (Size > 0) std::memcpy(Stream.Memory(), Locked.Data(), Size);
    }
    Stream.SetPosition(0);
    std::uint8_t Length[4];
    Stream.ReadBuffer(Length, 4);
    LoadGIFStream(static_cast<std::int32_t>(Length[0] | Length[1] << 8 | Length[2] << 16 |
                                            static_cast<std::uint32_t>(Length[3]) << 24),
                  Stream, false);
    if (FrameCount() > 0) {
      FCurrentIndex = 0;
      // The clipboard's bitmap shows frame 0; its raster stays as read.
      if (const HANDLE Bitmap = GetClipboardData(CF_BITMAP)) {
        TGIFFrame& First = *FrameAt(0);
        First.ReplaceBitmap();
        First.CachedBitmap()->LoadFromClipboardFormat(CF_BITMAP, Bitmap, Palette);
      }
    }
    return;
  }
  TBitmap Bitmap;
  Bitmap.LoadFromClipboardFormat(Format, Data, Palette);
  Assign(&Bitmap);
}

} // namespace rx
