// The GIF codec beside its peers: encoding a large 8-bit picture and a
// 60-frame animation against giflib's line encoder (time and size), decoding
// every frame of a large animation to 32-bit pixels against giflib and
// stb_image, and the LZW decoding loop alone on the GIF files named on the
// command line against giflib's line decoder.
#include "gif/RxGIF.h"
#include "gif/lzw_encoder_internal.h"
#include "gifcore/lzw_decoder_internal.h"
#include "platform/graphics/bitmap_file_internal.h"
#include "reduce/RxGraph.h"
#include "support/Photo.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace rx;
using namespace rx::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One 8-bit picture: its platform bitmap, its bottom-up index rows and its table.
struct TIndexedPicture {
  std::unique_ptr<TBitmap> Bitmap;
  std::unique_ptr<TMemoryStream> File; // the 8-bit bitmap file image
  int Width = 0, Height = 0;
  const std::uint8_t* Rows() const { return File->Memory() + 1078; }
  const RGBQUAD* Table() const { return reinterpret_cast<const RGBQUAD*>(File->Memory() + 54); }
  std::int64_t Stride() const { return BytesPerScanline(Width, 8); }
};

// A photo-like picture reduced once, outside any timing, with the writer's
// default method.
TIndexedPicture Reduced(const TPicture24& Photo) {
  BitmapFileImage Image;
  Image.Header = Photo.Header();
  Image.Rows.assign(Photo.Rows(), Photo.Rows() + Photo.SizeBytes());
  TMemoryStream Source;
  WriteBitmapFile(Source, Image);
  Source.SetPosition(0);
  TBitmap TrueColour;
  TrueColour.LoadFromStream(Source);

  TIndexedPicture Result;
  Result.File = ReduceBitmap(TrueColour, TPixelFormat::pf8bit, DefaultReduction);
  Result.Bitmap = std::make_unique<TBitmap>();
  Result.Bitmap->LoadFromStream(*Result.File);
  Result.Width = Photo.Width();
  Result.Height = Photo.Height();
  return Result;
}

const TIndexedPicture& LargePicture() {
  static const TIndexedPicture Picture = Reduced(SyntheticPhoto(2048, 2048));
  return Picture;
}

// 60 frames of 512 x 512: a window panning over a wider photo, each frame
// reduced on its own.
const std::vector<TIndexedPicture>& Animation() {
  static const std::vector<TIndexedPicture> Frames = [] {
    const TPicture24 Wide = SyntheticPhoto(512 + 59 * 8, 512);
    std::vector<TIndexedPicture> Result;
    for (int F = 0; F < 60; ++F) {
      TPicture24 Window(512, 512);
      for (int Y = 0; Y < 512; ++Y)
        for (int X = 0; X < 512; ++X)
          Window.Set(X, Y, Wide.Get(X + F * 8, Y));
      Result.push_back(Reduced(Window));
    }
    return Result;
  }();
  return Frames;
}

// ---------------------------------------------------------------- ours

std::unique_ptr<TGIFImage> PictureOf(const std::vector<const TIndexedPicture*>& Frames) {
  auto Image = std::make_unique<TGIFImage>();
  for (const TIndexedPicture* Frame : Frames)
    Image->AppendFrame(Frame->Bitmap.get());
  return Image;
}

// The whole save of a picture whose frames come from 8-bit bitmaps: each frame
// encoded once, the stream assembled and handed over.
void OursSave(benchmark::State& State, const std::vector<const TIndexedPicture*>& Frames) {
  std::int64_t Size = 0;
  for (auto _ : State) {
    State.PauseTiming();
    const auto Image = PictureOf(Frames);
    TMemoryStream Out;
    State.ResumeTiming();
    Image->SaveToStream(Out);
    Size = Out.Size();
    benchmark::DoNotOptimize(Out.Memory());
  }
  State.counters["bytes"] = static_cast<double>(Size);
}

