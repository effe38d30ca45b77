// gifmake: builds an animated GIF from PNG or BMP frames through the codec's
// own colour reduction and writer.
//
//   gifmake -o OUT.gif [--delay MS] [--loop N] [--method NAME] [--disposal N]
//           [--transparent #rrggbb] [--resize stretch|center] FRAME...
//
// Every frame is reduced to 256 colours with the chosen method. A frame that
// leaves part of the picture before it unchanged is stored as the rectangle
// that changed, with the unchanged pixels see-through when that gives the
// smaller file. Pixels that are see-through in a PNG or of the --transparent
// colour are see-through in the GIF; partly see-through ones are drawn in a
// share that matches their opacity.
//
// Errors print one line on the error output and end with status 1; the output
// is written to a temporary file beside it and renamed only when complete.
#include "gif/RxGIF.h"
#include "gifcore/GIFCore.h"
#include "platform/graphics/bitmap_file_internal.h"
#include "reduce/RxGraph.h"
#include "tools/AnimationStore.h"
#include "tools/PngReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace rx;
namespace fs = std::filesystem;

const char* const UsageText =
    "usage: gifmake -o OUT.gif [--delay MS] [--loop N] [--method METHOD]\n"
    "               [--dither none|ordered|diffusion] [--dither-strength PERCENT]\n"
    "               [--keep-within N] [--lossy N] [-O1|-O2|-O3] [--optimize]\n"
    "               [--disposal N] [--transparent #rrggbb] [--resize stretch|center]\n"
    "               [--] FRAME...\n"
    "  FRAME        PNG or BMP files, all of the first frame's size unless --resize is given\n"
    "  -o OUT.gif   the GIF to write; - writes it to standard output. A symbolic link is\n"
    "               written through; an existing output that is not a file is refused\n"
    "  --delay MS   time each frame is shown, in milliseconds (default 100); GIF keeps\n"
    "               hundredths, so it is rounded down to a multiple of 10\n"
    "  --loop N     times the animation repeats; 0 (the default) repeats it for ever\n"
    "  --method     how frames get their 256 colours:\n"
    "                 quality     (default) one palette for the animation, fitted to its\n"
    "                             colours as the eye sees them; exact for 256 colours or fewer\n"
    "                 popular     the 256 most frequent colours of each frame\n"
    "                 median-cut  a fast median cut of each frame on 4 bits per channel\n"
    "                 levels-666, levels-784\n"
    "                             fixed 216 or 224-colour palettes, the same for any\n"
    "                             picture: for material drawn in those levels\n"
    "                 diagonal    each pixel keeps one channel on a 64-step ramp, along\n"
    "                             diagonals: a special effect, not a faithful copy\n"
    "                 grey        256 greys, for black-and-white material\n"
    "  --dither     with quality: how colours between the palette's are made up.\n"
    "               diffusion (default) spreads each pixel's error to its neighbours,\n"
    "               for photos and film; ordered adds a fixed pattern, steadier but\n"
    "               larger; none takes the nearest colour, for flat art. Pixels that\n"
    "               match the palette closely are never dithered, pixels that do not\n"
    "               change keep their colour from frame to frame, and partly\n"
    "               see-through pixels are drawn in a share that matches their\n"
    "               opacity (diffused, by the pattern, or from half opacity)\n"
    "  --dither-strength PERCENT  how much of the error is spread (default 50)\n"
    "  --keep-within N  with a fitted palette, a pixel whose colour changed keeps its\n"
    "               colour from the frame before while that is at most N (red, green\n"
    "               and blue differences added) worse than the nearest: noise and slow\n"
    "               pans then cost nothing to store. 0 keeps only unchanged pixels\n"
    "               (default 6)\n"
    "  --lossy N    lets a pixel take a neighbouring palette colour at most N away\n"
    "               (red, green and blue differences added) where that continues the\n"
    "               compressor's current string: much smaller photos and film for a\n"
    "               little noise; 0 (the default) stores the colours chosen\n"
    "  -O LEVEL     how hard to look for a smaller file: 1 the quickest, 2 (the\n"
    "               default) tries more ways to store each frame, 3 more still,\n"
    "               taking longer. -O1, -O2 and -O3 say the same\n"
    "  --optimize   gifmake --optimize IN.gif -o OUT.gif stores an existing GIF again,\n"
    "               losslessly (the same frames, delays and looping) and as small as\n"
    "               gifmake stores frames; the input's own bytes when that is smaller\n"
    "  --disposal N what a viewer does with a frame before the next: 0 nothing said,\n"
    "               1 leave it, 2 restore the background, 3 restore the previous picture\n"
    "               (default: per frame, 2 where the next frame leaves see-through\n"
    "               what this one drew, otherwise 1)\n"
    "  --transparent pixels of this colour become see-through\n"
    "  --resize     how frames of another size fit the first frame: stretch, or center\n"
    "               (cropped where larger, see-through where smaller)\n";

// A failure of the input or the command line, reported as its message.
class EGifMake : public Exception {
public:
  using Exception::Exception;
};

enum class TResize { None, Stretch, Center };

// The fitted palette of the whole animation, or one of the codec's methods
// applied to each frame on its own.
enum class TMethod { Quality, PerFrame };

