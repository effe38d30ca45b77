// decode_compare: our GIF decoder beside its peers on real files,
// and our encoder beside giflib's on one 8-bit picture.
//
//   decode_compare [--rounds N] [--min-time SECONDS] [--encode FILE] FILE...
//
// For every FILE, each decoder turns every frame into pixels:
//   ours       LoadFromStream, then FrameBitmap of every frame (all kept, as the
//              picture keeps them);
//   ours-rgba  the core alone: TGIFFile::ReferToMemory (the bytes where they
//              lie, as the peers read them), then every frame in
//              order composed by TRGBAComposer into one RGBA canvas;
//   giflib     DGifSlurp, then each frame's indices expanded to RGBA through its
//              colour table and transparent index, into one reused buffer;
//   stb_image  stbi_load_gif_from_memory, every frame composed to RGBA;
//   wuffs      (when built with the peer's source) every frame decoded into its
//              rectangle of one RGBA canvas.
// Speed is the file's frame-rectangle megapixels (the sum of width x height of
// its image blocks) over the time of one decode of the whole file, the same
// amount for every decoder, so the ratios are ratios of time.
//
// Each measurement is a fresh child process (one decoder, one file: a cold
// decode, as a program that opens one file, then warm ones for --min-time), so
// that its peak resident memory is its own. The decoders take turns within each of --rounds rounds,
// and the medians of the rounds are printed. Speeds come from the child's processor time (the
// machine may be shared); results are freed outside the measured part. Peak
// memory includes the program's own baseline, printed first, and the file's
// bytes. A further child decodes every frame with ours and giflib and says
// whether all pixels agree (colours beyond a frame's table are grey 128, as our
// bitmaps show them; see-through pixels agree when ours show the frame's
// BitmapKey, whatever colour that key is). Another composes every frame in
// order with ours-rgba and checks the canvas after each: every on-screen pixel
// the frame does not leave see-through holds giflib's colour for it, alpha
// 255. What shows through the see-through pixels depends on the frames before
// and their disposal, which giflib does not compose, so it is not checked.
//
// --encode FILE saves frame 0 of FILE (an 8-bit picture) as a GIF with ours
// (SaveToStream of a picture holding the 8-bit bitmap) and with giflib
// (EGifPutLine row by row), and prints speed and size of both.
#include "gif/RxGIF.h"
#include "gifcore/GIFCore.h"
#include "platform/graphics/Gdi.h"

#include <gif_lib.h>
#include <stb/stb_image.h>
#ifdef RXGIF_BENCH_WUFFS
#include "wuffs-v0.4.c" // declarations only; the library is built on its own
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace rx;
using Clock = std::chrono::steady_clock;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

std::string BaseName(const std::string& Path) {
  const auto Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Keeps a result from being optimised away.
volatile std::uint32_t Sink;

// ---------------------------------------------------------------- child processes

// What a child sends back: fixed size, so one write carries it whole.
struct TReport {
  bool Ok = false;
  double FirstSeconds = 0; // processor time of the first run, in a fresh process
  double Seconds = 0;      // processor time of one of the later runs, on average
  double WallSeconds = 0;  // its wall-clock time
  long Runs = 0;
  int Frames = 0;
  double Pixels = 0;             // frame-rectangle pixels of the file
  std::int64_t EncodedBytes = 0; // encoded size
  int DifferingFrames = 0;       // pixel check
  char Text[240] = {};           // the error, or the first difference
};

struct TOutcome {
  TReport Report;
  double PeakMB = 0;
};

void SetText(TReport& R, const std::string& Text) {
  std::snprintf(R.Text, sizeof R.Text, "%s", Text.c_str());
}

class TFd {
public:
  explicit TFd(int Fd = -1) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Close() {
    if (FFd >= 0) close(std::exchange(FFd, -1));
  }

private:
  int FFd;
};

// Runs Work in a child process and returns its report and its peak resident
// memory. The parent stays small, so that the child's peak is its own work plus
// the program's baseline.
TOutcome InChild(const std::function<TReport()>& Work) {
  int Ends[2];
  if (pipe(Ends) != 0) throw std::runtime_error("pipe failed");
  TFd ReadEnd(Ends[0]), WriteEnd(Ends[1]);
  std::fflush(stdout);
  const pid_t Pid = fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    TReport R;
    try {
      R = Work();
      R.Ok = true;
    } catch (const std::exception& E) {
      SetText(R, E.what());
    } catch (...) {
      SetText(R, "unknown exception");
    }
    const bool Sent = write(WriteEnd.Get(), &R, sizeof R) == static_cast<ssize_t>(sizeof R);
    _exit(Sent ? 0 : 1);
  }
  TOutcome Out;
  std::size_t Got = 0;
  auto* Into = reinterpret_cast<char*>(&Out.Report);
  WriteEnd.Close(); // so that a child that dies early reads as the end of the pipe
  while (Got < sizeof Out.Report) {
    const ssize_t N = read(ReadEnd.Get(), Into + Got, sizeof Out.Report - Got);
    if (N <= 0) break;
    Got += static_cast<std::size_t>(N);
  }
  rusage Usage{};
  int Status = 0;
  wait4(Pid, &Status, 0, &Usage);
  if (Got != sizeof Out.Report) {
    Out.Report = TReport{};
    SetText(Out.Report,
            WIFSIGNALED(Status)
                ? "crashed (signal " + std::to_string(WTERMSIG(Status)) + ")"
                : "ended without a report (exit " + std::to_string(WEXITSTATUS(Status)) + ")");
  }
  Out.PeakMB = static_cast<double>(Usage.ru_maxrss) / 1024.0; // kilobytes on Linux
  return Out;
}

