// gifdump: prints what the codec reads from a GIF file, one line for the
// picture and one per frame, and optionally writes each frame's own decoded
// bitmap, or each frame as the animation control composes and shows it, as PNG
// files.
//
//   gifdump [--frames DIR] [--composed DIR] [--plain DIR] [--save OUT] FILE
//
// First line:  screen WxH frames N version 89a loop yes|no COUNT comments LINES
// Frame lines: frame I origin X,Y size WxH delay MS disposal D transparent #rrggbb|none
//              interlaced yes|no damaged yes|no [error TEXT]
//              then one "comment frame I TEXT" per line of the frame's comment
// Last lines:  one "comment picture TEXT" per line of the picture's comment; LINES
//              above counts these and the frames' lines. Control characters
//              and backslashes in TEXT are written as \xNN and \\.
// With --frames, DIR/frame-NNN.png holds frame NNN at its own size in RGBA, its
// transparent colour see-through. A file that cannot be read prints the error's
// text and exits with status 1, as does one that holds no frame; a frame that cannot be decoded
// prints the error's text at the end of its line. Frames are decoded one by one, so that a bad
// first frame is reported like any other.
//
// With --composed, DIR/composed-NNN.png holds frame NNN as an animation control
// with its defaults (see-through) shows it while it plays: frame 0 composed
// first, then one frame after another, each image at the logical screen's
// size. A pixel is see-through (alpha 0) exactly when it has the composition's
// see-through colour, since that is the colour the control leaves out when it
// draws the composition over its parent; without one, every pixel is opaque. A frame that cannot be
// composed prints "composed frame N: TEXT" on the error output, and the exit status is 1.
//
// With --plain, the same two sets of images come from the GIF core, with no
// bitmaps: DIR/frame-NNN.png each frame decoded to RGBA, DIR/composed-NNN.png
// each frame composed into one RGBA canvas, frame after frame, where pixels no
// frame painted are see-through. Failures are reported as for --composed, with
// "plain" for "composed".
//
// With --save, the loaded picture is saved again through the writer as the GIF
// file OUT, after everything else, so that other decoders can be shown what
// our writer makes of a file. A save that fails prints the error's text, writes
// no file and makes the exit status 1.
#include "gif/RxGIF.h"
#include "tools/BitmapPixels.h"
#include "tools/PngWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace rx;

const char* YesNo(bool Value) {
  return Value ? "yes" : "no";
}

const char* VersionText(TGIFVersion Version) {
  switch (Version) {
  case fv87a:
    return "87a";
  case fv89a:
    return "89a";
  default:
    return "none";
  }
}

std::string ColorText(TColor Color) {
  if (Color == clNone) return "none";
  char Text[8];
  std::snprintf(Text, sizeof Text, "#%02x%02x%02x", Color & 0xFF, (Color >> 8) & 0xFF,
                (Color >> 16) & 0xFF);
  return Text;
}

// Loads the file's bytes into one memory stream, which the reader then reads in
// place: a file is held in memory once.
void Load(TGIFImage& Image, const std::string& FileName) {
  // A folder opens as a file but reads nothing useful.
  std::error_code Ignored;
  if (std::filesystem::is_directory(FileName, Ignored))
    throw EFOpenError(Format(msg::FOpen, FileName) + ": it is a folder");
  std::ifstream File(FileName, std::ios::binary | std::ios::ate);
  if (!File) throw EFOpenError(Format(msg::FOpen, FileName));
  const std::streamoff Size = File.tellg();
  if (Size < 0 || Size > 0x7FFFFFFF) throw EReadError(msg::StreamRead);
  TMemoryStream Stream;
  Stream.SetSize(Size);
  File.seekg(0);
  if (!File.read(reinterpret_cast<char*>(Stream.Memory()), Size)) throw EReadError(msg::StreamRead);
  Image.LoadGIFStream(static_cast<std::int32_t>(Size), Stream, false);
  // The reader takes data that ends early as a picture without frames.
  if (Image.FrameCount() == 0) {
    const char* Why = Size == 0   ? "it is empty"
                      : Size < 13 ? "it ends inside its header"
                                  : "it has no image";
    throw EFOpenError(Format(msg::FOpen, FileName) + ": the file holds no picture (" + Why + ")");
  }
}

