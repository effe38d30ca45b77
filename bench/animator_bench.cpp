// One tick of the animation control (advance, compose, paint) on a 512 x 512
// animation of 60 frames, 59 of them transparent patches with tables of their
// own, shown by a control on a form of the headless backend. Ticks are timed
// as playback meets them: the steps, the rebuilds (after a restore-to-previous
// frame and at the wrap), and the longest rebuild, of the last frame from the
// first. And ticks of a picture of 65,536 frames of 1 x 1.
#include "display/GIFCtrl.h"
#include "gif/lzw_encoder_internal.h"
#include "platform/headless/Headless.h"
#include "support/GifBuilder.h"
#include "tools/animation_scene.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace rx;

namespace {

// The frame's indices as a GIF raster, through the codec's own encoder.
test::Bytes EncodeFrame(const scene::SceneFrame& Frame) {
  BITMAPINFOHEADER Header;
  Header.biWidth = Frame.Width;
  Header.biHeight = Frame.Height;
  Header.biBitCount = 8;
  const auto Stride = static_cast<std::size_t>((Frame.Width + 3) & ~3);
  std::vector<std::uint8_t> Rows(Stride * static_cast<std::size_t>(Frame.Height));
  for (int Y = 0; Y < Frame.Height; ++Y)
    std::copy_n(&Frame.Indices[static_cast<std::size_t>(Y * Frame.Width)], Frame.Width,
                &Rows[(static_cast<std::size_t>(Frame.Height - 1 - Y)) * Stride]);
  TMemoryStream Out;
  EncodeRaster(Out, Header, Rows.data(), nullptr);
  return test::Bytes(Out.Memory(), Out.Memory() + Out.Size());
}

test::GifBuilder& Table(test::GifBuilder& Gif, const std::array<scene::Rgb, 256>& Colors) {
  for (const scene::Rgb& C : Colors)
    Gif.Byte(C.R).Byte(C.G).Byte(C.B);
  return Gif;
}

// The scene as a GIF89a stream: frame 0 with the global table, the others with
// local tables, index 0 see-through, a delay of 4 hundredths each.
test::GifBuilder SceneGif() {
  const std::vector<scene::SceneFrame> Frames = scene::RenderAnimation();
  test::GifBuilder Gif;
  Gif.Word(scene::ScreenSize).Word(scene::ScreenSize).Byte(0xF7).Byte(0).Byte(0);
  Table(Gif, Frames[0].Table).Loop(0);
  for (std::size_t I = 0; I < Frames.size(); ++I) {
    const scene::SceneFrame& F = Frames[I];
    Gif.GraphicControl((F.Disposal << 2) | (I > 0 ? 1 : 0), 4, 0);
    Gif.Byte(0x2C).Word(F.Left).Word(F.Top).Word(F.Width).Word(F.Height);
    Gif.Byte(I > 0 ? 0x87 : 0x00);
    if (I > 0) Table(Gif, F.Table);
    Gif.Raw(EncodeFrame(F));
  }
  return Gif.Trailer();
}

struct TScene {
  ComponentPtr<TForm> Form;
  ComponentPtr<TRxGIFAnimator> Control;
};

TScene& Scene() {
  static TScene* Shared = [] {
    THeadlessBackend::Install();
    auto* S = new TScene;
    S->Form.reset(new TForm(nullptr));
    S->Form->SetClientWidth(scene::ScreenSize);
    S->Form->SetClientHeight(scene::ScreenSize);
    S->Form->Show();
    S->Control.reset(new TRxGIFAnimator(nullptr));
    S->Control->SetParent(S->Form.get());
    TMemoryStream Stream;
    SceneGif().WriteTo(Stream);
    S->Control->Image()->LoadFromStream(Stream);
    Application->ProcessMessages();
    // One round decodes every frame; decoding is not what is measured here.
    for (int I = 0; I < scene::FrameCount; ++I)
      S->Control->TimerTick(nullptr);
    if (S->Control->FrameIndex() != 0) throw std::logic_error("the scene did not play round");
    return S;
  }();
  return *Shared;
}

// Whether the tick to frame N rebuilds the composition rather than stepping.
bool Rebuilds(int N) {
  return N == 0 || scene::DisposalOf(N - 1) == 3;
}

// Plays on, timing only the ticks of one kind.
void PlaybackTicks(benchmark::State& State, bool TimeRebuilds) {
  TRxGIFAnimator& Control = *Scene().Control;
  for (auto _ : State) {
    const auto Next = [&] { return (Control.FrameIndex() + 1) % scene::FrameCount; };
    if (Rebuilds(Next()) != TimeRebuilds) {
      State.PauseTiming();
      while (Rebuilds(Next()) != TimeRebuilds)
        Control.TimerTick(nullptr);
      State.ResumeTiming();
    }
    Control.TimerTick(nullptr);
  }
}

void TickStep(benchmark::State& State) {
  PlaybackTicks(State, false);
}

void TickRebuild(benchmark::State& State) {
  PlaybackTicks(State, true);
}

// The tick to the last frame with nothing to extend: every frame is drawn.
void TickRebuildLast(benchmark::State& State) {
  TRxGIFAnimator& Control = *Scene().Control;
  for (auto _ : State) {
    State.PauseTiming();
    Control.SetFrameIndex(scene::FrameCount - 2);
    TColor TC = clNone;
    Control.ComposeFrame(0, TC);
    State.ResumeTiming();
    Control.TimerTick(nullptr);
  }
}

// A tick of a picture of many 1 x 1 frames: what a tick costs must not grow
// with the number of frames. The first round decodes every frame.
void TickManyFrames(benchmark::State& State) {
  const int Frames = static_cast<int>(State.range(0));
  static std::map<int, std::unique_ptr<TRxGIFAnimator>> Controls;
  std::unique_ptr<TRxGIFAnimator>& Control = Controls[Frames];
  if (!Control) {
    Control = std::make_unique<TRxGIFAnimator>(nullptr);
    Control->SetParent(Scene().Form.get());
    test::GifBuilder Gif;
    Gif.Screen(1, 1, {{0, 0, 0}, {255, 255, 255}});
    for (int I = 0; I < Frames; ++I)
      Gif.GraphicControl(1 << 2, 4, 0).Frame(1, 1, 2, {I & 1});
    TMemoryStream Stream;
    Gif.Trailer().WriteTo(Stream);
    Control->Image()->LoadFromStream(Stream);
    for (int I = 0; I < Frames; ++I)
      Control->TimerTick(nullptr);
  }
  for (auto _ : State)
    Control->TimerTick(nullptr);
}

BENCHMARK(TickStep)->Unit(benchmark::kMillisecond);
BENCHMARK(TickManyFrames)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(TickRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(TickRebuildLast)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
