// Frames decoded into plain memory, and composed into an RGBA canvas.
#include "gifcore/core_internal.h"
#include "gifcore/lzw_decoder_internal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rx {

using namespace gif;

namespace {

static_assert(std::endian::native == std::endian::little, "pixels are stored as words");

int Width(const TRect& R) {
  return R.Right - R.Left;
}
int Height(const TRect& R) {
  return R.Bottom - R.Top;
}

constexpr std::uint32_t Rgba(std::uint8_t Red, std::uint8_t Green, std::uint8_t Blue) {
  return Red | Green << 8 | Blue << 16 | std::uint32_t{0xFF} << 24;
}

// Writes one row of indices as pixels.
void ExpandRow(const std::uint8_t* Indices, int Count, const std::uint32_t (&Palette)[256],
               std::uint8_t* Out) {
  for (int X = 0; X < Count; ++X)
    std::memcpy(Out + 4 * X, &Palette[Indices[X]], 4);
}

// Eight pixels of a run that mixes see-through and opaque indices: the opaque
// ones written, the see-through ones keeping what is there. Without a branch
// per pixel, since the two alternate unpredictably in such runs. The palette
// tells them apart: the see-through entry is 0, every other one opaque, so
// the top bit of a pixel's alpha says which to keep.
inline void ChooseEight(const std::uint8_t* Indices, const std::uint32_t (&Palette)[256],
                        std::uint8_t* Out) {
#if defined(__SSE2__)
  for (int Half = 0; Half < 2; ++Half) {
    const std::uint8_t* I = Indices + 4 * Half;
    const __m128i New =
        _mm_setr_epi32(static_cast<int>(Palette[I[0]]), static_cast<int>(Palette[I[1]]),
                       static_cast<int>(Palette[I[2]]), static_cast<int>(Palette[I[3]]));
    auto* At = reinterpret_cast<__m128i*>(Out + 16 * Half);
    const __m128i Opaque = _mm_srai_epi32(New, 31);
    _mm_storeu_si128(At, _mm_or_si128(New, _mm_andnot_si128(Opaque, _mm_loadu_si128(At))));
  }
#else
  for (int X = 0; X < 8; ++X) {
    const std::uint32_t New = Palette[Indices[X]];
    std::uint32_t Old;
    std::memcpy(&Old, Out + 4 * X, 4);
    const std::uint32_t Keep = (New >> 31) - 1; // all ones where see-through
    const std::uint32_t Pixel = New | (Old & Keep);
    std::memcpy(Out + 4 * X, &Pixel, 4);
  }
#endif
}

// Writes one row of indices as pixels but for the see-through ones, which keep
// what is there; Palette has 0 for the see-through index and is opaque
// elsewhere. Eight indices are looked at in one word: a run of see-through
// pixels (the usual stored form of what did not change) is passed over, and a
// run without any is written without a test; only mixed runs choose per pixel.
void ExpandKeyedRow(const std::uint8_t* Indices, int Count, const std::uint32_t (&Palette)[256],
                    std::uint8_t Transparent, std::uint8_t* Out) {
  constexpr std::uint64_t Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull;
  const std::uint64_t Repeated = Ones * Transparent;
  int X = 0;
  for (; X + 8 <= Count; X += 8) {
    std::uint64_t Word;
    std::memcpy(&Word, Indices + X, 8);
    const std::uint64_t Differs = Word ^ Repeated;
    if (Differs == 0) continue;
    // A zero byte in Differs is a see-through index.
    if (((Differs - Ones) & ~Differs & Highs) == 0) {
      for (int I = 0; I < 8; ++I)
        std::memcpy(Out + 4 * (X + I), &Palette[Indices[X + I]], 4);
    } else {
      ChooseEight(Indices + X, Palette, Out + 4 * X);
    }
  }
  for (; X < Count; ++X)
    if (Indices[X] != Transparent) std::memcpy(Out + 4 * X, &Palette[Indices[X]], 4);
}

} // namespace

// ---------------------------------------------------------------- decoding

RXGIF_DECODE_PATH void FramePalette(const TGIFFrameData& Frame, std::uint32_t (&Palette)[256]) {
  const TRGBTable& Table = Frame.Table();
  const int Count = std::clamp(Table.TripleCount, 0, 256);
  for (int I = 0; I < Count; ++I) {
    const TRGBTriple& T = Table.Triples[I];
    Palette[I] = Rgba(T.Red, T.Green, T.Blue);
  }
  // Indices beyond a table show grey, as in the frame bitmaps.
  std::fill(Palette + Count, Palette + 256, Rgba(0x80, 0x80, 0x80));
  if (Frame.TransparentIndex >= 0 && Frame.TransparentIndex < 256)
    Palette[Frame.TransparentIndex] = 0;
}