// Processor and wall-clock time of a measured part. The machine is shared, so
// speeds come from the processor time of the child (page faults and zero-fill in
// the kernel included); the wall-clock time shows how busy the machine was.
struct TTimes {
  double Cpu = 0, Wall = 0;
};

double ProcessCpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

class TStopwatch {
public:
  TTimes Elapsed() const {
    return {ProcessCpuSeconds() - FCpu,
            std::chrono::duration<double>(Clock::now() - FWall).count()};
  }

private:
  double FCpu = ProcessCpuSeconds();
  Clock::time_point FWall = Clock::now();
};

// Runs Run, which returns the times of its measured part, once cold (fresh
// memory, as a program that opens one file) and then again until the later
// runs' processor times add up to MinSeconds (warm: memory and caches reused);
// the report gets the first run and the mean of the later ones (the first
// again when there are none).
TReport Repeated(double MinSeconds, const std::function<TTimes(TReport&)>& Run) {
  TReport R;
  const TTimes First = Run(R);
  R.FirstSeconds = First.Cpu;
  TTimes Total;
  long Later = 0;
  while (Total.Cpu < MinSeconds) {
    const TTimes One = Run(R);
    Total.Cpu += One.Cpu;
    Total.Wall += One.Wall;
    ++Later;
  }
  R.Runs = 1 + Later;
  R.Seconds = Later ? Total.Cpu / static_cast<double>(Later) : First.Cpu;
  R.WallSeconds = Later ? Total.Wall / static_cast<double>(Later) : First.Wall;
  return R;
}

// ---------------------------------------------------------------- giflib

struct TReader {
  const Bytes* Data;
  std::size_t At = 0;
};

int ReadFromVector(GifFileType* File, GifByteType* Buffer, int Length) {
  auto* R = static_cast<TReader*>(File->UserData);
  const auto N = std::min<std::size_t>(static_cast<std::size_t>(Length), R->Data->size() - R->At);
  std::memcpy(Buffer, R->Data->data() + R->At, N);
  R->At += N;
  return static_cast<int>(N);
}

struct TGifCloser {
  void operator()(GifFileType* File) const {
    int Error = 0;
    DGifCloseFile(File, &Error);
  }
};
using TGifFile = std::unique_ptr<GifFileType, TGifCloser>;

// The whole file read by DGifSlurp; raises when giflib refuses it.
TGifFile Slurp(TReader& Reader) {
  int Error = 0;
  TGifFile File(DGifOpen(&Reader, ReadFromVector, &Error));
  if (!File) throw std::runtime_error(std::string("giflib: ") + GifErrorString(Error));
  if (DGifSlurp(File.get()) != GIF_OK)
    throw std::runtime_error(std::string("giflib: ") + GifErrorString(File->Error));
  return File;
}

// Red, green, blue, alpha in memory order, for every index; indices beyond the
// table are grey 128 as in our frame bitmaps.
void Lookup(const GifFileType& File, int Index, std::uint32_t (&Table)[256]) {
  const SavedImage& Frame = File.SavedImages[Index];
  const ColorMapObject* Map = Frame.ImageDesc.ColorMap ? Frame.ImageDesc.ColorMap : File.SColorMap;
  std::fill(std::begin(Table), std::end(Table), 0xFF808080u);
  for (int C = 0; Map && C < std::min(Map->ColorCount, 256); ++C)
    Table[C] = 0xFF000000u | std::uint32_t{Map->Colors[C].Blue} << 16 |
               std::uint32_t{Map->Colors[C].Green} << 8 | Map->Colors[C].Red;
}

// The frame's see-through index as giflib reads it, -1 for none; an index
// beyond the frame's table means none, as in our frames.
int SeeThroughIndex(GifFileType& File, int Index) {
  GraphicsControlBlock Control{};
  if (DGifSavedExtensionToGCB(&File, Index, &Control) != GIF_OK) return -1;
  const SavedImage& Frame = File.SavedImages[Index];
  const ColorMapObject* Map = Frame.ImageDesc.ColorMap ? Frame.ImageDesc.ColorMap : File.SColorMap;
  const int Count = Map ? std::min(Map->ColorCount, 256) : 0;
  return Control.TransparentColor >= 0 && Control.TransparentColor < Count
             ? Control.TransparentColor
             : -1;
}

double FrameRectanglePixels(const GifFileType& File) {
  double Pixels = 0;
  for (int I = 0; I < File.ImageCount; ++I)
    Pixels += static_cast<double>(File.SavedImages[I].ImageDesc.Width) *
              File.SavedImages[I].ImageDesc.Height;
  return Pixels;
}

// ---------------------------------------------------------------- decoders