// The LZW encoder alone over the same rows, as giflib is timed.
void OursEncodeRaster(benchmark::State& State, const std::vector<const TIndexedPicture*>& Frames) {
  std::int64_t Size = 0;
  for (auto _ : State) {
    TMemoryStream Out;
    for (const TIndexedPicture* Frame : Frames) {
      BITMAPINFOHEADER Header;
      Header.biWidth = Frame->Width;
      Header.biHeight = Frame->Height;
      Header.biBitCount = 8;
      EncodeRaster(Out, Header, Frame->Rows(), {});
    }
    Size = Out.Size();
    benchmark::DoNotOptimize(Out.Memory());
  }
  State.counters["raster_bytes"] = static_cast<double>(Size);
}

// ---------------------------------------------------------------- giflib

int WriteToVector(GifFileType* File, const GifByteType* Data, int Length) {
  auto* Out = static_cast<Bytes*>(File->UserData);
  Out->insert(Out->end(), Data, Data + Length);
  return Length;
}

ColorMapObject* MapOf(const TIndexedPicture& Picture) {
  GifColorType Colors[256];
  for (int I = 0; I < 256; ++I)
    Colors[I] = {Picture.Table()[I].rgbRed, Picture.Table()[I].rgbGreen,
                 Picture.Table()[I].rgbBlue};
  return GifMakeMapObject(256, Colors);
}

void Check(int Result) {
  if (Result != GIF_OK) throw std::runtime_error("giflib failed");
}

// The same stream layout as ours: the first frame's table global, the others
// local, the rows handed over one at a time.
void GiflibEncode(benchmark::State& State, const std::vector<const TIndexedPicture*>& Frames) {
  std::vector<ColorMapObject*> Maps;
  for (const TIndexedPicture* Frame : Frames)
    Maps.push_back(MapOf(*Frame));
  std::size_t Size = 0;
  for (auto _ : State) {
    Bytes Out;
    int Error = 0;
    GifFileType* File = EGifOpen(&Out, WriteToVector, &Error);
    if (!File) throw std::runtime_error("giflib failed");
    EGifSetGifVersion(File, Frames.size() > 1);
    Check(EGifPutScreenDesc(File, Frames[0]->Width, Frames[0]->Height, 8, 0, Maps[0]));
    for (std::size_t F = 0; F < Frames.size(); ++F) {
      const TIndexedPicture& Frame = *Frames[F];
      Check(EGifPutImageDesc(File, 0, 0, Frame.Width, Frame.Height, false,
                             F == 0 ? nullptr : Maps[F]));
      for (int Y = 0; Y < Frame.Height; ++Y)
        Check(EGifPutLine(
            File, const_cast<GifPixelType*>(Frame.Rows() + (Frame.Height - 1 - Y) * Frame.Stride()),
            Frame.Width));
    }
    Check(EGifCloseFile(File, &Error));
    Size = Out.size();
    benchmark::DoNotOptimize(Out.data());
  }
  for (ColorMapObject* Map : Maps)
    GifFreeMapObject(Map);
  State.counters["bytes"] = static_cast<double>(Size);
}

std::vector<const TIndexedPicture*> LargeFrames() {
  return {&LargePicture()};
}

std::vector<const TIndexedPicture*> AnimationFrames() {
  std::vector<const TIndexedPicture*> Frames;
  for (const TIndexedPicture& Frame : Animation())
    Frames.push_back(&Frame);
  return Frames;
}

void EncodeLargeOurs(benchmark::State& State) {
  OursSave(State, LargeFrames());
}
void EncodeLargeOursRaster(benchmark::State& State) {
  OursEncodeRaster(State, LargeFrames());
}
void EncodeLargeGiflib(benchmark::State& State) {
  GiflibEncode(State, LargeFrames());
}
void EncodeAnimationOurs(benchmark::State& State) {
  OursSave(State, AnimationFrames());
}
void EncodeAnimationOursRaster(benchmark::State& State) {
  OursEncodeRaster(State, AnimationFrames());
}
void EncodeAnimationGiflib(benchmark::State& State) {
  GiflibEncode(State, AnimationFrames());
}