struct TOptions {
  std::string Output;
  std::uint16_t DelayMs = 100;
  std::uint16_t Loop = 0;
  TMethod Method = TMethod::Quality;
  ReductionMethod PerFrame = rmPopular; // with TMethod::PerFrame
  TDither Dither = TDither::Diffusion;
  int DitherStrength = 50;
  int KeepWithin = 6;
  bool Optimize = false;
  int Lossy = 0;
  int Effort = 2;
  std::optional<std::uint8_t> Disposal;
  TColor Key = clNone;
  TResize Resize = TResize::None;
  std::vector<std::string> Frames;
};

int ParseNumber(const std::string& Option, const std::string& Text, int Low, int High) {
  int Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size() || Value < Low || Value > High)
    throw EGifMake(Option + " wants a whole number from " + std::to_string(Low) + " to " +
                   std::to_string(High) + ", not \"" + Text + "\"");
  return Value;
}

std::optional<ReductionMethod> ParseMethod(const std::string& Name) {
  if (Name == "quality") return std::nullopt;
  static const std::pair<const char*, ReductionMethod> Methods[] = {
      {"popular", rmPopular},      {"median-cut", rmMedianCut},     {"levels-666", rmLevels666},
      {"levels-784", rmLevels784}, {"diagonal", rmChannelDiagonal}, {"grey", rmGrey}};
  for (const auto& [Text, Method] : Methods)
    if (Name == Text) return Method;
  throw EGifMake("unknown method \"" + Name +
                 "\" (quality, popular, median-cut, levels-666, levels-784, diagonal, grey)");
}

TColor ParseColor(const std::string& Text) {
  unsigned Value = 0;
  const char* First = Text.data() + 1;
  const char* Last = Text.data() + Text.size();
  if (Text.size() != 7 || Text[0] != '#' || std::from_chars(First, Last, Value, 16).ptr != Last)
    throw EGifMake("--transparent wants a colour as #rrggbb, not \"" + Text + "\"");
  return static_cast<TColor>(
      TripleToColor((Value >> 16) & 0xFF, (Value >> 8) & 0xFF, Value & 0xFF));
}

// Returns nothing when only the usage was asked for.
std::optional<TOptions> ParseArguments(int argc, char** argv) {
  TOptions Options;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "-h" || Arg == "--help") return std::nullopt;
    if (Arg == "--optimize") {
      Options.Optimize = true;
      continue;
    }
    if (Arg.size() == 3 && Arg.starts_with("-O")) {
      Options.Effort = ParseNumber("-O", Arg.substr(2), 1, 3);
      continue;
    }
    if (Arg == "--") {
      Options.Frames.insert(Options.Frames.end(), argv + I + 1, argv + argc);
      break;
    }
    if (Arg.size() > 1 && Arg[0] == '-') {
      if (I + 1 >= argc) throw EGifMake(Arg + " wants a value");
      const std::string Value = argv[++I];
      if (Arg == "-o")
        Options.Output = Value;
      else if (Arg == "--delay")
        Options.DelayMs = static_cast<std::uint16_t>(ParseNumber(Arg, Value, 0, 65535));
      else if (Arg == "--loop")
        Options.Loop = static_cast<std::uint16_t>(ParseNumber(Arg, Value, 0, 65535));
      else if (Arg == "--method") {
        const std::optional<ReductionMethod> PerFrame = ParseMethod(Value);
        Options.Method = PerFrame ? TMethod::PerFrame : TMethod::Quality;
        Options.PerFrame = PerFrame.value_or(rmPopular);
      } else if (Arg == "--dither" &&
                 (Value == "none" || Value == "ordered" || Value == "diffusion"))
        Options.Dither = Value == "none"      ? TDither::None
                         : Value == "ordered" ? TDither::Ordered
                                              : TDither::Diffusion;
      else if (Arg == "--dither")
        throw EGifMake("--dither wants none, ordered or diffusion, not \"" + Value + "\"");
      else if (Arg == "--lossy")
        Options.Lossy = ParseNumber(Arg, Value, 0, 765);
      else if (Arg == "-O")
        Options.Effort = ParseNumber(Arg, Value, 1, 3);
      else if (Arg == "--keep-within")
        Options.KeepWithin = ParseNumber(Arg, Value, 0, 255);
      else if (Arg == "--dither-strength")
        Options.DitherStrength = ParseNumber(Arg, Value, 0, 100);
      else if (Arg == "--disposal")
        Options.Disposal = static_cast<std::uint8_t>(ParseNumber(Arg, Value, 0, 3));
      else if (Arg == "--transparent")
        Options.Key = ParseColor(Value);
      else if (Arg == "--resize" && (Value == "stretch" || Value == "center"))
        Options.Resize = Value == "stretch" ? TResize::Stretch : TResize::Center;
      else if (Arg == "--resize")
        throw EGifMake("--resize wants stretch or center, not \"" + Value + "\"");
      else
        throw EGifMake("unknown option " + Arg);
    } else {
      Options.Frames.push_back(Arg);
    }
  }
  if (Options.Output.empty()) throw EGifMake("no output file (-o OUT.gif)");
  if (Options.Frames.empty()) throw EGifMake("no frames");
  return Options;
}

// ---------------------------------------------------------------- frames