TReport DecodeOurs(const Bytes& Data, double MinSeconds) {
  TMemoryStream Stream;
  Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
  return Repeated(MinSeconds, [&](TReport& R) {
    const TStopwatch Watch;
    Stream.SetPosition(0);
    TGIFImage Image;
    Image.LoadFromStream(Stream);
    for (int I = 0; I < Image.FrameCount(); ++I)
      Sink = Sink + static_cast<std::uint32_t>(Image.FrameAt(I)->FrameBitmap()->Handle());
    const TTimes Times = Watch.Elapsed();
    R.Frames = Image.FrameCount();
    return Times; // the picture and its bitmaps are freed outside the measured part
  });
}

// The canvas is kept from run to run, as the Wuffs column keeps its own.
TReport DecodeOursRgba(const Bytes& Data, double MinSeconds) {
  std::vector<std::uint8_t> Canvas;
  return Repeated(MinSeconds, [&](TReport& R) {
    const TStopwatch Watch;
    TGIFFile File;
    File.ReferToMemory(Data.data(), Data.size());
    const auto Stride = 4 * static_cast<std::ptrdiff_t>(File.Screen.Width);
    Canvas.resize(static_cast<std::size_t>(Stride) * static_cast<std::size_t>(File.Screen.Height));
    TRGBAComposer Composer(File);
    for (int I = 0; I < File.FrameCount(); ++I)
      Composer.Compose(I, Canvas.data(), Stride);
    if (!Canvas.empty()) Sink = Sink + Canvas[Canvas.size() - 1];
    const TTimes Times = Watch.Elapsed();
    R.Frames = File.FrameCount();
    return Times; // the file and the composer are freed outside the measured part
  });
}

TReport DecodeGiflib(const Bytes& Data, double MinSeconds) {
  std::vector<std::uint32_t> Rgba;
  return Repeated(MinSeconds, [&](TReport& R) {
    const TStopwatch Watch;
    TReader Reader{&Data};
    const TGifFile File = Slurp(Reader);
    for (int I = 0; I < File->ImageCount; ++I) {
      std::uint32_t Table[256];
      Lookup(*File, I, Table);
      GraphicsControlBlock Control{};
      if (DGifSavedExtensionToGCB(File.get(), I, &Control) == GIF_OK &&
          Control.TransparentColor >= 0 && Control.TransparentColor < 256)
        Table[Control.TransparentColor] &= 0x00FFFFFFu;
      const SavedImage& Frame = File->SavedImages[I];
      const std::size_t Count =
          static_cast<std::size_t>(Frame.ImageDesc.Width) * Frame.ImageDesc.Height;
      if (Rgba.size() < Count) Rgba.resize(Count);
      for (std::size_t P = 0; P < Count; ++P)
        Rgba[P] = Table[Frame.RasterBits[P]];
      if (Count) Sink = Sink + Rgba[Count - 1];
    }
    R.Frames = File->ImageCount;
    return Watch.Elapsed();
  });
}

TReport DecodeStb(const Bytes& Data, double MinSeconds) {
  return Repeated(MinSeconds, [&](TReport& R) {
    const TStopwatch Watch;
    int* Delays = nullptr;
    int Width = 0, Height = 0, Frames = 0, Channels = 0;
    // Freed after the measured part, as the other decoders' results are.
    const std::unique_ptr<stbi_uc, void (*)(void*)> Pixels(
        stbi_load_gif_from_memory(Data.data(), static_cast<int>(Data.size()), &Delays, &Width,
                                  &Height, &Frames, &Channels, 4),
        stbi_image_free);
    const std::unique_ptr<int, void (*)(void*)> DelaysHeld(Delays, stbi_image_free);
    if (!Pixels) throw std::runtime_error(std::string("stb_image: ") + stbi_failure_reason());
    Sink = Sink + Pixels.get()[0];
    R.Frames = Frames;
    return Watch.Elapsed();
  });
}

#ifdef RXGIF_BENCH_WUFFS
void CheckWuffs(const wuffs_base__status& Status) {
  if (wuffs_base__status__is_error(&Status))
    throw std::runtime_error(std::string("wuffs: ") + Status.repr);
}

// Every frame decoded onto one RGBA canvas, each into its own rectangle, as
// its API is meant to be used (disposal is left to the caller).
TReport DecodeWuffs(const Bytes& Data, double MinSeconds) {
  std::vector<std::uint8_t> Canvas, Work;
  return Repeated(MinSeconds, [&](TReport& R) {
    const TStopwatch Watch;
    const std::unique_ptr<wuffs_gif__decoder, void (*)(void*)> Decoder(wuffs_gif__decoder__alloc(),
                                                                       std::free);
    if (!Decoder) throw std::bad_alloc();
    wuffs_base__io_buffer Source =
        wuffs_base__ptr_u8__reader(const_cast<std::uint8_t*>(Data.data()), Data.size(), true);
    wuffs_base__image_config Config{};
    CheckWuffs(wuffs_gif__decoder__decode_image_config(Decoder.get(), &Config, &Source));
    const std::uint32_t Width = wuffs_base__pixel_config__width(&Config.pixcfg);
    const std::uint32_t Height = wuffs_base__pixel_config__height(&Config.pixcfg);
    if (std::uint64_t{Width} * Height > (std::uint64_t{1} << 26))
      throw std::runtime_error("wuffs: canvas too large for the bench");
    wuffs_base__pixel_config__set(&Config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__RGBA_NONPREMUL,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, Width, Height);
    Canvas.resize(std::size_t{Width} * Height * 4);
    wuffs_base__pixel_buffer Buffer{};
    CheckWuffs(wuffs_base__pixel_buffer__set_from_slice(
        &Buffer, &Config.pixcfg, wuffs_base__make_slice_u8(Canvas.data(), Canvas.size())));
    Work.resize(wuffs_gif__decoder__workbuf_len(Decoder.get()).max_incl);
    int Frames = 0;
    for (;;) {
      wuffs_base__frame_config Frame{};
      const wuffs_base__status Status =
          wuffs_gif__decoder__decode_frame_config(Decoder.get(), &Frame, &Source);
      if (Status.repr == wuffs_base__note__end_of_data) break;
      CheckWuffs(Status);
      CheckWuffs(wuffs_gif__decoder__decode_frame(
          Decoder.get(), &Buffer, &Source, WUFFS_BASE__PIXEL_BLEND__SRC,
          wuffs_base__make_slice_u8(Work.data(), Work.size()), nullptr));
      ++Frames;
    }
    if (!Canvas.empty()) Sink = Sink + Canvas[Canvas.size() - 1];
    R.Frames = Frames;
    return Watch.Elapsed();
  });
}
#endif