namespace {

TRasterLayout TopDownLayout(const TGIFFrameData& Frame) {
  return {Frame.Width, Frame.Height, 8, Frame.Interlaced, Frame.ColorDepth, true};
}

} // namespace

std::size_t TGIFFrameDecoder::WorkingSize(const TGIFFrameData& Frame) {
  return static_cast<std::size_t>(std::max(Frame.Width, 0)) *
             static_cast<std::size_t>(std::max(Frame.Height, 0)) +
         RasterWorkingRoom(TopDownLayout(Frame));
}

RXGIF_DECODE_PATH TGIFDecodeResult TGIFFrameDecoder::DecodeWithin(const TGIFFrameData& Frame,
                                                                  std::span<std::uint8_t> Memory) {
  if (Frame.ColorDepth < 1 || Frame.ColorDepth > 8) RaiseGifErrorId(SWrongColorCount);
  if (!FOptions.FrameFits(Frame.Width, Frame.Height)) RaiseFrameTooLarge();
  const TDecodeResult Decoded =
      DecodeRaster(Frame.Raster, TopDownLayout(Frame), Memory, nullptr, FOptions.IsLenient());
  return {Decoded.Damaged, Decoded.Placed};
}

RXGIF_DECODE_PATH const std::uint8_t* TGIFFrameDecoder::DecodeInPlace(const TGIFFrameData& Frame,
                                                                      TGIFDecodeResult& Result) {
  // Checked before the memory is sized for the frame.
  if (Frame.ColorDepth < 1 || Frame.ColorDepth > 8) RaiseGifErrorId(SWrongColorCount);
  if (!FOptions.FrameFits(Frame.Width, Frame.Height)) RaiseFrameTooLarge();
  // The memory stays for the next frame, so that its pages are not mapped afresh.
  const std::size_t Need = WorkingSize(Frame);
  if (FScratch.size() < Need) FScratch.resize(Need);
  Result = DecodeWithin(Frame, {FScratch.data(), Need});
  return FScratch.data();
}

TGIFDecodeResult TGIFFrameDecoder::DecodeIndices(const TGIFFrameData& Frame, std::uint8_t* Out,
                                                 std::ptrdiff_t Stride) {
  TGIFDecodeResult Result;
  const std::uint8_t* Indices = DecodeInPlace(Frame, Result);
  const auto Width = static_cast<std::size_t>(Frame.Width);
  for (int Y = 0; Y < Frame.Height && Width > 0; ++Y)
    std::memcpy(Out + Y * Stride, Indices + Y * Width, Width);
  return Result;
}

TGIFDecodeResult TGIFFrameDecoder::DecodeRGBA(const TGIFFrameData& Frame, std::uint8_t* Out,
                                              std::ptrdiff_t Stride) {
  TGIFDecodeResult Result;
  const std::uint8_t* Indices = DecodeInPlace(Frame, Result);
  std::uint32_t Palette[256];
  FramePalette(Frame, Palette);
  for (int Y = 0; Y < Frame.Height; ++Y)
    ExpandRow(Indices + static_cast<std::ptrdiff_t>(Y) * Frame.Width, Frame.Width, Palette,
              Out + Y * Stride);
  return Result;
}

// ---------------------------------------------------------------- composition

namespace {

// Disposal methods as the composition treats them.
constexpr int DisposeNone = 0, DisposeLeave = 1, DisposeBackground = 2, DisposePrevious = 3;

} // namespace

RXGIF_DECODE_PATH TRGBAComposer::TRGBAComposer(const TGIFFile& File)
    : FFile(File), FDecoder(File.Options) {
  Reset();
}

RXGIF_DECODE_PATH std::vector<int> RebuildStarts(const std::vector<TFrameCover>& Frames) {
  std::vector<int> Starts(Frames.size(), 0);
  // The last frame before N that hides everything before it from the frames after it.
  int Barrier = 0;
  for (std::size_t N = 0; N < Frames.size(); ++N) {
    const TFrameCover& F = Frames[N];
    Starts[N] = F.CoversScreen && F.Opaque ? static_cast<int>(N) : Barrier;
    if (F.CoversScreen &&
        ((F.Opaque && F.Disposal <= DisposeLeave) || F.Disposal == DisposeBackground))
      Barrier = static_cast<int>(N);
  }
  return Starts;
}