std::string ReadWholeFile(const std::string& Path) {
  errno = 0;
  std::ifstream File(Path, std::ios::binary);
  const int Reason = fs::is_directory(Path) ? EISDIR : errno;
  if (!File || Reason == EISDIR)
    throw EFOpenError(Format(msg::FOpen, Path) +
                      (Reason != 0 ? std::string(": ") + std::strerror(Reason) : std::string()));
  std::string Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  if (File.bad()) throw EReadError(msg::StreamRead);
  return Bytes;
}

// A bitmap file goes through the platform, which takes any of its pixel
// formats to 24 bits.
tools::TRgbaPicture DecodeBmp(const std::string& Bytes) {
  TMemoryStream Stream;
  Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  Stream.SetPosition(0);
  TBitmap Bitmap;
  Bitmap.LoadFromStream(Stream);
  Bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  TMemoryStream Saved;
  Bitmap.SaveToStream(Saved);
  Saved.SetPosition(0);
  const BitmapFileImage Image = ReadBitmapFile(Saved);
  if (Image.Header.biBitCount != 24) throw EInvalidGraphic(msg::InvalidBitmap);

  tools::TRgbaPicture Picture;
  Picture.Width = Image.Header.biWidth;
  Picture.Height = Image.Header.biHeight;
  const std::size_t Stride = (static_cast<std::size_t>(Picture.Width) * 3 + 3) / 4 * 4;
  Picture.Pixels.reserve(static_cast<std::size_t>(Picture.Width) * Picture.Height * 4);
  for (int Y = Picture.Height - 1; Y >= 0; --Y) {
    const std::uint8_t* Row = Image.Rows.data() + Stride * static_cast<std::size_t>(Y);
    for (int X = 0; X < Picture.Width; ++X, Row += 3)
      Picture.Pixels.insert(Picture.Pixels.end(), {Row[2], Row[1], Row[0], 255});
  }
  return Picture;
}

tools::TRgbaPicture Stretched(const tools::TRgbaPicture& Source, int Width, int Height) {
  tools::TRgbaPicture Result{Width, Height, {}};
  Result.Pixels.resize(static_cast<std::size_t>(Width) * Height * 4);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const std::size_t SX = static_cast<std::size_t>(X) * Source.Width / Width;
      const std::size_t SY = static_cast<std::size_t>(Y) * Source.Height / Height;
      std::copy_n(&Source.Pixels[(SY * Source.Width + SX) * 4], 4,
                  &Result.Pixels[(static_cast<std::size_t>(Y) * Width + X) * 4]);
    }
  return Result;
}

// Centred on a see-through picture of the wanted size, cropped where larger.
tools::TRgbaPicture Centered(const tools::TRgbaPicture& Source, int Width, int Height) {
  tools::TRgbaPicture Result{Width, Height, {}};
  Result.Pixels.assign(static_cast<std::size_t>(Width) * Height * 4, 0);
  const int DX = (Width - Source.Width) / 2, DY = (Height - Source.Height) / 2;
  for (int Y = std::max(0, DY); Y < std::min(Height, DY + Source.Height); ++Y)
    for (int X = std::max(0, DX); X < std::min(Width, DX + Source.Width); ++X)
      std::copy_n(&Source.Pixels[(static_cast<std::size_t>(Y - DY) * Source.Width + (X - DX)) * 4],
                  4, &Result.Pixels[(static_cast<std::size_t>(Y) * Width + X) * 4]);
  return Result;
}

// A frame as it goes into the reduction: its colours (0x00bbggrr) and which
// pixels are see-through.
struct TFrame {
  int Width = 0;
  int Height = 0;
  std::vector<TColor> Colors;
  std::vector<bool> Clear;
  bool AnyClear = false;
};