// The frame bitmap's pixels, top row first, in giflib's RGBA order with alpha 255.
std::vector<std::uint32_t> PixelsOf(TBitmap& Bitmap) {
  const int Width = Bitmap.Width(), Height = Bitmap.Height();
  BITMAPINFO Info{};
  Info.bmiHeader.biWidth = Width;
  Info.bmiHeader.biHeight = Height;
  Info.bmiHeader.biBitCount = 32;
  std::vector<std::uint8_t> Rows(static_cast<std::size_t>(Width) * Height * 4);
  const HDC DC = CreateCompatibleDC(0);
  const int Copied = GetDIBits(DC, Bitmap.Handle(), 0, static_cast<unsigned>(Height), Rows.data(),
                               Info, DIB_RGB_COLORS);
  DeleteDC(DC);
  if (Copied != Height) throw std::runtime_error("GetDIBits failed");
  std::vector<std::uint32_t> Pixels(Rows.size() / 4);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const std::uint8_t* P = &Rows[(static_cast<std::size_t>(Height - 1 - Y) * Width + X) * 4];
      Pixels[static_cast<std::size_t>(Y) * Width + X] =
          0xFF000000u | std::uint32_t{P[0]} << 16 | std::uint32_t{P[1]} << 8 | P[2];
    }
  return Pixels;
}

std::string Hex(std::uint32_t Rgba) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "#%02x%02x%02x", Rgba & 0xFF, (Rgba >> 8) & 0xFF,
                (Rgba >> 16) & 0xFF);
  return Text;
}

// Every frame of ours against giflib's indices through the frame's table.
TReport CheckPixels(const Bytes& Data) {
  TReport R;
  TReader Reader{&Data};
  const TGifFile File = Slurp(Reader);
  R.Frames = File->ImageCount;
  R.Pixels = FrameRectanglePixels(*File);

  TMemoryStream Stream;
  Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
  Stream.SetPosition(0);
  TGIFImage Image;
  Image.LoadFromStream(Stream);
  std::string First;
  // Frames only one side has differ too.
  R.DifferingFrames = std::abs(Image.FrameCount() - File->ImageCount);
  if (R.DifferingFrames)
    First = "ours has " + std::to_string(Image.FrameCount()) + " frames, giflib " +
            std::to_string(File->ImageCount);
  for (int I = 0; I < std::min(Image.FrameCount(), File->ImageCount); ++I) {
    const GifImageDesc& Desc = File->SavedImages[I].ImageDesc;
    TBitmap& Bitmap = *Image.FrameAt(I)->FrameBitmap();
    std::string Difference;
    if (Bitmap.Width() != Desc.Width || Bitmap.Height() != Desc.Height) {
      Difference = "size " + std::to_string(Bitmap.Width()) + " x " +
                   std::to_string(Bitmap.Height()) + ", giflib " + std::to_string(Desc.Width) +
                   " x " + std::to_string(Desc.Height);
    } else {
      std::uint32_t Table[256];
      Lookup(*File, I, Table);
      const int Clear = SeeThroughIndex(*File, I);
      // Our see-through pixels show the frame's key, a colour of its own.
      const TColor Key = Image.FrameAt(I)->BitmapKey();
      const std::uint32_t KeyPixel =
          Key == clNone ? 0 : 0xFF000000u | static_cast<std::uint32_t>(ColorToRGB(Key));
      const std::vector<std::uint32_t> Ours = PixelsOf(Bitmap);
      for (std::size_t P = 0; P < Ours.size() && Difference.empty(); ++P) {
        const int Index = File->SavedImages[I].RasterBits[P];
        const bool OursClear = Key != clNone && Ours[P] == KeyPixel;
        if (OursClear == (Index == Clear) && (OursClear || Ours[P] == Table[Index])) continue;
        const auto Describe = [](bool SeeThrough, std::uint32_t Pixel) {
          return SeeThrough ? std::string("see-through") : Hex(Pixel);
        };
        Difference = "pixel (" + std::to_string(P % static_cast<std::size_t>(Desc.Width)) + ", " +
                     std::to_string(P / static_cast<std::size_t>(Desc.Width)) + ") ours " +
                     Describe(OursClear, Ours[P]) + ", giflib " +
                     Describe(Index == Clear, Table[Index]);
      }
    }
    if (Difference.empty()) continue;
    ++R.DifferingFrames;
    if (First.empty()) First = "frame " + std::to_string(I) + ": " + Difference;
  }
  SetText(R, First);
  return R;
}