RXGIF_DECODE_PATH void TRGBAComposer::Reset() {
  FIndex = -1;
  FCanvas = nullptr;
  FUnderIndex = -1;
  FUnderArea = {};
  FPaletteKey = -3;
  std::vector<TFrameCover> Covers;
  Covers.reserve(FFile.Frames.size());
  for (const TGIFFrameData& F : FFile.Frames)
    Covers.push_back({F.Left == 0 && F.Top == 0 && F.Width == FFile.Screen.Width &&
                          F.Height == FFile.Screen.Height,
                      F.Opaque(), F.Disposal});
  FStarts = RebuildStarts(Covers);
}

TRect TRGBAComposer::OnScreen(int I) const {
  const TGIFFrameData& F = FFile.Frames[static_cast<std::size_t>(I)];
  TRect Area;
  IntersectRect(Area, Bounds(F.Left, F.Top, F.Width, F.Height),
                Rect(0, 0, FFile.Screen.Width, FFile.Screen.Height));
  return Area;
}

void TRGBAComposer::Clear(const TRect& Area, std::uint8_t* Canvas, std::ptrdiff_t Stride) {
  if (IsRectEmpty(Area)) return;
  for (int Y = Area.Top; Y < Area.Bottom; ++Y)
    std::memset(Canvas + Y * Stride + 4 * Area.Left, 0, 4 * static_cast<std::size_t>(Width(Area)));
}

RXGIF_DECODE_PATH void TRGBAComposer::Draw(int I, std::uint8_t* Canvas, std::ptrdiff_t Stride) {
  const TGIFFrameData& F = FFile.Frames[static_cast<std::size_t>(I)];
  // Frames of the global table with the same see-through entry share a palette.
  const auto UsePalette = [&] {
    const int Key = F.HasLocalTable ? -2 : F.TransparentIndex;
    if (F.HasLocalTable || Key != FPaletteKey) FramePalette(F, FPalette);
    FPaletteKey = Key;
  };
  if (DrawsInCanvas(F, Stride)) {
    UsePalette();
    DrawInCanvas(F, Canvas, Stride);
    return;
  }
  TGIFDecodeResult Result;
  const std::uint8_t* Indices = FDecoder.DecodeInPlace(F, Result);
  const TRect Area = OnScreen(I);
  if (IsRectEmpty(Area)) return;
  UsePalette();
  const int Count = Width(Area);
  for (int Y = Area.Top; Y < Area.Bottom; ++Y) {
    const std::uint8_t* Row = Indices + static_cast<std::ptrdiff_t>(Y - F.Top) * F.Width;
    std::uint8_t* Out = Canvas + Y * Stride + 4 * Area.Left;
    if (F.Opaque())
      ExpandRow(Row, Count, FPalette, Out);
    else
      ExpandKeyedRow(Row, Count, FPalette, static_cast<std::uint8_t>(F.TransparentIndex), Out);
  }
}

// An opaque frame of whole rows of the screen, in a canvas without gaps
// between rows, replaces every byte of its rows: its indices can be decoded
// there, at the end of that memory, and expanded forwards, so that a large
// frame needs no memory of its own.
RXGIF_DECODE_PATH bool TRGBAComposer::DrawsInCanvas(const TGIFFrameData& Frame,
                                                    std::ptrdiff_t Stride) const {
  const int ScreenWidth = FFile.Screen.Width;
  if (!Frame.Opaque() || Frame.Left != 0 || Frame.Width != ScreenWidth ||
      Stride != 4 * static_cast<std::ptrdiff_t>(ScreenWidth) ||
      Frame.Top + Frame.Height > FFile.Screen.Height)
    return false;
  const std::size_t Bytes = 4 * static_cast<std::size_t>(Frame.Width) * Frame.Height;
  // Smaller frames decode in the decoder's memory, which they hardly grow.
  return Bytes >= 2 * TGIFFrameDecoder::WorkingSize(Frame);
}

RXGIF_DECODE_PATH void TRGBAComposer::DrawInCanvas(const TGIFFrameData& Frame, std::uint8_t* Canvas,
                                                   std::ptrdiff_t Stride) {
  const auto W = static_cast<std::size_t>(Frame.Width);
  const auto H = static_cast<std::size_t>(Frame.Height);
  std::uint8_t* const Region = Canvas + Frame.Top * Stride;
  const std::size_t Need = TGIFFrameDecoder::WorkingSize(Frame);
  const std::size_t Offset = 4 * W * H - Need;
  try {
    FDecoder.DecodeWithin(Frame, {Region + Offset, Need});
  } catch (...) {
    // Never indices where pixels belong: the frame's rows become see-through.
    std::memset(Region, 0, 4 * W * H);
    throw;
  }
  const std::uint8_t* const Indices = Region + Offset;
  // Row Y's indices lie at Offset + W x Y, and the rows before it have
  // written 4 W x Y bytes by then: the rows from Kept on would be overwritten
  // first, so they are set aside now; each row is taken aside before its own
  // pixels are written.
  const std::size_t Kept = std::min(H, Offset / (3 * W) + 1);
  FTail.assign(Indices + Kept * W, Indices + H * W);
  FRow.resize(W);
  for (std::size_t Y = 0; Y < H; ++Y) {
    const std::uint8_t* Row = FRow.data();
    if (Y < Kept)
      std::memcpy(FRow.data(), Indices + Y * W, W);
    else
      Row = FTail.data() + (Y - Kept) * W;
    ExpandRow(Row, static_cast<int>(W), FPalette, Region + 4 * W * Y);
  }
}