// A GIF pixel is drawn or not. Partly see-through pixels (soft shadows,
// smooth edges) are drawn in a share that matches their opacity, so that a
// shadow keeps its weight over any background. With diffusion, each pixel's
// shortfall or excess of opacity goes to its partly see-through neighbours
// only: a thin soft area keeps its whole weight, a still one is drawn the
// same in every frame, and the dots spread more evenly than any fixed
// pattern lays them. Ordered dithering uses a fixed 4 x 4 pattern; without
// dithering, a pixel is drawn from half opacity.
std::vector<bool> DrawnPixels(const tools::TRgbaPicture& Picture, const TOptions& Options) {
  const std::size_t W = static_cast<std::size_t>(Picture.Width),
                    H = static_cast<std::size_t>(Picture.Height);
  const auto Opacity = [&](std::size_t X, std::size_t Y) {
    return Picture.Pixels[(Y * W + X) * 4 + 3];
  };
  const auto Partly = [&](std::size_t X, std::size_t Y) {
    const std::uint8_t A = Opacity(X, Y);
    return A > 0 && A < 255;
  };
  const TDither Dither = Options.Method == TMethod::Quality ? Options.Dither : TDither::None;
  std::vector<bool> Drawn(W * H);
  if (Dither != TDither::Diffusion) {
    static constexpr std::uint8_t Pattern[4][4] = {
        {8, 136, 40, 168}, {200, 72, 232, 104}, {56, 184, 24, 152}, {248, 120, 216, 88}};
    for (std::size_t Y = 0; Y < H; ++Y)
      for (std::size_t X = 0; X < W; ++X)
        Drawn[Y * W + X] =
            Opacity(X, Y) >= (Dither == TDither::Ordered ? Pattern[Y % 4][X % 4] : 128);
    return Drawn;
  }
  // Serpentine, with the usual weights (7 ahead; 3, 5, 1 on the next row)
  // shared among the neighbours that take part; Owed and OwedBelow hold
  // what this row and the next are owed, by column.
  std::vector<float> Owed(W, 0.f), OwedBelow(W, 0.f);
  for (std::size_t Y = 0; Y < H; ++Y) {
    std::swap(Owed, OwedBelow);
    std::fill(OwedBelow.begin(), OwedBelow.end(), 0.f);
    const bool Forward = Y % 2 == 0;
    for (std::size_t Step = 0; Step < W; ++Step) {
      const std::size_t X = Forward ? Step : W - 1 - Step;
      if (!Partly(X, Y)) {
        Drawn[Y * W + X] = Opacity(X, Y) == 255;
        continue;
      }
      const float Wanted = static_cast<float>(Opacity(X, Y)) + Owed[X];
      const bool Draw = Wanted >= 127.5f;
      Drawn[Y * W + X] = Draw;
      struct TShare {
        bool Takes;
        std::size_t X, Y;
        float Weight;
      };
      const bool Ahead = Forward ? X + 1 < W : X > 0, Behind = Forward ? X > 0 : X + 1 < W,
                 Below = Y + 1 < H;
      const std::size_t XAhead = Forward ? X + 1 : X - 1, XBehind = Forward ? X - 1 : X + 1;
      TShare Shares[4] = {{Ahead, XAhead, Y, 7.f},
                          {Behind && Below, XBehind, Y + 1, 3.f},
                          {Below, X, Y + 1, 5.f},
                          {Ahead && Below, XAhead, Y + 1, 1.f}};
      float Total = 0;
      for (TShare& Share : Shares) {
        Share.Takes = Share.Takes && Partly(Share.X, Share.Y);
        if (Share.Takes) Total += Share.Weight;
      }
      const float Error = Wanted - (Draw ? 255.f : 0.f);
      for (const TShare& Share : Shares)
        if (Share.Takes) (Share.Y == Y ? Owed : OwedBelow)[Share.X] += Error * Share.Weight / Total;
    }
  }
  return Drawn;
}

// Reads frame Index, fitted to the first frame's size when one is given.
TFrame LoadFrame(const TOptions& Options, int Index, int Width, int Height) {
  const std::string& Path = Options.Frames[static_cast<std::size_t>(Index)];
  tools::TRgbaPicture Picture;
  try {
    const std::string Bytes = ReadWholeFile(Path);
    if (tools::LooksLikePng(Bytes))
      Picture = tools::DecodePng(Bytes);
    else if (Bytes.starts_with("BM"))
      Picture = DecodeBmp(Bytes);
    else
      throw EInvalidGraphic("not a PNG or BMP file");
  } catch (const Exception& E) {
    throw EGifMake(Path + ": " + E.Message());
  }
  if (Picture.Width < 1 || Picture.Height < 1) throw EGifMake(Path + ": the picture is empty");
  if (Width > 0 && (Picture.Width != Width || Picture.Height != Height)) {
    if (Options.Resize == TResize::None)
      throw EGifMake(Path + ": " + std::to_string(Picture.Width) + "x" +
                     std::to_string(Picture.Height) + " is not the first frame's size " +
                     std::to_string(Width) + "x" + std::to_string(Height) +
                     " (--resize stretch or --resize center fits it)");
    Picture = Options.Resize == TResize::Stretch ? Stretched(Picture, Width, Height)
                                                 : Centered(Picture, Width, Height);
  }

  TFrame Frame;
  Frame.Width = Picture.Width;
  Frame.Height = Picture.Height;
  const std::size_t Count = static_cast<std::size_t>(Frame.Width) * Frame.Height;
  Frame.Colors.resize(Count);
  Frame.Clear.resize(Count);
  const std::vector<bool> Drawn = DrawnPixels(Picture, Options);
  for (std::size_t I = 0; I < Count; ++I) {
    const std::uint8_t* P = &Picture.Pixels[I * 4];
    Frame.Colors[I] = static_cast<TColor>(TripleToColor(P[0], P[1], P[2]));
    Frame.Clear[I] = !Drawn[I] || Frame.Colors[I] == Options.Key;
    Frame.AnyClear = Frame.AnyClear || Frame.Clear[I];
  }
  return Frame;
}

// ---------------------------------------------------------------- progress

// A bar on the error output for work that takes more than a moment; nothing
// when the error output is not a terminal.
class TProgressBar {
public:
  explicit TProgressBar(int Steps) : FSteps(Steps), FOn(isatty(STDERR_FILENO) == 1) {}
  ~TProgressBar() {
    if (FShown) std::cerr << "\r" << std::string(72, ' ') << "\r" << std::flush;
  }
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  void Show(double Done, int Frame) {
    if (!FOn) return;
    const auto Now = std::chrono::steady_clock::now();
    if (Now - FStart < std::chrono::milliseconds(500) ||
        Now - FLast < std::chrono::milliseconds(50))
      return;
    FLast = Now;
    FShown = true;
    const double Share = std::clamp(Done / FSteps, 0.0, 1.0);
    const int Filled = static_cast<int>(Share * 40);
    std::cerr << "\r[" << std::string(static_cast<std::size_t>(Filled), '#')
              << std::string(static_cast<std::size_t>(40 - Filled), '.') << "] "
              << static_cast<int>(Share * 100) << "% frame " << Frame + 1 << "/" << FSteps / 2
              << std::flush;
  }

private:
  const int FSteps;
  const bool FOn;
  bool FShown = false;
  const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point FLast{};
};

