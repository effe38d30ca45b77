// Image output: device pixels onto a window, through a shared memory segment
// when the server can attach one, otherwise inside the request.
#include "platform/x11/x11_internal.h"

#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace rx::x11 {

namespace {

// An image header over existing rows; XInitImage allocates nothing, so there is
// nothing to free afterwards.
bool Header(XImage& Image, int Depth, int Width, int Height, const void* Rows, int Stride) {
  Image = XImage{};
  Image.width = Width;
  Image.height = Height;
  Image.format = ZPixmap;
  Image.data = static_cast<char*>(const_cast<void*>(Rows));
  // Rows hold B, G, R, X bytes: the pixel value 0x00RRGGBB stored low byte first.
  Image.byte_order = LSBFirst;
  Image.bitmap_unit = 32;
  Image.bitmap_bit_order = LSBFirst;
  Image.bitmap_pad = 32;
  Image.depth = Depth;
  Image.bytes_per_line = Stride;
  Image.bits_per_pixel = 32;
  return XInitImage(&Image) != 0;
}

} // namespace

bool Display::Impl::EnsureShm(std::size_t Bytes) {
  if (ShmSize >= Bytes) return true;
  ReleaseShm();
  const int Id = shmget(IPC_PRIVATE, Bytes, IPC_CREAT | 0600);
  if (Id < 0) return ShmOn = false;
  void* Address = shmat(Id, nullptr, 0);
  if (Address == reinterpret_cast<void*>(-1)) {
    shmctl(Id, IPC_RMID, nullptr);
    return ShmOn = false;
  }
  Shm.shmid = Id;
  Shm.shmaddr = static_cast<char*>(Address);
  Shm.readOnly = True;
  bool Attached = false;
  {
    ErrorTrap Trap(D);
    Attached = XShmAttach(D, &Shm) && !Trap.Failed();
  }
  // Marked for removal now: it goes away once both sides detach, even if this
  // process dies.
  shmctl(Id, IPC_RMID, nullptr);
  if (!Attached) {
    // A server on another machine, or one that may not read our memory.
    shmdt(Shm.shmaddr);
    Shm = XShmSegmentInfo{};
    return ShmOn = ShmPossible = false;
  }
  ShmSize = Bytes;
  return true;
}

void Display::Impl::ReleaseShm() {
  if (!ShmSize) return;
  if (!Dead) {
    XShmDetach(D, &Shm);
    XSync(D, False);
  }
  ShmPending = false;
  shmdt(Shm.shmaddr);
  Shm = XShmSegmentInfo{};
  ShmSize = 0;
}

bool Display::Put(WindowId Window, const std::uint32_t* Pixels, std::ptrdiff_t Stride, int Width,
                  int Height, int X, int Y) {
  Impl& I = *FImpl;
  if (I.Dead || !I.Known(Window) || !Pixels || Width < 1 || Height < 1 || Width > 32767 ||
      Height > 32767 || X < -32768 || X > 32767 || Y < -32768 || Y > 32767 ||
      Stride < std::ptrdiff_t{4} * Width || Stride > 0x7FFFFFFF)
    return false;
  const auto* Source = reinterpret_cast<const std::uint8_t*>(Pixels);
  const std::size_t RowBytes = std::size_t{4} * static_cast<std::size_t>(Width);
  const std::size_t Bytes = RowBytes * static_cast<std::size_t>(Height);
  XImage Image;

  // The server may still read the segment for the last put. Its completion
  // event, read by the loop like any other, or anything later from the
  // server shows that it has done; only when nothing has come yet does the
  // put wait for an answer. Waiting here rather than after the put leaves the
  // server the time between two puts, and the loop's flush sends the put out.
  if (I.ShmPending && !I.Dead &&
      static_cast<long>(LastKnownRequestProcessed(I.D) - I.ShmSerial) < 0)
    XSync(I.D, False);
  I.ShmPending = false;
  if (I.ShmOn && I.EnsureShm(Bytes)) {
    auto* Target = reinterpret_cast<std::uint8_t*>(I.Shm.shmaddr);
    for (int Row = 0; Row < Height; ++Row)
      I.Layout.ConvertRow(Source + Row * Stride,
                          reinterpret_cast<std::uint32_t*>(Target + Row * RowBytes), Width);
    if (!Header(Image, I.Depth, Width, Height, Target, static_cast<int>(RowBytes))) return false;
    Image.obdata = reinterpret_cast<char*>(&I.Shm);
    I.ShmSerial = NextRequest(I.D);
    XShmPutImage(I.D, Window, I.Gc, &Image, 0, 0, X, Y, static_cast<unsigned>(Width),
                 static_cast<unsigned>(Height), True);
    I.ShmPending = true;
    return true;
  }

  I.Scratch.resize(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height));
  for (int Row = 0; Row < Height; ++Row)
    I.Layout.ConvertRow(Source + Row * Stride, I.Scratch.data() + std::size_t(Row) * Width, Width);
  if (!Header(Image, I.Depth, Width, Height, I.Scratch.data(), static_cast<int>(RowBytes)))
    return false;
  // Xlib splits an image that is too large for one request.
  XPutImage(I.D, Window, I.Gc, &Image, 0, 0, X, Y, static_cast<unsigned>(Width),
            static_cast<unsigned>(Height));
  return true;
}

bool Display::SharedMemory() const {
  return FImpl->ShmOn;
}

void Display::SetSharedMemory(bool Use) {
  Impl& I = *FImpl;
  if (!Use) I.ReleaseShm();
  I.ShmOn = Use && I.ShmPossible;
}

} // namespace rx::x11
