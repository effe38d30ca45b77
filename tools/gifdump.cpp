// gifdump: prints what the codec reads from a GIF file, one line for the
// picture and one per frame, and optionally writes each frame's own decoded
// bitmap as a PNG file.
//
//   gifdump [--frames DIR] FILE
//
// First line:  screen WxH frames N version 89a loop yes|no COUNT comments LINES
// Frame lines: frame I origin X,Y size WxH delay MS disposal D transparent #rrggbb|none
//              interlaced yes|no damaged yes|no [error TEXT]
// With --frames, DIR/frame-NNN.png holds frame NNN at its own size in RGBA, its
// transparent colour see-through. A file that cannot be read prints the error's
// text and exits with status 1; a frame that cannot be decoded prints the
// error's text at the end of its line. Frames are decoded one by one, so that a
// bad first frame is reported like any other.
#include "gif/RxGIF.h"
#include "tools/BitmapPixels.h"
#include "tools/PngWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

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

void Load(TGIFImage& Image, const std::string& FileName) {
  std::ifstream File(FileName, std::ios::binary);
  if (!File) throw EFOpenError(Format(msg::FOpen, FileName));
  const std::string Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  TMemoryStream Stream;
  Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  Stream.SetPosition(0);
  Image.LoadGIFStream(static_cast<std::int32_t>(Stream.Size()), Stream, false);
}

int Usage() {
  std::cerr << "usage: gifdump [--frames DIR] FILE\n";
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::string FileName, FramesDir;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--frames" && I + 1 < argc)
      FramesDir = argv[++I];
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
  } catch (const std::exception& Error) {
    std::cerr << Error.what() << "\n";
    return 1;
  }

  std::cout << "screen " << Image.LogicalWidth() << "x" << Image.LogicalHeight() << " frames "
            << Image.FrameCount() << " version " << VersionText(Image.FormatVersion()) << " loop "
            << YesNo(Image.LoopPresent()) << " " << Image.LoopCount() << " comments "
            << Image.SharedData()->CommentLines.Count() << "\n";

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

    if (FramesDir.empty() || !Bitmap || Bitmap->Empty()) continue;
    char Name[32];
    std::snprintf(Name, sizeof Name, "frame-%03d.png", I);
    try {
      tools::WritePng((std::filesystem::path(FramesDir) / Name).string(), Bitmap->Width(),
                      Bitmap->Height(), tools::BitmapToRgba(*Bitmap, Frame.TransparentKey()));
    } catch (const Exception& E) {
      std::cerr << E.Message() << "\n";
      Status = 1;
    }
  }
  return Status;
}