// ---------------------------------------------------------------- reduction

// Red, green, blue bytes of a frame; see-through pixels repeat the colour
// before them, so that they add no colour of their own.
std::vector<std::uint8_t> RgbOf(const TFrame& Frame) {
  std::vector<std::uint8_t> Rgb(Frame.Colors.size() * 3);
  TColor Last = Frame.Colors[0];
  for (std::size_t I = 0; I < Frame.Colors.size(); ++I) {
    if (!Frame.Clear[I]) Last = Frame.Colors[I];
    Rgb[I * 3] = static_cast<std::uint8_t>(Last);
    Rgb[I * 3 + 1] = static_cast<std::uint8_t>(Last >> 8);
    Rgb[I * 3 + 2] = static_cast<std::uint8_t>(Last >> 16);
  }
  return Rgb;
}

std::vector<std::uint8_t> ClearOf(const TFrame& Frame) {
  return {Frame.Clear.begin(), Frame.Clear.end()};
}

// The largest distance in Oklab between a colour and its palette entry that
// a person does not see.
constexpr double UnseenError = 0.02;

// Reduces Frames and stores them with Store's settings (its size, delays and
// loop filled in by the caller). With Exact, colours are never approximated:
// one table of the animation's colours when they fit, otherwise a table of
// each frame's own; a frame of more than 256 colours is an error.
std::vector<std::uint8_t> Store(const TOptions& Options, std::vector<TFrame> Frames,
                                tools::TStoreOptions Store, bool Exact,
                                const std::vector<int>& Delays = {},
                                std::vector<TRGBTriple> Given = {}) {
  const int Count = static_cast<int>(Frames.size());
  const int W = Frames[0].Width, H = Frames[0].Height;
  const std::size_t Pixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  TProgressBar Bar(Count * 2);
  Store.Width = W;
  Store.Height = H;
  Store.Lossless = Exact;
  Store.Progress = [&](int N) { Bar.Show(Count + N, N); };
  std::vector<tools::TStoreFrame> Stored(Frames.size());
  for (std::size_t N = 0; N < Delays.size() && N < Stored.size(); ++N)
    Stored[N].DelayMs = Delays[N];
  std::vector<std::vector<TRGBTriple>> Tables(Frames.size());
  std::vector<TRGBTriple> Shared;

  bool Shares = Options.Method == TMethod::Quality;
  if (Exact) {
    // The animation's colours must fit one table, see-through entry included.
    TColorCensus Census;
    bool AnyClear = false;
    for (const TFrame& Frame : Frames) {
      const std::vector<std::uint8_t> Rgb = RgbOf(Frame), Skip = ClearOf(Frame);
      Census.Add(Rgb.data(), Pixels, Skip.data());
      AnyClear = AnyClear || Frame.AnyClear;
    }
    Shares = Census.FitsIn(AnyClear ? 255 : 256);
    // A given table (the input's own, whose order its encoder chose) serves
    // when it holds every colour.
    const auto Holds = [&](const TRGBTriple& C) {
      return std::any_of(Given.begin(), Given.end(), [&](const TRGBTriple& T) {
        return T.Red == C.Red && T.Green == C.Green && T.Blue == C.Blue;
      });
    };
    const std::vector<TRGBTriple> Colors = Census.Palette(256);
    if (!Shares || !std::all_of(Colors.begin(), Colors.end(), Holds)) Given.clear();
    // Its order, not its size: the colours used, each once.
    std::vector<TRGBTriple> Used;
    const auto Same = [](const TRGBTriple& P, const TRGBTriple& Q) {
      return P.Red == Q.Red && P.Green == Q.Green && P.Blue == Q.Blue;
    };
    for (const TRGBTriple& T : Given)
      if (std::any_of(Colors.begin(), Colors.end(),
                      [&](const TRGBTriple& C) { return Same(C, T); }) &&
          std::none_of(Used.begin(), Used.end(), [&](const TRGBTriple& U) { return Same(U, T); }))
        Used.push_back(T);
    Given = std::move(Used);
    if (!Shares)
      for (std::size_t N = 0; N < Frames.size(); ++N) {
        TColorCensus Own;
        const std::vector<std::uint8_t> Rgb = RgbOf(Frames[N]), Skip = ClearOf(Frames[N]);
        Own.Add(Rgb.data(), Pixels, Skip.data());
        if (!Own.FitsIn(256))
          throw EGifMake("frame " + std::to_string(N + 1) + " shows more than 256 colours");
        Tables[N] = Own.Palette(256);
        if (Tables[N].empty()) Tables[N].push_back({});
        TNearestEntry Nearest(Tables[N]);
        Stored[N].Table = &Tables[N];
        Stored[N].Clear = Skip;
        Stored[N].Indices.resize(Pixels);
        MapToPalette(Nearest, W, H, Rgb.data(), Skip.data(), TDither::None, 0, nullptr,
                     Stored[N].Indices.data());
      }
  }

  if (Shares) {
    // One palette for the animation, from the first frame and what each later
    // frame changes, so that moving parts get their share of colours.
    TColorCensus Census;
    bool AnyClear = false;
    std::vector<std::uint8_t> Before;
    for (std::size_t N = 0; N < Frames.size(); ++N) {
      const std::vector<std::uint8_t> Rgb = RgbOf(Frames[N]);
      std::vector<std::uint8_t> Skip = ClearOf(Frames[N]);
      AnyClear = AnyClear || std::find(Skip.begin(), Skip.end(), 1) != Skip.end();
      if (N > 0)
        for (std::size_t I = 0; I < Pixels; ++I)
          Skip[I] = Skip[I] || std::equal(&Rgb[I * 3], &Rgb[I * 3 + 3], &Before[I * 3]);
      Census.Add(Rgb.data(), Pixels, Skip.data());
      Before = Rgb;
    }
    // One entry stays free for see-through pixels unless the colours fit
    // exactly only without it.
    const bool NeedKey = AnyClear || Frames.size() > 1;
    Shared = Census.Palette(NeedKey ? 255 : 256);
    // A fitted palette takes fewer entries while every colour still lies
    // within what a person can tell apart: shorter codes and longer runs for
    // the same look. Smooth shading needs few; the blended edges of flat
    // shapes need many.
    if (Given.empty() && !Census.FitsIn(static_cast<int>(Shared.size())) &&
        Census.LargestError(Shared) <= UnseenError)
      for (const int Entries : {128, 96, 64, 48, 32, 16}) {
        std::vector<TRGBTriple> Fewer = Census.Palette(Entries);
        if (Census.LargestError(Fewer) > UnseenError) break;
        Shared = std::move(Fewer);
      }
    if (NeedKey && !AnyClear && !Census.FitsIn(255) && Census.FitsIn(256))
      Shared = Census.Palette(256);
    if (!Given.empty()) Shared = Given;
    if (Shared.empty()) Shared.push_back({});
    Store.Shared = &Shared;
    TNearestEntry Nearest(Shared);
    // Exact colours stay exact: only a fitted palette lets a pixel keep an
    // entry near its new colour.
    const int Slack = Census.FitsIn(static_cast<int>(Shared.size())) ? 0 : Options.KeepWithin;
    std::vector<std::uint8_t> PreviousRgb;
    for (std::size_t N = 0; N < Frames.size(); ++N) {
      Bar.Show(static_cast<double>(N), static_cast<int>(N));
      const std::vector<std::uint8_t> Rgb = RgbOf(Frames[N]);
      Stored[N].Clear = ClearOf(Frames[N]);
      Stored[N].Indices.resize(Pixels);
      Stored[N].Table = &Shared;
      const TPreviousFrame Previous{PreviousRgb.data(),
                                    N > 0 ? Stored[N - 1].Clear.data() : nullptr,
                                    N > 0 ? Stored[N - 1].Indices.data() : nullptr};
      MapToPalette(Nearest, W, H, Rgb.data(), Stored[N].Clear.data(), Options.Dither,
                   Options.DitherStrength, N > 0 ? &Previous : nullptr, Stored[N].Indices.data(),
                   Slack);
      PreviousRgb = Rgb;
    }
  } else if (!Exact) {
    // The methods of the codec reduce each frame on its own.
    for (std::size_t N = 0; N < Frames.size(); ++N) {
      Bar.Show(static_cast<double>(N), static_cast<int>(N));
      const std::vector<std::uint8_t> Rgb = RgbOf(Frames[N]);
      TGIFIndexedImage Image = ReduceToIndexed(W, H, Rgb.data(), Options.PerFrame);
      Tables[N].assign(Image.Table.Triples, Image.Table.Triples + 256);
      Stored[N].Table = &Tables[N];
      Stored[N].Indices = std::move(Image.Indices);
      Stored[N].Clear = ClearOf(Frames[N]);
    }
  }
  Frames.clear();
  return tools::StoreAnimation(Store, Stored);
}

