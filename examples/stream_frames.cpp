// Reads a GIF from standard input as it arrives and prints each frame as soon
// as its bytes are there, with how many of its pixels are opaque:
//
//   some-program | stream_frames
//
// prints "screen WxH", then "frame I WxH at X,Y delay MS opaque N" per frame,
// and "end, N frames" (or the error that stopped the stream, status 1).
// The GIF core alone; nothing waits for the whole file.
#include <gifcore/GIFCore.h>

#include <cstdio>
#include <iostream>
#include <vector>

int main() {
  using namespace rx;
  TGIFFrameDecoder Decoder;
  std::vector<unsigned char> Pixels;
  TGIFStreamEvents Events;
  Events.OnScreen = [](const TGIFScreen& Screen) {
    std::cout << "screen " << Screen.Width << "x" << Screen.Height << std::endl;
  };
  Events.OnFrame = [&](int Index, TGIFFrameData&& Frame) {
    Pixels.resize(static_cast<std::size_t>(Frame.Width) * static_cast<std::size_t>(Frame.Height) *
                  4);
    long Opaque = 0;
    try {
      Decoder.DecodeRGBA(Frame, Pixels.data(), std::ptrdiff_t{Frame.Width} * 4);
      for (std::size_t I = 3; I < Pixels.size(); I += 4)
        Opaque += Pixels[I] != 0;
    } catch (const Exception& Error) {
      std::cout << "frame " << Index << " cannot be decoded: " << Error.Message() << std::endl;
      return;
    }
    std::cout << "frame " << Index << " " << Frame.Width << "x" << Frame.Height << " at "
              << Frame.Left << "," << Frame.Top << " delay " << Frame.DelayMs << " opaque "
              << Opaque << std::endl;
  };
  TGIFStreamDecoder Stream(Events);
  // Whatever the pipe has, as soon as it has it.
  std::vector<unsigned char> Piece(4096);
  for (std::size_t N; (N = std::fread(Piece.data(), 1, Piece.size(), stdin)) > 0;)
    Stream.Feed(Piece.data(), N);
  Stream.Finish();
  if (Stream.State() == TGIFStreamDecoder::dsFailed) {
    std::cerr << Stream.ErrorText() << "\n";
    return 1;
  }
  std::cout << "end, " << Stream.FrameCount() << " frames" << std::endl;
  return 0;
}