// Every frame composed in order by ours-rgba into one canvas, checked after
// each: the pixels the frame does not leave see-through, clipped to the
// screen, hold giflib's colour through the frame's table.
TReport CheckComposed(const Bytes& Data) {
  TReport R;
  TReader Reader{&Data};
  const TGifFile Peer = Slurp(Reader);
  R.Frames = Peer->ImageCount;
  R.Pixels = FrameRectanglePixels(*Peer);

  TGIFFile File;
  File.LoadFromMemory(Data.data(), Data.size());
  const int Width = File.Screen.Width, Height = File.Screen.Height;
  std::string First;
  R.DifferingFrames = std::abs(File.FrameCount() - Peer->ImageCount);
  if (R.DifferingFrames)
    First = "ours has " + std::to_string(File.FrameCount()) + " frames, giflib " +
            std::to_string(Peer->ImageCount);
  if (Width != Peer->SWidth || Height != Peer->SHeight) {
    SetText(R, "screen " + std::to_string(Width) + " x " + std::to_string(Height) + ", giflib " +
                   std::to_string(Peer->SWidth) + " x " + std::to_string(Peer->SHeight));
    R.DifferingFrames = std::max({File.FrameCount(), Peer->ImageCount, 1});
    return R;
  }
  const auto Stride = 4 * static_cast<std::ptrdiff_t>(Width);
  std::vector<std::uint8_t> Canvas(static_cast<std::size_t>(Stride) *
                                   static_cast<std::size_t>(Height));
  TRGBAComposer Composer(File);
  for (int I = 0; I < std::min(File.FrameCount(), Peer->ImageCount); ++I) {
    Composer.Compose(I, Canvas.data(), Stride);
    const TGIFFrameData& Frame = File.Frames[static_cast<std::size_t>(I)];
    const GifImageDesc& Desc = Peer->SavedImages[I].ImageDesc;
    std::string Difference;
    if (Frame.Left != Desc.Left || Frame.Top != Desc.Top || Frame.Width != Desc.Width ||
        Frame.Height != Desc.Height) {
      Difference = "rectangle differs from giflib's";
    } else {
      std::uint32_t Table[256];
      Lookup(*Peer, I, Table);
      const int Clear = SeeThroughIndex(*Peer, I);
      for (int Y = std::max(Desc.Top, 0);
           Y < std::min(Desc.Top + Desc.Height, Height) && Difference.empty(); ++Y)
        for (int X = std::max(Desc.Left, 0);
             X < std::min(Desc.Left + Desc.Width, Width) && Difference.empty(); ++X) {
          const int Index =
              Peer->SavedImages[I].RasterBits[static_cast<std::size_t>(Y - Desc.Top) * Desc.Width +
                                              static_cast<std::size_t>(X - Desc.Left)];
          if (Index == Clear) continue;
          std::uint32_t Ours;
          std::memcpy(&Ours, &Canvas[static_cast<std::size_t>(Y * Stride + 4 * X)], 4);
          if (Ours == Table[Index]) continue;
          Difference = "pixel (" + std::to_string(X) + ", " + std::to_string(Y) + ") ours " +
                       Hex(Ours) + " alpha " + std::to_string(Ours >> 24) + ", giflib " +
                       Hex(Table[Index]);
        }
    }
    if (Difference.empty()) continue;
    ++R.DifferingFrames;
    if (First.empty()) First = "frame " + std::to_string(I) + ": " + Difference;
  }
  SetText(R, First);
  return R;
}

// ---------------------------------------------------------------- encoding

// Frame 0 of a file as an 8-bit bitmap and the bitmap file image it came from.
struct TIndexedPicture {
  TMemoryStream File;
  TBitmap Bitmap;
  int Width = 0, Height = 0;

  explicit TIndexedPicture(const Bytes& Data) {
    TMemoryStream Stream;
    Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
    Stream.SetPosition(0);
    TGIFImage Image;
    Image.LoadFromStream(Stream);
    if (Image.FrameCount() == 0) throw std::runtime_error("no frame to encode");
    Image.FrameAt(0)->BuildBitmapStream(File);
    BITMAPINFOHEADER Header;
    std::memcpy(&Header, File.Memory() + 14, sizeof Header);
    if (Header.biBitCount != 8) throw std::runtime_error("frame 0 is not an 8-bit picture");
    Width = Header.biWidth;
    Height = Header.biHeight;
    Bitmap.LoadFromStream(File);
  }
  const std::uint8_t* Rows() const { return File.Memory() + 1078; }
  const RGBQUAD* Table() const { return reinterpret_cast<const RGBQUAD*>(File.Memory() + 54); }
  std::size_t Stride() const { return static_cast<std::size_t>(BytesPerScanline(Width, 8)); }
  const std::uint8_t* Row(int Y) const { return Rows() + (Height - 1 - Y) * Stride(); }
};