// A comment line as one line of output: what the terminal would act on is
// written as an escape.
std::string Printable(const std::string& Line) {
  std::string Out;
  for (const char C : Line) {
    const auto Byte = static_cast<unsigned char>(C);
    if (Byte == '\\') {
      Out += "\\\\";
    } else if (Byte < 0x20 || Byte == 0x7F) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\x%02x", Byte);
      Out += Escape;
    } else {
      Out += C;
    }
  }
  return Out;
}

// The comment lines of the picture and of its frames.
int CommentCount(TGIFImage& Image) {
  int Count = Image.SharedData()->CommentLines.Count();
  for (int I = 0; I < Image.FrameCount(); ++I)
    if (const TStringList* Lines = Image.FrameAt(I)->CommentLookup(false)) Count += Lines->Count();
  return Count;
}

std::filesystem::path NumberedFile(const std::string& Dir, const char* Prefix, int Index) {
  char Name[40];
  std::snprintf(Name, sizeof Name, "%s-%03d.png", Prefix, Index);
  return std::filesystem::path(Dir) / Name;
}

// Writes each frame as the animation control composes it while it plays:
// frame 0 built from scratch, every later one stepped on from the one before.
// Returns the exit status.
int WriteComposed(TGIFImage& Image, const std::string& Dir) {
  TGIFComposer Composer(Image);
  int Status = 0;
  for (int I = 0; I < Image.FrameCount(); ++I) {
    try {
      TColor SeeThrough = clNone;
      TBitmap& Composed = *Composer.Compose(I, SeeThrough);
      tools::WritePng(NumberedFile(Dir, "composed", I).string(), Composed.Width(),
                      Composed.Height(), tools::BitmapToRgba(Composed, SeeThrough));
    } catch (const Exception& E) {
      std::cerr << "composed frame " << I << ": " << E.Message() << "\n";
      Status = 1;
    }
  }
  return Status;
}

// Writes every frame's own pixels and every composed frame through the core
// alone; returns the exit status.
int WritePlain(const std::string& FileName, const std::string& Dir) {
  TGIFFile File;
  try {
    File.LoadFromFile(FileName);
  } catch (const std::exception& Error) {
    // The frames read before the error are written, as the picture keeps them.
    std::cerr << "plain: " << Error.what() << "\n";
  }
  int Status = 0;
  TGIFFrameDecoder Decoder(File.Options);
  for (int I = 0; I < File.FrameCount(); ++I) {
    const TGIFFrameData& Frame = File.Frames[static_cast<std::size_t>(I)];
    try {
      std::vector<std::uint8_t> Pixels(static_cast<std::size_t>(Frame.Width) *
                                       static_cast<std::size_t>(Frame.Height) * 4);
      Decoder.DecodeRGBA(Frame, Pixels.data(), std::ptrdiff_t{Frame.Width} * 4);
      tools::WritePng(NumberedFile(Dir, "frame", I).string(), Frame.Width, Frame.Height, Pixels);
    } catch (const Exception& E) {
      std::cerr << "plain frame " << I << ": " << E.Message() << "\n";
    }
  }
  TRGBAComposer Composer(File);
  const int Width = File.Screen.Width, Height = File.Screen.Height;
  std::vector<std::uint8_t> Canvas(static_cast<std::size_t>(Width) *
                                   static_cast<std::size_t>(Height) * 4);
  for (int I = 0; I < File.FrameCount(); ++I) {
    try {
      Composer.Compose(I, Canvas.data(), std::ptrdiff_t{Width} * 4);
      tools::WritePng(NumberedFile(Dir, "composed", I).string(), Width, Height, Canvas);
    } catch (const Exception& E) {
      std::cerr << "plain composed frame " << I << ": " << E.Message() << "\n";
      Status = 1;
    }
  }
  return Status;
}