// Builds the whole file from the frame files. Every frame is read first, so
// that bad input is reported before any work.
std::vector<std::uint8_t> Build(const TOptions& Options) {
  std::vector<TFrame> Frames;
  Frames.push_back(LoadFrame(Options, 0, 0, 0));
  for (int I = 1; I < static_cast<int>(Options.Frames.size()); ++I)
    Frames.push_back(LoadFrame(Options, I, Frames[0].Width, Frames[0].Height));
  tools::TStoreOptions Settings;
  Settings.DelayMs = Options.DelayMs;
  Settings.Loop = Options.Loop;
  Settings.Disposal = Options.Disposal;
  Settings.Lossy = Options.Lossy;
  Settings.Effort = Options.Effort;
  return Store(Options, std::move(Frames), Settings, false);
}

// Each frame of a GIF as our decoder composes it: RGBA, see-through alpha 0.
std::vector<std::vector<std::uint8_t>> ComposedFrames(const TGIFFile& File) {
  const std::size_t Bytes = static_cast<std::size_t>(File.Screen.Width) * File.Screen.Height * 4;
  std::vector<std::vector<std::uint8_t>> Frames;
  std::vector<std::uint8_t> Canvas(Bytes);
  TRGBAComposer Composer(File);
  for (int N = 0; N < File.FrameCount(); ++N) {
    Composer.Compose(N, Canvas.data(), std::ptrdiff_t{File.Screen.Width} * 4);
    Frames.push_back(Canvas);
  }
  return Frames;
}