// ---------------------------------------------------------------- decoding

// The animation as our writer saves it, with a delay on every frame.
const Bytes& AnimationGif() {
  static const Bytes Data = [] {
    const auto Image = PictureOf(AnimationFrames());
    for (int I = 0; I < Image->FrameCount(); ++I)
      Image->FrameAt(I)->SetDelayMs(40);
    Image->SetLoopPresent(true);
    Image->SetLoopCount(0);
    TMemoryStream Out;
    Image->SaveToStream(Out);
    return Bytes(Out.Memory(), Out.Memory() + Out.Size());
  }();
  return Data;
}

// Every frame as a bitmap the screen takes directly, as the animation control
// asks for them.
void DecodeOurs(benchmark::State& State) {
  const Bytes& Data = AnimationGif();
  for (auto _ : State) {
    TMemoryStream Stream;
    Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
    Stream.SetPosition(0);
    TGIFImage Image;
    Image.LoadFromStream(Stream);
    for (int I = 0; I < Image.FrameCount(); ++I)
      benchmark::DoNotOptimize(Image.FrameAt(I)->FrameBitmap()->Handle());
  }
  State.counters["gif_bytes"] = static_cast<double>(Data.size());
}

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

// The same, to each frame's colour indices only (the bitmap file image the
// frame bitmap is loaded from), as DGifSlurp gives them.
void DecodeOursIndices(benchmark::State& State) {
  const Bytes& Data = AnimationGif();
  TMemoryStream Image;
  for (auto _ : State) {
    TMemoryStream Stream;
    Stream.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
    Stream.SetPosition(0);
    TGIFImage Picture;
    Picture.LoadGIFStream(static_cast<std::int32_t>(Data.size()), Stream, false);
    for (int I = 0; I < Picture.FrameCount(); ++I) {
      Picture.FrameAt(I)->BuildBitmapStream(Image);
      benchmark::DoNotOptimize(Image.Memory());
    }
  }
}

// DGifSlurp alone: every frame's indices.
void DecodeGiflibIndices(benchmark::State& State) {
  const Bytes& Data = AnimationGif();
  for (auto _ : State) {
    TReader Reader{&Data};
    int Error = 0;
    GifFileType* File = DGifOpen(&Reader, ReadFromVector, &Error);
    if (!File || DGifSlurp(File) != GIF_OK) throw std::runtime_error("giflib failed");
    benchmark::DoNotOptimize(File->SavedImages[0].RasterBits);
    DGifCloseFile(File, &Error);
  }
}

// DGifSlurp, then each frame's indices expanded to 32-bit pixels through its
// table; every frame kept until all are done, as ours keeps its frame bitmaps,
// or all expanded into one buffer in turn.
void DecodeGiflib(benchmark::State& State, bool KeepFrames) {
  const Bytes& Data = AnimationGif();
  std::vector<std::vector<std::uint32_t>> Frames;
  for (auto _ : State) {
    Frames.clear();
    TReader Reader{&Data};
    int Error = 0;
    GifFileType* File = DGifOpen(&Reader, ReadFromVector, &Error);
    if (!File || DGifSlurp(File) != GIF_OK) throw std::runtime_error("giflib failed");
    for (int I = 0; I < File->ImageCount; ++I) {
      const SavedImage& Frame = File->SavedImages[I];
      const ColorMapObject* Map =
          Frame.ImageDesc.ColorMap ? Frame.ImageDesc.ColorMap : File->SColorMap;
      std::uint32_t Lookup[256] = {};
      for (int C = 0; C < Map->ColorCount; ++C)
        Lookup[C] = 0xFF000000u | Map->Colors[C].Red << 16 | Map->Colors[C].Green << 8 |
                    Map->Colors[C].Blue;
      const std::size_t Count =
          static_cast<std::size_t>(Frame.ImageDesc.Width) * Frame.ImageDesc.Height;
      if (KeepFrames || Frames.empty()) Frames.emplace_back();
      std::vector<std::uint32_t>& Pixels = Frames.back();
      Pixels.resize(Count);
      for (std::size_t P = 0; P < Count; ++P)
        Pixels[P] = Lookup[Frame.RasterBits[P]];
      benchmark::DoNotOptimize(Pixels.data());
    }
    DGifCloseFile(File, &Error);
  }
}