// Saves the picture as the GIF file FileName; returns the exit status. The
// stream is built in memory first, so a failed save leaves no file behind.
int Save(TGIFImage& Image, const std::string& FileName) {
  try {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    std::ofstream File(FileName, std::ios::binary | std::ios::trunc);
    if (!File) throw EFCreateError(Format(msg::FCreate, FileName));
    File.write(reinterpret_cast<const char*>(Stream.Memory()),
               static_cast<std::streamsize>(Stream.Size()));
    if (!File.flush()) throw EWriteError(msg::StreamWrite);
  } catch (const std::exception& Error) {
    std::cerr << "save: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}

int Usage() {
  std::cerr << "usage: gifdump [--frames DIR] [--composed DIR] [--plain DIR] [--save OUT] FILE\n";
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::string FileName, FramesDir, ComposedDir, PlainDir, SaveName;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--frames" && I + 1 < argc)
      FramesDir = argv[++I];
    else if (Arg == "--composed" && I + 1 < argc)
      ComposedDir = argv[++I];
    else if (Arg == "--plain" && I + 1 < argc)
      PlainDir = argv[++I];
    else if (Arg == "--save" && I + 1 < argc)
      SaveName = argv[++I];
    else if (FileName.empty() && !Arg.starts_with("--"))
      FileName = Arg;
    else
      return Usage();
  }
  if (FileName.empty()) return Usage();

  TGIFImage Image;
  try {
    Load(Image, FileName);
    if (!FramesDir.empty()) std::filesystem::create_directories(FramesDir);
    if (!ComposedDir.empty()) std::filesystem::create_directories(ComposedDir);
    if (!PlainDir.empty()) std::filesystem::create_directories(PlainDir);
  } catch (const std::exception& Error) {
    std::cerr << Error.what() << "\n";
    return 1;
  }

  std::cout << "screen " << Image.LogicalWidth() << "x" << Image.LogicalHeight() << " frames "
            << Image.FrameCount() << " version " << VersionText(Image.FormatVersion()) << " loop "
            << YesNo(Image.LoopPresent()) << " " << Image.LoopCount() << " comments "
            << CommentCount(Image) << "\n";

  int Status = 0;
  for (int I = 0; I < Image.FrameCount(); ++I) {
    TGIFFrame& Frame = *Image.FrameAt(I);
    std::string Error;
    TBitmap* Bitmap = nullptr;
    try {
      Bitmap = Frame.FrameBitmap();
    } catch (const Exception& E) {
      Error = E.Message();
    }
    const TPoint Size = Frame.SharedItem()->Dimensions;
    std::cout << "frame " << I << " origin " << Frame.Origin().X << "," << Frame.Origin().Y
              << " size " << Size.X << "x" << Size.Y << " delay " << Frame.DelayMs() << " disposal "
              << int(Frame.Disposal()) << " transparent " << ColorText(Frame.TransparentKey())
              << " interlaced " << YesNo(Frame.RowsInterlaced()) << " damaged "
              << YesNo(Frame.Damaged());
    if (!Error.empty()) std::cout << " error " << Error;
    std::cout << "\n";
    if (const TStringList* Lines = Frame.CommentLookup(false))
      for (const std::string& Line : *Lines)
        std::cout << "comment frame " << I << " " << Printable(Line) << "\n";

    if (FramesDir.empty() || !Bitmap || Bitmap->Empty()) continue;
    try {
      tools::WritePng(NumberedFile(FramesDir, "frame", I).string(), Bitmap->Width(),
                      Bitmap->Height(), tools::BitmapToRgba(*Bitmap, Frame.BitmapKey()));
    } catch (const Exception& E) {
      std::cerr << E.Message() << "\n";
      Status = 1;
    }
  }
  for (const std::string& Line : Image.SharedData()->CommentLines)
    std::cout << "comment picture " << Printable(Line) << "\n";
  if (!ComposedDir.empty() && WriteComposed(Image, ComposedDir) != 0) Status = 1;
  if (!PlainDir.empty() && WritePlain(FileName, PlainDir) != 0) Status = 1;
  if (!SaveName.empty() && Save(Image, SaveName) != 0) Status = 1;
  return Status;
}
