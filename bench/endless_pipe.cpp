// endless_pipe: the memory of reading an animation that never ends.
//
//   endless_pipe [--seconds N] [--side PIXELS] [--frames-only]
//
// A child process writes a GIF into a pipe for ever: the screen, then frames
// of SIDE x SIDE pixels (default 256) of 16 kinds, again and again, at the
// pace the reader takes them. This process reads the pipe in 64 KiB pieces,
// feeds the stream decoder and composes every frame, rows included, into the
// live canvas the player shows (--frames-only: decodes each frame's indices
// and drops them, as a caller that keeps nothing). Each second it prints the
// data read, the frames, its resident size and the bytes the decoder holds;
// at the end, the resident size after the first second and at most after it.
#include "app/LiveCanvas.h"
#include "gifcore/GIFCore.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long ResidentKiB() {
  long Pages = 0, Resident = 0;
  if (std::FILE* Statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(Statm, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
    std::fclose(Statm);
  }
  return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<std::uint8_t> Bytes(rx::TMemoryStream& Stream) {
  return {Stream.Memory(), Stream.Memory() + Stream.Size()};
}

// The header, then frames for ever; ends when the reader has gone.
[[noreturn]] void Generate(int Pipe, int Side) {
  using namespace rx;
  TGIFScreen Screen;
  Screen.Version = fv89a;
  Screen.Width = Side;
  Screen.Height = Side;
  Screen.GlobalTable.TripleCount = 256;
  for (int I = 0; I < 256; ++I)
    Screen.GlobalTable.Triples[I] = {static_cast<std::uint8_t>(I),
                                     static_cast<std::uint8_t>(255 - I),
                                     static_cast<std::uint8_t>(I * 7)};
  TMemoryStream Head;
  WriteGIFHeader(Head, Screen);
  WriteLoopExtension(Head, 0);
  std::vector<std::vector<std::uint8_t>> Frames;
  for (int K = 0; K < 16; ++K) {
    TGIFIndexedImage Image;
    Image.Width = Side;
    Image.Height = Side;
    Image.Table = Screen.GlobalTable;
    Image.Indices.resize(static_cast<std::size_t>(Side) * static_cast<std::size_t>(Side));
    std::uint32_t Noise = 12345u + static_cast<std::uint32_t>(K);
    for (int Y = 0; Y < Side; ++Y)
      for (int X = 0; X < Side; ++X) {
        Noise = Noise * 1103515245u + 12345u;
        const int Value = ((X + K * 9) / 8 + (Y / 8) * 3 + ((Noise >> 24) & 3)) & 255;
        Image.Indices[static_cast<std::size_t>(Y * Side + X)] = static_cast<std::uint8_t>(Value);
      }
    TMemoryStream Raster;
    EncodeIndexedRaster(Raster, Image);
    const std::vector<std::uint8_t> Codes = Bytes(Raster);
    TMemoryStream Frame;
    WriteControlExtension(Frame, 40, K % 4 == 3 ? dmPrevious : dmLeave, -1);
    TGIFImageBlock Block;
    Block.Width = Side;
    Block.Height = Side;
    Block.Raster = Codes;
    WriteImageBlock(Frame, Block);
    Frames.push_back(Bytes(Frame));
  }
  const auto Put = [Pipe](const std::vector<std::uint8_t>& Data) {
    for (std::size_t At = 0; At < Data.size();) {
      const ssize_t N = write(Pipe, Data.data() + At, Data.size() - At);
      if (N <= 0) std::_Exit(0);
      At += static_cast<std::size_t>(N);
    }
  };
  Put(Bytes(Head));
  for (std::size_t N = 0;; ++N)
    Put(Frames[N % Frames.size()]);
}

} // namespace

int main(int Argc, char** Argv) {
  int Seconds = 20, Side = 256;
  bool FramesOnly = false;
  for (int I = 1; I < Argc; ++I) {
    const std::string Arg = Argv[I];
    if (Arg == "--seconds" && I + 1 < Argc)
      Seconds = std::atoi(Argv[++I]);
    else if (Arg == "--side" && I + 1 < Argc)
      Side = std::clamp(std::atoi(Argv[++I]), 1, 4096);
    else if (Arg == "--frames-only")
      FramesOnly = true;
    else {
      std::fprintf(stderr, "usage: endless_pipe [--seconds N] [--side PIXELS] [--frames-only]\n");
      return 2;
    }
  }
  int Pipe[2];
  if (pipe(Pipe) != 0) return 1;
  const pid_t Child = fork();
  if (Child < 0) return 1;
  if (Child == 0) {
    close(Pipe[0]);
    Generate(Pipe[1], Side);
  }
  close(Pipe[1]);

  using namespace rx;
  TLiveCanvas Canvas;
  TGIFFrameDecoder Decoder;
  long Frames = 0;
  TGIFStreamEvents Events;
  Events.OnScreen = [&](const TGIFScreen& Screen) {
    if (!FramesOnly) Canvas.Start(Screen);
  };
  Events.OnRow = [&](int Index, const TGIFFrameData& Frame, int Row, const std::uint8_t* Indices) {
    if (!FramesOnly) Canvas.Row(Index, Frame, Row, Indices);
  };
  Events.OnFrame = [&](int Index, TGIFFrameData&& Frame) {
    ++Frames;
    if (!FramesOnly) {
      Canvas.Frame(Index, Frame);
      return;
    }
    TGIFDecodeResult Result;
    Decoder.DecodeInPlace(Frame, Result);
  };
  TGIFStreamDecoder Stream(Events);

  std::printf("%s, frames %dx%d\n", FramesOnly ? "decoding frames" : "composing as the player",
              Side, Side);
  std::printf("%8s %10s %8s %12s %10s\n", "seconds", "MiB read", "frames", "resident KiB", "held");
  std::vector<std::uint8_t> Piece(std::size_t{64} << 10);
  double Read = 0;
  long First = 0, Most = 0;
  const auto Start = Clock::now();
  auto Next = Start + std::chrono::seconds(1);
  for (int Second = 1; Second <= Seconds && Stream.State() == TGIFStreamDecoder::dsReading;) {
    const ssize_t N = read(Pipe[0], Piece.data(), Piece.size());
    if (N <= 0) break;
    Read += static_cast<double>(N);
    Stream.Feed(Piece.data(), static_cast<std::size_t>(N));
    if (Clock::now() < Next) continue;
    const long Resident = ResidentKiB();
    if (Second == 1) First = Resident;
    Most = std::max(Most, Resident);
    std::printf("%8d %10.1f %8ld %12ld %10zu\n", Second, Read / (1 << 20), Frames, Resident,
                Stream.HeldBytes());
    std::fflush(stdout);
    ++Second;
    Next += std::chrono::seconds(1);
  }
  close(Pipe[0]);
  kill(Child, SIGTERM);
  waitpid(Child, nullptr, 0);
  if (Stream.State() == TGIFStreamDecoder::dsFailed)
    std::printf("the stream failed: %s\n", Stream.ErrorText().c_str());
  std::printf("resident after 1 s: %ld KiB, most after it: %ld KiB (+%ld KiB over %.0f MiB, "
              "%ld frames)\n",
              First, Most, Most - First, Read / (1 << 20), Frames);
  return 0;
}
