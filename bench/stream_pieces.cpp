// stream_pieces: reading GIF files fed to the stream decoder in pieces beside
// reading them whole.
//
//   stream_pieces [--rounds N] FILE...
//
// For every FILE: the whole-file reader (TGIFFile::LoadFromMemory) and the
// stream decoder fed 4 KiB, 64-byte and 1-byte pieces, each once reading only,
// once also decoding every frame's indices as it arrives ("yes"), and once
// taking also the rows of each frame in progress as they arrive ("rows",
// against whole-file decoding, which has no rows to give). Times are the
// medians of the rounds (processor time of this process); "x whole" is the
// ratio to the whole-file reading of the same kind. "held" is the most bytes
// the stream decoder kept for the block in progress.
#include "gifcore/GIFCore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double CpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
}

struct Run {
  int Frames = 0;
  std::size_t Held = 0;
  long Rows = 0;
};

enum class Work { Read, Decode, Rows };

Run Whole(const std::vector<std::uint8_t>& Data, Work Kind, rx::TGIFFrameDecoder& Decoder) {
  const bool Decode = Kind != Work::Read;
  rx::TGIFFile File;
  try {
    File.LoadFromMemory(Data.data(), Data.size());
  } catch (const std::exception&) {
  }
  if (Decode)
    for (const rx::TGIFFrameData& Frame : File.Frames) {
      rx::TGIFDecodeResult Result;
      try {
        Decoder.DecodeInPlace(Frame, Result);
      } catch (const std::exception&) {
      }
    }
  return {File.FrameCount(), 0};
}

Run Pieces(const std::vector<std::uint8_t>& Data, std::size_t Piece, Work Kind,
           rx::TGIFFrameDecoder& Decoder) {
  const bool Decode = Kind != Work::Read;
  Run R;
  rx::TGIFStreamEvents Events;
  if (Kind == Work::Rows)
    Events.OnRow = [&](int, const rx::TGIFFrameData&, int, const std::uint8_t*) { ++R.Rows; };
  Events.OnFrame = [&](int, rx::TGIFFrameData&& Frame) {
    ++R.Frames;
    if (!Decode) return;
    rx::TGIFDecodeResult Result;
    try {
      Decoder.DecodeInPlace(Frame, Result);
    } catch (const std::exception&) {
    }
  };
  rx::TGIFStreamDecoder Stream(Events);
  for (std::size_t At = 0; At < Data.size(); At += Piece) {
    Stream.Feed(Data.data() + At, std::min(Piece, Data.size() - At));
    R.Held = std::max(R.Held, Stream.HeldBytes());
  }
  Stream.Finish();
  return R;
}

template <class F> double Median(int Rounds, F&& Body) {
  std::vector<double> Times;
  for (int I = 0; I < Rounds; ++I) {
    const double Start = CpuSeconds();
    Body();
    Times.push_back(CpuSeconds() - Start);
  }
  std::sort(Times.begin(), Times.end());
  return Times[Times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  int Rounds = 5;
  std::vector<std::string> Files;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--rounds" && I + 1 < argc)
      Rounds = std::max(1, std::atoi(argv[++I]));
    else
      Files.push_back(Arg);
  }
  if (Files.empty()) {
    std::fprintf(stderr, "usage: stream_pieces [--rounds N] FILE...\n");
    return 2;
  }
  rx::TGIFFrameDecoder Decoder;
  std::printf("%-28s %-8s %9s %10s %8s %7s %9s\n", "file", "decode", "pieces", "ms", "x whole",
              "frames", "held");
  for (const std::string& Name : Files) {
    std::ifstream In(Name, std::ios::binary);
    const std::vector<std::uint8_t> Data{std::istreambuf_iterator<char>(In),
                                         std::istreambuf_iterator<char>()};
    const std::string Short = Name.substr(Name.find_last_of('/') + 1);
    for (const Work Kind : {Work::Read, Work::Decode, Work::Rows}) {
      const char* Label = Kind == Work::Read ? "no" : Kind == Work::Decode ? "yes" : "rows";
      Run W;
      const double WholeTime = Median(Rounds, [&] { W = Whole(Data, Kind, Decoder); });
      std::printf("%-28s %-8s %9s %10.2f %8.2f %7d %9s\n", Short.c_str(), Label, "whole",
                  WholeTime * 1e3, 1.0, W.Frames, "-");
      for (const std::size_t Piece : {std::size_t{4096}, std::size_t{64}, std::size_t{1}}) {
        Run P;
        const double Time = Median(Rounds, [&] { P = Pieces(Data, Piece, Kind, Decoder); });
        std::printf("%-28s %-8s %9zu %10.2f %8.2f %7d %9zu\n", Short.c_str(), Label, Piece,
                    Time * 1e3, Time / WholeTime, P.Frames, P.Held);
      }
    }
  }
  return 0;
}