TReport EncodeOurs(const Bytes& Data, double MinSeconds) {
  const TIndexedPicture Picture(Data);
  return Repeated(MinSeconds, [&](TReport& R) {
    TGIFImage Image;
    Image.AppendFrame(const_cast<TBitmap*>(&Picture.Bitmap));
    TMemoryStream Out;
    const TStopwatch Watch;
    Image.SaveToStream(Out);
    const TTimes Times = Watch.Elapsed();
    R.EncodedBytes = Out.Size();
    R.Pixels = static_cast<double>(Picture.Width) * Picture.Height;
    return Times;
  });
}

int WriteToVector(GifFileType* File, const GifByteType* Data, int Length) {
  auto* Out = static_cast<Bytes*>(File->UserData);
  Out->insert(Out->end(), Data, Data + Length);
  return Length;
}

void Check(int Result) {
  if (Result != GIF_OK) throw std::runtime_error("giflib could not encode");
}

struct TMapFree {
  void operator()(ColorMapObject* Map) const { GifFreeMapObject(Map); }
};

// The same stream layout as ours: one global table, one image, rows handed over
// top to bottom.
TReport EncodeGiflib(const Bytes& Data, double MinSeconds) {
  const TIndexedPicture Picture(Data);
  GifColorType Colors[256];
  for (int I = 0; I < 256; ++I)
    Colors[I] = {Picture.Table()[I].rgbRed, Picture.Table()[I].rgbGreen,
                 Picture.Table()[I].rgbBlue};
  const std::unique_ptr<ColorMapObject, TMapFree> Map(GifMakeMapObject(256, Colors));
  return Repeated(MinSeconds, [&](TReport& R) {
    Bytes Out;
    const TStopwatch Watch;
    int Error = 0;
    GifFileType* File = EGifOpen(&Out, WriteToVector, &Error);
    if (!File) throw std::runtime_error("giflib could not encode");
    try {
      EGifSetGifVersion(File, false);
      Check(EGifPutScreenDesc(File, Picture.Width, Picture.Height, 8, 0, Map.get()));
      Check(EGifPutImageDesc(File, 0, 0, Picture.Width, Picture.Height, false, nullptr));
      for (int Y = 0; Y < Picture.Height; ++Y)
        Check(EGifPutLine(File, const_cast<GifPixelType*>(Picture.Row(Y)), Picture.Width));
    } catch (...) {
      EGifCloseFile(File, &Error);
      throw;
    }
    Check(EGifCloseFile(File, &Error));
    const TTimes Times = Watch.Elapsed();
    R.EncodedBytes = static_cast<std::int64_t>(Out.size());
    R.Pixels = static_cast<double>(Picture.Width) * Picture.Height;
    return Times;
  });
}

// Our saved stream read back by giflib: the same colour at every pixel.
TReport CheckEncoded(const Bytes& Data) {
  const TIndexedPicture Picture(Data);
  TGIFImage Image;
  Image.AppendFrame(const_cast<TBitmap*>(&Picture.Bitmap));
  TMemoryStream Out;
  Image.SaveToStream(Out);
  const Bytes Saved(Out.Memory(), Out.Memory() + Out.Size());
  TReader Reader{&Saved};
  const TGifFile File = Slurp(Reader);
  TReport R;
  if (File->ImageCount != 1 || File->SavedImages[0].ImageDesc.Width != Picture.Width ||
      File->SavedImages[0].ImageDesc.Height != Picture.Height) {
    R.DifferingFrames = 1;
    SetText(R, "giflib reads back another layout");
    return R;
  }
  std::uint32_t Table[256];
  Lookup(*File, 0, Table);
  for (int Y = 0; Y < Picture.Height && !R.DifferingFrames; ++Y)
    for (int X = 0; X < Picture.Width; ++X) {
      const RGBQUAD& Q = Picture.Table()[Picture.Row(Y)[X]];
      const std::uint32_t Expected =
          0xFF000000u | std::uint32_t{Q.rgbBlue} << 16 | std::uint32_t{Q.rgbGreen} << 8 | Q.rgbRed;
      const std::uint32_t Got =
          Table[File->SavedImages[0].RasterBits[static_cast<std::size_t>(Y) * Picture.Width + X]];
      if (Got == Expected) continue;
      R.DifferingFrames = 1;
      SetText(R, "pixel (" + std::to_string(X) + ", " + std::to_string(Y) + ") " + Hex(Got) +
                     ", expected " + Hex(Expected));
      break;
    }
  return R;
}

// ---------------------------------------------------------------- the table

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const std::size_t N = Values.size();
  return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

struct TPeer {
  TPeer(const char* AName, std::function<TReport(const Bytes&, double)> ARun)
      : Name(AName), Run(std::move(ARun)) {}
  const char* Name;
  std::function<TReport(const Bytes&, double)> Run;
  std::vector<double> FirstSeconds, Seconds, WallSeconds, PeakMB;
  std::string Error;
};

// Runs the peers in turn, Rounds times, starting each round with the next peer.
void Interleave(std::vector<TPeer>& Peers, const Bytes& Data, int Rounds, double MinSeconds) {
  for (int Round = 0; Round < Rounds; ++Round)
    for (std::size_t K = 0; K < Peers.size(); ++K) {
      TPeer& Peer = Peers[(K + static_cast<std::size_t>(Round)) % Peers.size()];
      if (!Peer.Error.empty()) continue;
      const TOutcome Out = InChild([&] { return Peer.Run(Data, MinSeconds); });
      if (!Out.Report.Ok) {
        Peer.Error = Out.Report.Text;
        continue;
      }
      Peer.FirstSeconds.push_back(Out.Report.FirstSeconds);
      Peer.Seconds.push_back(Out.Report.Seconds);
      Peer.WallSeconds.push_back(Out.Report.WallSeconds);
      Peer.PeakMB.push_back(Out.PeakMB);
    }
}