RXGIF_DECODE_PATH TRect TRGBAComposer::Compose(int N, std::uint8_t* Canvas, std::ptrdiff_t Stride) {
  const int Count = FFile.FrameCount();
  if (N < 0 || Count == 0) RaiseListIndexError(N);
  N = std::min(N, Count - 1);
  const TRect Screen = Rect(0, 0, FFile.Screen.Width, FFile.Screen.Height);
  const bool Kept = FIndex >= 0 && Canvas == FCanvas;
  if (Kept && FIndex == N) return {};
  const int Previous = FIndex;
  const bool Stepping =
      Kept && Previous == N - 1 &&
      !(FFile.Frames[static_cast<std::size_t>(Previous)].Disposal == DisposePrevious &&
        FUnderIndex != Previous);
  // The canvas holds no frame's image until this one is done.
  FIndex = -1;
  TRect Changed = Screen;
  if (Stepping) {
    const TGIFFrameData& Before = FFile.Frames[static_cast<std::size_t>(Previous)];
    Changed = OnScreen(N);
    if (Before.Disposal == DisposeBackground) {
      Clear(OnScreen(Previous), Canvas, Stride);
      Changed = UnionRect(Changed, OnScreen(Previous));
    }
    if (Before.Disposal == DisposePrevious && !IsRectEmpty(FUnderArea)) {
      const auto Bytes = 4 * static_cast<std::size_t>(Width(FUnderArea));
      for (int Y = FUnderArea.Top; Y < FUnderArea.Bottom; ++Y)
        std::memcpy(Canvas + Y * Stride + 4 * FUnderArea.Left,
                    FUnder.data() + static_cast<std::size_t>(Y - FUnderArea.Top) * Bytes, Bytes);
      Changed = UnionRect(Changed, FUnderArea);
    }
  } else {
    // An opaque starting frame over the whole screen paints every pixel,
    // unless it is cleared after showing, or is N and keeps what lies under it.
    const int S = FStarts[static_cast<std::size_t>(N)];
    const TGIFFrameData& Start = FFile.Frames[static_cast<std::size_t>(S)];
    const bool Hides = Start.Opaque() &&
                       Bounds(Start.Left, Start.Top, Start.Width, Start.Height) == Screen &&
                       (S < N ? Start.Disposal <= DisposeLeave : Start.Disposal != DisposePrevious);
    if (!Hides) Clear(Screen, Canvas, Stride);
    for (int I = S; I < N; ++I) {
      switch (FFile.Frames[static_cast<std::size_t>(I)].Disposal) {
      case DisposeNone:
      case DisposeLeave:
        Draw(I, Canvas, Stride);
        break;
      case DisposeBackground:
        // The starting frame's area is background already.
        if (I > S) Clear(OnScreen(I), Canvas, Stride);
        break;
      default:
        break; // restored to what was before: neither drawn nor cleared
      }
    }
  }
  // What the frame covers comes back when the next frame is stepped to.
  FUnderIndex = -1;
  if (FFile.Frames[static_cast<std::size_t>(N)].Disposal == DisposePrevious) {
    FUnderArea = OnScreen(N);
    if (IsRectEmpty(FUnderArea)) FUnderArea = {};
    const auto Bytes = 4 * static_cast<std::size_t>(Width(FUnderArea));
    FUnder.resize(Bytes * static_cast<std::size_t>(std::max(Height(FUnderArea), 0)));
    for (int Y = FUnderArea.Top; Y < FUnderArea.Bottom; ++Y)
      std::memcpy(FUnder.data() + static_cast<std::size_t>(Y - FUnderArea.Top) * Bytes,
                  Canvas + Y * Stride + 4 * FUnderArea.Left, Bytes);
    FUnderIndex = N;
  }
  Draw(N, Canvas, Stride);
  FIndex = N;
  FCanvas = Canvas;
  TRect Result;
  IntersectRect(Result, Changed, Screen);
  return Result;
}

} // namespace rx