// stb_image's loader: every frame composed to RGBA.
void DecodeStb(benchmark::State& State) {
  const Bytes& Data = AnimationGif();
  for (auto _ : State) {
    int* Delays = nullptr;
    int Width = 0, Height = 0, Frames = 0, Channels = 0;
    stbi_uc* Pixels = stbi_load_gif_from_memory(Data.data(), static_cast<int>(Data.size()), &Delays,
                                                &Width, &Height, &Frames, &Channels, 4);
    if (!Pixels || Frames != 60) throw std::runtime_error("stb_image failed");
    benchmark::DoNotOptimize(Pixels);
    stbi_image_free(Pixels);
    stbi_image_free(Delays);
  }
}

BENCHMARK(EncodeLargeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeLargeOursRaster)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeLargeGiflib)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeAnimationOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeAnimationOursRaster)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeAnimationGiflib)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeGiflib, frames_kept, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeGiflib, one_buffer, false)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeOursIndices)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeGiflibIndices)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeStb)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- the LZW loop on files

// A file's frames as the reader keeps them (each raster's code stream), and
// one buffer that every frame's rows are decoded into.
struct TFileRasters {
  Bytes Data;
  TGIFImage Picture;
  std::vector<TRasterLayout> Layouts;
  std::vector<std::uint8_t> Rows;
  std::int64_t Pixels = 0;
};

std::unique_ptr<TFileRasters> RastersOf(const std::string& Path) {
  auto Result = std::make_unique<TFileRasters>();
  std::ifstream In(Path, std::ios::binary);
  Result->Data.assign(std::istreambuf_iterator<char>(In), {});
  if (Result->Data.empty()) throw std::runtime_error("cannot read " + Path);
  TMemoryStream Stream;
  Stream.WriteBuffer(Result->Data.data(), static_cast<std::int64_t>(Result->Data.size()));
  Stream.SetPosition(0);
  Result->Picture.LoadGIFStream(static_cast<std::int32_t>(Result->Data.size()), Stream, false);
  std::size_t Largest = 0;
  for (int I = 0; I < Result->Picture.FrameCount(); ++I) {
    const TGIFFrame& Frame = *Result->Picture.FrameAt(I);
    const TGIFItem& Item = *Frame.SharedItem();
    const TRasterLayout Layout{Item.Dimensions.X, Item.Dimensions.Y, 8, Frame.RowsInterlaced(),
                               Item.ColorDepth};
    Result->Layouts.push_back(Layout);
    Result->Pixels += std::int64_t{Layout.Width} * Layout.Height;
    Largest = std::max(Largest,
                       static_cast<std::size_t>(BytesPerScanline(Layout.Width, 8) * Layout.Height));
  }
  Result->Rows.assign(Largest, 0);
  return Result;
}

// Frame I of the file decoded by ours into Rows.
void DecodeFrame(TFileRasters& File, int I, std::uint8_t* Rows) {
  TMemoryStream& Code = *File.Picture.FrameAt(I)->SharedItem()->CodeStream;
  Code.SetPosition(0);
  const TRasterLayout& Layout = File.Layouts[static_cast<std::size_t>(I)];
  DecodeRaster(Code, Layout,
               {Rows, static_cast<std::size_t>(BytesPerScanline(Layout.Width, 8) * Layout.Height)},
               nullptr, true);
}