TGIFFile LoadGif(const std::string& Bytes) {
  TGIFFile File;
  File.LoadFromMemory(Bytes.data(), Bytes.size());
  return File;
}

// The blocks of Input that re-stored frames do not make themselves, added to
// Made (Input's frames re-stored one for one): each frame's extensions but
// its own graphic control ones, which the new frame brings, the comment and
// the extensions before the trailer. Re-storing keeps what it does not show.
void KeepInputBlocks(const TGIFFile& Input, TGIFFile& Made) {
  if (Made.FrameCount() == Input.FrameCount())
    for (std::size_t N = 0; N < Input.Frames.size(); ++N) {
      const TExtensionList* From = Input.Frames[N].Extensions.get();
      if (!From) continue;
      auto List = std::make_unique<TExtensionList>();
      for (std::size_t I = 0; I < From->size(); ++I)
        if (I < From->FirstOwnEntry() || From->KindAt(I) != ekGraphicControl)
          List->AppendCopy(*From, I);
      if (const TExtensionList* Own = Made.Frames[N].Extensions.get())
        for (std::size_t I = 0; I < Own->size(); ++I)
          List->AppendCopy(*Own, I);
      Made.Frames[N].Extensions = std::move(List);
    }
  for (int L = 0; L < Input.CommentLines.Count(); ++L)
    Made.CommentLines.Add(Input.CommentLines.Strings(L));
  if (const TExtensionList* Trailing = Input.TrailerExtensions.get()) {
    Made.TrailerExtensions = std::make_unique<TExtensionList>();
    for (std::size_t I = 0; I < Trailing->size(); ++I)
      Made.TrailerExtensions->AppendCopy(*Trailing, I);
  }
}

// Re-stores a GIF losslessly: the same frames as our decoder composes them,
// with the same delays and looping, as small as gifmake stores frames. The
// input itself is the answer when nothing smaller comes of it.
std::vector<std::uint8_t> Optimize(const TOptions& Options) {
  if (Options.Frames.size() != 1) throw EGifMake("--optimize takes one GIF");
  const std::string& Path = Options.Frames[0];
  std::string Bytes;
  std::vector<std::vector<std::uint8_t>> Composed;
  TGIFFile File;
  try {
    Bytes = ReadWholeFile(Path);
    File = LoadGif(Bytes);
    if (File.FrameCount() == 0 || File.Screen.Width == 0 || File.Screen.Height == 0)
      throw EInvalidGraphic("no frames to show");
    Composed = ComposedFrames(File);
  } catch (const Exception& E) {
    throw EGifMake(Path + ": " + E.Message());
  }
  const std::vector<std::uint8_t> Input(Bytes.begin(), Bytes.end());

  std::vector<TFrame> Frames;
  std::vector<int> Delays;
  for (std::size_t N = 0; N < Composed.size(); ++N) {
    TFrame Frame;
    Frame.Width = File.Screen.Width;
    Frame.Height = File.Screen.Height;
    for (std::size_t I = 0; I < Composed[N].size(); I += 4) {
      const std::uint8_t* P = &Composed[N][I];
      Frame.Colors.push_back(static_cast<TColor>(TripleToColor(P[0], P[1], P[2])));
      Frame.Clear.push_back(P[3] == 0);
      Frame.AnyClear = Frame.AnyClear || P[3] == 0;
    }
    Frames.push_back(std::move(Frame));
    Delays.push_back(std::min(File.Frames[N].DelayMs, 655350));
  }
  tools::TStoreOptions Settings;
  Settings.Loop = File.LoopCount;
  Settings.LoopPresent = File.LoopPresent;
  Settings.Effort = Options.Effort;
  std::vector<std::uint8_t> Output;
  try {
    const TRGBTable& Global = File.Screen.GlobalTable;
    Output = Store(Options, std::move(Frames), Settings, true, Delays,
                   {Global.Triples, Global.Triples + std::clamp(Global.TripleCount, 0, 256)});
  } catch (const std::exception&) {
    return Input; // frames a GIF cannot hold as we store them: the input stays
  }
  TGIFFile Made = LoadGif(std::string(Output.begin(), Output.end()));
  KeepInputBlocks(File, Made);
  TMemoryStream Kept;
  Made.SaveToStream(Kept);
  Output.assign(Kept.Memory(), Kept.Memory() + Kept.Size());
  // What we wrote must show what the input shows, frame for frame.
  Made = LoadGif(std::string(Output.begin(), Output.end()));
  if (ComposedFrames(Made) != Composed)
    throw EGifMake(Path + ": the re-stored frames differ from the input's (a fault of gifmake)");
  return Output.size() < Input.size() ? Output : Input;
}

// ---------------------------------------------------------------- output

// The temporary file being written, for the signal handler; empty otherwise.
char PendingPath[4096];