#ifdef RXGIF_BENCH_WUFFS
const char* const WuffsName = "wuffs";
#endif

// The decoders in the order of the columns: ours, then the peers.
std::vector<TPeer> Decoders() {
  std::vector<TPeer> Peers = {{"ours", DecodeOurs},
                              {"ours-rgba", DecodeOursRgba},
                              {"giflib", DecodeGiflib},
                              {"stb_image", DecodeStb}};
#ifdef RXGIF_BENCH_WUFFS
  Peers.emplace_back(WuffsName, DecodeWuffs);
#endif
  return Peers;
}

bool IsOurs(const TPeer& Peer) {
  return std::string_view(Peer.Name).starts_with("ours");
}

// The column of the decoder of that name; Peers.size() when it was not built.
std::size_t ColumnOf(const std::vector<TPeer>& Peers, std::string_view Name) {
  std::size_t K = 0;
  while (K < Peers.size() && Peers[K].Name != Name)
    ++K;
  return K;
}

// The pixel check's verdict for the table.
std::string Verdict(const TOutcome& Check) {
  if (!Check.Report.Ok) return "failed";
  return Check.Report.DifferingFrames == 0
             ? "equal"
             : std::to_string(Check.Report.DifferingFrames) + " frames differ";
}

struct TSummary {
  std::string Name;
  double Mpx = 0;
  // Per decoder, 0 when it failed: Mpx/s warm and cold, peak MB.
  std::vector<double> Speed, ColdSpeed, Peak;
  std::string Pixels, RgbaPixels; // the bitmaps' check, the canvas's check
};

TSummary CompareDecoders(const std::string& Path, int Rounds, double MinSeconds) {
  const Bytes Data = ReadFile(Path);
  std::vector<TPeer> Peers = Decoders();
  TSummary S;
  S.Name = BaseName(Path);
  S.Speed.assign(Peers.size(), 0);
  S.ColdSpeed.assign(Peers.size(), 0);
  S.Peak.assign(Peers.size(), 0);
  const TOutcome Check = InChild([&] { return CheckPixels(Data); });
  if (!Check.Report.Ok) {
    std::printf("\n%s: %s\n", S.Name.c_str(), Check.Report.Text);
    S.Pixels = S.RgbaPixels = "unchecked";
    return S;
  }
  const TOutcome RgbaCheck = InChild([&] { return CheckComposed(Data); });
  S.Mpx = Check.Report.Pixels / 1e6;
  S.Pixels = Verdict(Check);
  S.RgbaPixels = Verdict(RgbaCheck);
  std::printf("\n%s: %zu bytes, %d frames, %.2f Mpx of frame rectangles\n", S.Name.c_str(),
              Data.size(), Check.Report.Frames, S.Mpx);

  Interleave(Peers, Data, Rounds, MinSeconds);
  std::printf("  %-10s %13s %13s %13s %9s\n", "decoder", "Mpx/s warm", "Mpx/s cold", "warm wall ms",
              "peak MB");
  for (std::size_t K = 0; K < Peers.size(); ++K) {
    const TPeer& Peer = Peers[K];
    if (Peer.Seconds.empty()) {
      std::printf("  %-10s failed: %s\n", Peer.Name, Peer.Error.c_str());
      continue;
    }
    S.Speed[K] = S.Mpx / Median(Peer.Seconds);
    S.ColdSpeed[K] = S.Mpx / Median(Peer.FirstSeconds);
    S.Peak[K] = Median(Peer.PeakMB);
    std::printf("  %-10s %13.1f %13.1f %13.2f %9.2f\n", Peer.Name, S.Speed[K], S.ColdSpeed[K],
                Median(Peer.WallSeconds) * 1e3, S.Peak[K]);
  }
  for (std::size_t O = 0; O < Peers.size(); ++O)
    for (std::size_t K = 0; K < Peers.size(); ++K)
      if (IsOurs(Peers[O]) && !IsOurs(Peers[K]) && S.Speed[O] > 0 && S.Speed[K] > 0)
        std::printf("  %s / %s: speed %.2fx warm, %.2fx cold; peak memory %.2fx\n", Peers[O].Name,
                    Peers[K].Name, S.Speed[O] / S.Speed[K], S.ColdSpeed[O] / S.ColdSpeed[K],
                    S.Peak[O] / S.Peak[K]);
  std::printf("  pixels against giflib: ours %s%s%s\n", S.Pixels.c_str(),
              Check.Report.Text[0] ? "; " : "", Check.Report.Text);
  std::printf("  pixels against giflib: ours-rgba %s%s%s\n", S.RgbaPixels.c_str(),
              RgbaCheck.Report.Text[0] ? "; " : "", RgbaCheck.Report.Text);
  return S;
}

