// Each reduction method on a 1024 x 1024 photograph-like picture, beside
// libimagequant, with the peak signal-to-noise ratio of every result.
#include "platform/graphics/bitmap_file_internal.h"
#include "reduce/RxGraph.h"
#include "support/Photo.h"

#include <benchmark/benchmark.h>
#include <libimagequant.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace rx;
using namespace rx::test;

namespace {

// A multiple of four, so the rows of an 8-bit bitmap, which the format pads to four bytes, need no
// padding here.
constexpr int Side = 1024;

// Made on the first call and then shared, so every method is measured on the same picture.
const TPicture24& Photo() {
  static const TPicture24 Picture = SyntheticPhoto(Side, Side);
  return Picture;
}

// Builds the bitmap by writing a bitmap file into memory and loading it back.
std::unique_ptr<TBitmap> PhotoBitmap() {
  BitmapFileImage Image;
  Image.Header = Photo().Header();
  Image.Rows.assign(Photo().Rows(), Photo().Rows() + Photo().SizeBytes());
  TMemoryStream File;
  WriteBitmapFile(File, Image);
  // Writing leaves the position at the end; loading has to start from the beginning.
  File.SetPosition(0);
  auto Bitmap = std::make_unique<TBitmap>();
  Bitmap->LoadFromStream(File);
  return Bitmap;
}

// The whole reduction as the GIF writer asks for it: pixels fetched from the
// bitmap, reduced, and handed back as an 8-bit bitmap file image.
void ReduceBitmapBench(benchmark::State& State, ReductionMethod Method) {
  // Made before the loop, so its cost stays out of the timing.
  const auto Bitmap = PhotoBitmap();
  std::unique_ptr<TMemoryStream> Result;
  for (auto _ : State) {
    Result = ReduceBitmap(*Bitmap, TPixelFormat::pf8bit, Method);
    benchmark::DoNotOptimize(Result->Memory());
  }
  // The offsets follow the bitmap file layout: 14 + 40 bytes of headers put the palette at 54, and
  // 256 entries of 4 bytes put the pixels at 1078. They hold only for a full 256-entry palette.
  State.counters["PSNR_dB"] = PeakSignalToNoise(
      Photo(), Result->Memory() + 1078, reinterpret_cast<const RGBQUAD*>(Result->Memory() + 54));
}

// libimagequant from RGBA pixels to a 256-colour palette and remapped indices.
void LibImageQuantBench(benchmark::State& State, float Dithering) {
  std::vector<std::uint8_t> Rgba(static_cast<std::size_t>(Side) * Side * 4);
  for (int Y = 0; Y < Side; ++Y)
    for (int X = 0; X < Side; ++X) {
      const TRgb C = Photo().Get(X, Y);
      std::uint8_t* P = &Rgba[(static_cast<std::size_t>(Y) * Side + X) * 4];
      P[0] = C.R, P[1] = C.G, P[2] = C.B, P[3] = 255;
    }
  std::vector<std::uint8_t> Indices(static_cast<std::size_t>(Side) * Side);
  // Zeroed, because the library may return fewer than 256 colours.
  RGBQUAD Table[256] = {};
  for (auto _ : State) {
    // The library's objects are made and destroyed on every pass, so the time covers the whole
    // job, as it does for ReduceBitmapBench.
    liq_attr* Attr = liq_attr_create();
    liq_image* Image = liq_image_create_rgba(Attr, Rgba.data(), Side, Side, 0);
    liq_result* Result = nullptr;
    if (!Image || liq_image_quantize(Image, Attr, &Result) != LIQ_OK)
      throw std::runtime_error("libimagequant failed");
    liq_set_dithering_level(Result, Dithering);
    liq_write_remapped_image(Result, Image, Indices.data(), Indices.size());
    // Read after remapping, since the library may still refine the palette there. It belongs to
    // Result, so the entries are copied out before that is destroyed.
    const liq_palette* Palette = liq_get_palette(Result);
    // RGBQUAD stores blue first, hence the swapped order.
    for (unsigned i = 0; i < Palette->count; ++i)
      Table[i] = {Palette->entries[i].b, Palette->entries[i].g, Palette->entries[i].r, 0};
    benchmark::DoNotOptimize(Indices.data());
    liq_result_destroy(Result);
    liq_image_destroy(Image);
    liq_attr_destroy(Attr);
  }
  // Our PSNR reads bottom-up rows; libimagequant writes them top-down.
  std::vector<std::uint8_t> BottomUp(Indices.size());
  // Row 0 goes to row 1023, and so on.
  for (int Y = 0; Y < Side; ++Y)
    std::copy_n(&Indices[static_cast<std::size_t>(Y) * Side], Side,
                &BottomUp[static_cast<std::size_t>(Side - 1 - Y) * Side]);
  State.counters["PSNR_dB"] = PeakSignalToNoise(Photo(), BottomUp.data(), Table);
}

// The second argument is the name in the report, the third the value passed to the function.
BENCHMARK_CAPTURE(ReduceBitmapBench, rmPopular, rmPopular)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReduceBitmapBench, rmMedianCut, rmMedianCut)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReduceBitmapBench, rmLevels784, rmLevels784)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReduceBitmapBench, rmLevels666, rmLevels666)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReduceBitmapBench, rmChannelDiagonal, rmChannelDiagonal)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReduceBitmapBench, rmGrey, rmGrey)->Unit(benchmark::kMillisecond);
// Dithering runs from 0 (none) to 1 (full). It spreads error over neighbouring pixels, which
// usually lowers the PSNR even where the picture looks better.
BENCHMARK_CAPTURE(LibImageQuantBench, dithered, 1.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibImageQuantBench, undithered, 0.0f)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