// DecodeRaster over every raster of the file, into the one buffer.
void LoopOurs(benchmark::State& State, TFileRasters* File) {
  for (auto _ : State) {
    for (int I = 0; I < File->Picture.FrameCount(); ++I)
      DecodeFrame(*File, I, File->Rows.data());
    benchmark::DoNotOptimize(File->Rows.data());
  }
  State.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(File->Pixels) / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// giflib reading the file and decoding each frame's rows with DGifGetLine, the
// whole frame at once (interlaced frames pass by pass), into one buffer.
void LoopGiflib(benchmark::State& State, TFileRasters* File) {
  std::vector<GifByteType> Rows(File->Rows.size() + 1);
  for (auto _ : State) {
    TReader Reader{&File->Data};
    int Error = 0;
    GifFileType* Gif = DGifOpen(&Reader, ReadFromVector, &Error);
    if (!Gif) throw std::runtime_error("giflib failed");
    GifRecordType Record;
    do {
      if (DGifGetRecordType(Gif, &Record) != GIF_OK) throw std::runtime_error("giflib failed");
      if (Record == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(Gif) != GIF_OK) throw std::runtime_error("giflib failed");
        const int Width = Gif->Image.Width, Height = Gif->Image.Height;
        if (!Gif->Image.Interlace) {
          Check(DGifGetLine(Gif, Rows.data(), Width * Height));
        } else {
          static constexpr int Start[4] = {0, 4, 2, 1}, Step[4] = {8, 8, 4, 2};
          for (int Pass = 0; Pass < 4; ++Pass)
            for (int Y = Start[Pass]; Y < Height; Y += Step[Pass])
              Check(DGifGetLine(Gif, Rows.data() + Y * Width, Width));
        }
      } else if (Record == EXTENSION_RECORD_TYPE) {
        int Code = 0;
        GifByteType* Block = nullptr;
        Check(DGifGetExtension(Gif, &Code, &Block));
        while (Block)
          Check(DGifGetExtensionNext(Gif, &Block));
      }
    } while (Record != TERMINATE_RECORD_TYPE);
    DGifCloseFile(Gif, &Error);
    benchmark::DoNotOptimize(Rows.data());
  }
  State.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(File->Pixels) / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// Whether every frame decodes by ours to the indices that DGifSlurp gives.
bool SameIndicesAsGiflib(TFileRasters& File) {
  TReader Reader{&File.Data};
  int Error = 0;
  GifFileType* Gif = DGifOpen(&Reader, ReadFromVector, &Error);
  if (!Gif || DGifSlurp(Gif) != GIF_OK || Gif->ImageCount != File.Picture.FrameCount())
    return false;
  bool Same = true;
  for (int I = 0; I < Gif->ImageCount && Same; ++I) {
    std::fill(File.Rows.begin(), File.Rows.end(), 0);
    DecodeFrame(File, I, File.Rows.data());
    const SavedImage& Image = Gif->SavedImages[I];
    const int Width = Image.ImageDesc.Width, Height = Image.ImageDesc.Height;
    const std::int64_t Stride = BytesPerScanline(Width, 8);
    for (int Y = 0; Y < Height && Same; ++Y)
      Same = std::memcmp(File.Rows.data() + (Height - 1 - Y) * Stride,
                         Image.RasterBits + std::int64_t{Y} * Width,
                         static_cast<std::size_t>(Width)) == 0;
  }
  DGifCloseFile(Gif, &Error);
  return Same;
}

} // namespace

// The fixed benchmarks, then for each GIF file named after the benchmark
// flags the LZW loop of ours and of giflib (interleave them with
// --benchmark_enable_random_interleaving=true).
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::unique_ptr<TFileRasters>> Files;
  for (int I = 1; I < argc; ++I) {
    Files.push_back(RastersOf(argv[I]));
    if (!SameIndicesAsGiflib(*Files.back())) {
      std::fprintf(stderr, "%s: indices differ from giflib's\n", argv[I]);
      return 1;
    }
    const std::string Name = "Lzw/" + std::filesystem::path(argv[I]).filename().string();
    benchmark::RegisterBenchmark((Name + "/ours").c_str(), LoopOurs, Files.back().get())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((Name + "/giflib").c_str(), LoopGiflib, Files.back().get())
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