// One line per file: speeds, peaks, ours over giflib and ours-rgba over Wuffs
// (0 without Wuffs), the pixel checks.
void PrintSummary(const std::vector<TSummary>& Summaries) {
  const std::vector<TPeer> Peers = Decoders();
  std::string Names;
  for (const TPeer& Peer : Peers)
    Names += std::string(Names.empty() ? "" : "/") + Peer.Name;
  std::printf("\n%s: warm Mpx/s | cold Mpx/s | peak MB; ours/giflib and ours-rgba/wuffs "
              "speed warm, cold\n",
              Names.c_str());
  const std::size_t Ours = ColumnOf(Peers, "ours"), Giflib = ColumnOf(Peers, "giflib"),
                    Rgba = ColumnOf(Peers, "ours-rgba"), Wuffs = ColumnOf(Peers, "wuffs");
  const auto Ratio = [&](const std::vector<double>& V, std::size_t Over, std::size_t Under) {
    return Under < Peers.size() && V[Under] > 0 ? V[Over] / V[Under] : 0.0;
  };
  for (const TSummary& S : Summaries) {
    std::printf("%-24s %6.2f Mpx |", S.Name.c_str(), S.Mpx);
    for (const auto* Column : {&S.Speed, &S.ColdSpeed, &S.Peak}) {
      for (double Value : *Column)
        std::printf(" %6.1f", Value);
      std::printf(" |");
    }
    std::printf(" %4.2fx %4.2fx | %4.2fx %4.2fx | pixels %s, rgba %s\n",
                Ratio(S.Speed, Ours, Giflib), Ratio(S.ColdSpeed, Ours, Giflib),
                Ratio(S.Speed, Rgba, Wuffs), Ratio(S.ColdSpeed, Rgba, Wuffs), S.Pixels.c_str(),
                S.RgbaPixels.c_str());
  }
}

void CompareEncoders(const std::string& Path, int Rounds, double MinSeconds) {
  const Bytes Data = ReadFile(Path);
  std::printf("\nencoding frame 0 of %s\n", BaseName(Path).c_str());
  std::vector<TPeer> Peers = {{"ours", EncodeOurs}, {"giflib", EncodeGiflib}};
  Interleave(Peers, Data, Rounds, MinSeconds);
  // The sizes do not change between runs: one more child each gives them.
  double Seconds[2] = {}, Size[2] = {};
  std::printf("  %-10s %10s %10s %10s %12s\n", "encoder", "Mpx/s", "cpu ms", "wall ms", "bytes");
  for (std::size_t K = 0; K < Peers.size(); ++K) {
    const TPeer& Peer = Peers[K];
    if (Peer.Seconds.empty()) {
      std::printf("  %-10s failed: %s\n", Peer.Name, Peer.Error.c_str());
      continue;
    }
    const TOutcome Once = InChild([&] { return Peer.Run(Data, 0); });
    Size[K] = static_cast<double>(Once.Report.EncodedBytes);
    Seconds[K] = Median(Peer.Seconds);
    std::printf("  %-10s %10.1f %10.2f %10.2f %12.0f\n", Peer.Name,
                Once.Report.Pixels / 1e6 / Seconds[K], Seconds[K] * 1e3,
                Median(Peer.WallSeconds) * 1e3, Size[K]);
  }
  if (Seconds[0] > 0 && Seconds[1] > 0)
    std::printf("  ours / giflib: speed %.2fx, size %+.3f %%\n", Seconds[1] / Seconds[0],
                100 * (Size[0] / Size[1] - 1));
  const TOutcome Check = InChild([&] { return CheckEncoded(Data); });
  std::printf("  ours read back by giflib: %s%s\n",
              !Check.Report.Ok                    ? "failed: "
              : Check.Report.DifferingFrames == 0 ? "same pixels"
                                                  : "differs: ",
              Check.Report.Text);
}

int Usage() {
  std::fprintf(stderr,
               "usage: decode_compare [--rounds N] [--min-time SECONDS] [--encode FILE] FILE...\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  int Rounds = 5;
  double MinSeconds = 0.2;
  std::string EncodeFile;
  std::vector<std::string> Files;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    const bool HasValue = I + 1 < argc;
    if (Arg == "--rounds" && HasValue)
      Rounds = std::atoi(argv[++I]);
    else if (Arg == "--min-time" && HasValue)
      MinSeconds = std::atof(argv[++I]);
    else if (Arg == "--encode" && HasValue)
      EncodeFile = argv[++I];
    else if (Arg.starts_with("--"))
      return Usage();
    else
      Files.push_back(Arg);
  }
  if (Rounds < 1 || MinSeconds < 0 || (Files.empty() && EncodeFile.empty())) return Usage();

  try {
    const TOutcome Baseline = InChild([] { return TReport{}; });
    std::printf("%d rounds of one process per decoder: a cold run, then warm runs for %.2f s "
                "of processor time; medians of the rounds; Mpx/s from processor time\n",
                Rounds, MinSeconds);
    std::printf("peak MB includes the baseline of a child that does nothing: %.1f MB\n",
                Baseline.PeakMB);
    std::vector<TSummary> Summaries;
    for (const std::string& File : Files)
      Summaries.push_back(CompareDecoders(File, Rounds, MinSeconds));
    if (!Summaries.empty()) PrintSummary(Summaries);
    if (!EncodeFile.empty()) CompareEncoders(EncodeFile, Rounds, MinSeconds);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
  return 0;
}