extern "C" void RemovePendingAndExit(int Signal) {
  if (PendingPath[0]) unlink(PendingPath);
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

// Removes the temporary file unless it was renamed into place.
class TPendingFile {
public:
  explicit TPendingFile(std::string Path) : FPath(std::move(Path)) {
    if (FPath.size() < sizeof PendingPath)
      std::memcpy(PendingPath, FPath.c_str(), FPath.size() + 1);
  }
  ~TPendingFile() {
    PendingPath[0] = 0;
    if (FFd >= 0) close(FFd);
    if (!FKept) unlink(FPath.c_str());
  }
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;
  void SetFd(int Fd) { FFd = Fd; }
  int Fd() const { return FFd; }
  void CloseFd() {
    const int Fd = std::exchange(FFd, -1);
    if (close(Fd) != 0) throw EWriteError(std::string(std::strerror(errno)));
  }
  void Keep() { FKept = true; }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
  int FFd = -1;
  bool FKept = false;
};

// Writes all of Data to Fd; a short or failed write is an error, never a cut
// picture passed off as made.
void WriteAll(int Fd, const std::uint8_t* Data, std::size_t Size, const std::string& Name) {
  while (Size > 0) {
    const ssize_t Done = write(Fd, Data, Size);
    if (Done < 0 && errno == EINTR) continue;
    if (Done <= 0) throw EWriteError(Name + ": " + std::strerror(Done < 0 ? errno : ENOSPC));
    Data += Done;
    Size -= static_cast<std::size_t>(Done);
  }
}

// The file a path names: symbolic links followed to their target, which need
// not exist yet. Too many links in a row is an error, as for open().
std::string FollowLinks(const std::string& Output) {
  fs::path Path(Output);
  for (int Hops = 0;; ++Hops) {
    struct stat Info {};
    if (lstat(Path.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) return Path.string();
    if (Hops == 40) throw EFCreateError(Format(msg::FCreate, Output) + ": " + std::strerror(ELOOP));
    const fs::path Target = fs::read_symlink(Path);
    Path = Target.is_absolute() ? Target : Path.parent_path() / Target;
  }
}

// Writes the output beside its final place and renames it there when complete,
// so that a failure leaves any earlier file as it was. A symbolic link is
// written through to its target; anything else than a regular file (a device,
// a pipe, a folder) is refused rather than replaced.
void WriteAtomically(const std::string& Output, const std::uint8_t* Data, std::size_t Size) {
  const std::string Final = FollowLinks(Output);
  struct stat Existing {};
  const bool Exists = stat(Final.c_str(), &Existing) == 0;
  if (Exists && !S_ISREG(Existing.st_mode))
    throw EFCreateError(Format(msg::FCreate, Output) + ": it exists and is not a regular file");
  const fs::path Target(Final);
  const fs::path Dir = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
  // Appended piece by piece: GCC 12 at -O3 warns falsely on "." + string.
  std::string Hidden(1, '.');
  Hidden += Target.filename().string();
  Hidden += ".XXXXXX";
  std::string Template = (Dir / Hidden).string();
  const int Fd = mkstemp(Template.data());
  if (Fd < 0) throw EFCreateError(Format(msg::FCreate, Output) + ": " + std::strerror(errno));
  TPendingFile Pending(Template);
  Pending.SetFd(Fd);
  const auto Failed = [&] { return EWriteError(Output + ": " + std::strerror(errno)); };
  // mkstemp makes the file private; the output keeps the permissions of the
  // file it replaces, or gets the usual ones.
  const mode_t Mask = umask(0);
  umask(Mask);
  if (fchmod(Fd, Exists ? Existing.st_mode & 07777 : 0666 & ~Mask) != 0) throw Failed();
  WriteAll(Fd, Data, Size, Output);
  if (fsync(Fd) != 0) throw Failed();
  Pending.CloseFd();
  if (std::rename(Template.c_str(), Final.c_str()) != 0) throw Failed();
  Pending.Keep();
}

} // namespace

int main(int argc, char** argv) {
  std::signal(SIGINT, RemovePendingAndExit);
  std::signal(SIGTERM, RemovePendingAndExit);
  std::signal(SIGHUP, RemovePendingAndExit);
  try {
    if (argc < 2) {
      std::cerr << UsageText;
      return 1;
    }
    const std::optional<TOptions> Options = ParseArguments(argc, argv);
    if (!Options) {
      std::cout << UsageText;
      return 0;
    }
    if (Options->DelayMs % 10 != 0)
      std::cerr << "gifmake: --delay " << Options->DelayMs << " is stored as "
                << Options->DelayMs / 10 * 10 << " ms: GIF keeps hundredths of a second"
                << (Options->DelayMs < 10 ? ", and most viewers show a delay of 0 as 100 ms\n"
                                          : "\n");
    const std::vector<std::uint8_t> File = Options->Optimize ? Optimize(*Options) : Build(*Options);
    if (Options->Output == "-")
      WriteAll(STDOUT_FILENO, File.data(), File.size(), "standard output");
    else
      WriteAtomically(Options->Output, File.data(), File.size());
    return 0;
  } catch (const std::exception& Error) {
    std::cerr << "gifmake: " << Error.what() << "\n";
    return 1;
  }
}
