// The files of the differential tests and what the programs make of them: our
// gifdump (frames, composed frames, saved copy), ImageMagick's coalesced frames
// and giflib's frames, all as RGBA images.
#pragma once

#include "support/GifBuilder.h"
#include "support/RgbaPng.h"
#include "support/Scratch.h"

#include <gif_lib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rx::test {

namespace fs = std::filesystem;

// One GIF file under test and its private working directory.
struct DiffCase {
  std::string Name; // "matrix/...", "conformance/...", "fuzz-seeds/..."
  fs::path Gif;
  fs::path Work;
};

// What gifdump printed for one frame.
struct DumpFrame {
  int Left = 0, Top = 0, Width = 0, Height = 0, Disposal = 0;
  bool Keyed = false, Damaged = false, Failed = false;
};

struct Dump {
  bool Loaded = false;
  int ScreenWidth = 0, ScreenHeight = 0;
  std::vector<DumpFrame> Frames;
};

// Parses gifdump's standard output; Loaded stays false when the file was
// refused.
inline Dump ReadDump(const fs::path& Path) {
  Dump D;
  std::ifstream In(Path);
  for (std::string Line; std::getline(In, Line);) {
    std::istringstream Words(Line);
    std::string Word;
    Words >> Word;
    if (Word == "screen") {
      char X = 0;
      Words >> D.ScreenWidth >> X >> D.ScreenHeight;
      D.Loaded = true;
    } else if (Word == "frame") {
      DumpFrame F;
      std::string Key, Value;
      int Index = 0;
      Words >> Index;
      while (Words >> Key >> Value) {
        if (Key == "origin")
          std::sscanf(Value.c_str(), "%d,%d", &F.Left, &F.Top);
        else if (Key == "size")
          std::sscanf(Value.c_str(), "%dx%d", &F.Width, &F.Height);
        else if (Key == "disposal")
          F.Disposal = std::stoi(Value);
        else if (Key == "transparent")
          F.Keyed = Value != "none";
        else if (Key == "damaged")
          F.Damaged = Value == "yes";
        else if (Key == "error") {
          F.Failed = true;
          break;
        }
      }
      D.Frames.push_back(F);
    }
  }
  return D;
}

// Runs the shell commands, several at a time; each is one file's whole job.
inline void RunAll(const std::vector<std::string>& Commands) {
  std::atomic<std::size_t> Next{0};
  // More workers than cores, since much of each job is process start-up.
  const unsigned Workers = std::max(4u, 2 * std::thread::hardware_concurrency());
  std::vector<std::thread> Pool;
  for (unsigned W = 0; W < Workers; ++W)
    Pool.emplace_back([&] {
      for (std::size_t I; (I = Next++) < Commands.size();)
        if (std::system(Commands[I].c_str()) == -1) return;
    });
  for (auto& T : Pool)
    T.join();
}

inline std::string Quoted(const fs::path& Path) {
  std::string Out = "'";
  for (char C : Path.string())
    Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// The command that writes ImageMagick's coalesced frames of Gif as
// DIR/PREFIX-N.rgba with their sizes in DIR/PREFIX-sizes.txt.
inline std::string CoalesceCommand(const std::string& Convert, const fs::path& Gif,
                                   const fs::path& Dir, const std::string& Prefix) {
  return Convert + " " + Quoted(Gif) +
         " -coalesce -format '%w %h\\n' -write info:" + Quoted(Dir / (Prefix + "-sizes.txt")) +
         " -depth 8 +adjoin rgba:" + Quoted(Dir / (Prefix + "-%d.rgba")) + " >/dev/null 2>&1";
}

// ImageMagick's coalesced frames; empty when it read nothing.
inline std::vector<RgbaImage> ReadCoalesced(const fs::path& Dir, const std::string& Prefix) {
  std::vector<RgbaImage> Frames;
  std::ifstream Sizes(Dir / (Prefix + "-sizes.txt"));
  for (int W, H; Sizes >> W >> H;) {
    RgbaImage Image{W, H, {}};
    const auto Bytes =
        ReadFileBytes(Dir / (Prefix + "-" + std::to_string(Frames.size()) + ".rgba"));
    if (Bytes.size() != static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4) break;
    Image.Pixels = Bytes;
    Frames.push_back(std::move(Image));
  }
  return Frames;
}

// One frame as giflib reads it: its own rectangle, its pixels by its colour
// table, see-through by index. Alpha 1 marks an index outside the table.
struct GiflibFrame {
  int Left = 0, Top = 0;
  RgbaImage Image;
  bool HasTable = false;
};

struct GiflibFile {
  bool Opened = false;
  // DGifSlurp stopped on an error; the last frame is then incomplete and not
  // kept.
  bool Stopped = false;
  std::vector<GiflibFrame> Frames;
};

inline GiflibFile ReadWithGiflib(const fs::path& Path) {
  GiflibFile File;
  int Error = 0;
  GifFileType* Gif = DGifOpenFileName(Path.c_str(), &Error);
  if (!Gif) return File;
  File.Opened = true;
  File.Stopped = DGifSlurp(Gif) != GIF_OK;
  const int Complete = File.Stopped ? std::max(0, Gif->ImageCount - 1) : Gif->ImageCount;
  for (int I = 0; I < Complete; ++I) {
    const SavedImage& Saved = Gif->SavedImages[I];
    GraphicsControlBlock Control{};
    Control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(Gif, I, &Control);
    const ColorMapObject* Map =
        Saved.ImageDesc.ColorMap ? Saved.ImageDesc.ColorMap : Gif->SColorMap;
    GiflibFrame Frame;
    Frame.Left = Saved.ImageDesc.Left;
    Frame.Top = Saved.ImageDesc.Top;
    Frame.HasTable = Map != nullptr;
    Frame.Image.Width = Saved.ImageDesc.Width;
    Frame.Image.Height = Saved.ImageDesc.Height;
    const std::size_t Count =
        static_cast<std::size_t>(Frame.Image.Width) * static_cast<std::size_t>(Frame.Image.Height);
    Frame.Image.Pixels.resize(Count * 4);
    for (std::size_t P = 0; P < Count && Saved.RasterBits; ++P) {
      const int Index = Saved.RasterBits[P];
      std::uint8_t* Out = &Frame.Image.Pixels[P * 4];
      if (Index == Control.TransparentColor) {
        Out[3] = 0;
      } else if (Map && Index < Map->ColorCount) {
        Out[0] = Map->Colors[Index].Red;
        Out[1] = Map->Colors[Index].Green;
        Out[2] = Map->Colors[Index].Blue;
        Out[3] = 255;
      } else {
        Out[3] = 1;
      }
    }
    File.Frames.push_back(std::move(Frame));
  }
  DGifCloseFile(Gif, &Error);
  return File;
}

// Two pixels agree when both are see-through, or both opaque with one colour.
inline bool SamePixel(const std::uint8_t* A, const std::uint8_t* B) {
  if (A[3] == 0 || B[3] == 0) return A[3] == B[3];
  return A[3] == B[3] && A[0] == B[0] && A[1] == B[1] && A[2] == B[2];
}

inline std::string PixelText(const std::uint8_t* P) {
  if (P[3] == 0) return "see-through";
  if (P[3] == 1) return "outside the table";
  char Text[16];
  std::snprintf(Text, sizeof Text, "#%02x%02x%02x", P[0], P[1], P[2]);
  return Text;
}

} // namespace rx::test
