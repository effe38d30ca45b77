// Our codec and animation control against independent decoders, on every GIF
// of the outside corpus that we load and on a generated matrix: frames as the
// control composes them against ImageMagick's coalesced frames, each frame's
// own pixels against giflib's, and files saved again by our writer against the
// originals. Differences that a deliberate difference between the rule sets
// explains, or input that leaves the result undefined, are counted apart under
// the rule's name; every other difference fails, unless the file is listed
// below with a known fault.
#include "differential/DifferentialMatrix.h"
#include "differential/DifferentialRun.h"
#include "gif/RxGIF.h"

#include "support/Oracle.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <vector>

namespace rx::test {
namespace {

// Known faults, with the files that show them, until their fixes land; the
// report names listed files that agree by now, so they can be taken out.
struct KnownFault {
  const char* Check; // "composed", "frames", "saved"
  const char* Case;
  const char* Fault;
};
// None at present: add {"composed" | "frames" | "saved", case, fault} entries here
// to keep a known fault from failing the run until its fix lands.
const std::vector<KnownFault> KnownFaults;

const char* const BackgroundFill =
    "background fill: where no frame has painted, our composition shows its background colour "
    "and ImageMagick its canvas (transparent, or the screen's background colour)";
const char* const ReservedDisposal =
    "reserved disposal: a rebuild skips frames of disposal 4 to 7, ImageMagick keeps them";
const char* const DamagedRaster =
    "damaged raster (giflib stops on it too): decoders differ on the pixels it leaves undefined";
const char* const FrameRejected = "frame our decoder rejects (its error is reported)";
const char* const OutsideTable = "pixel index outside the colour table (no colour defined)";
const char* const GiflibStopped = "frame giflib leaves unread after an error";
const char* const NoImageMagick = "file ImageMagick reads no frame of";
const char* const NotSaved = "file our writer refuses to save (its error is reported)";
const char* const GrownScreen =
    "saved screen grown to take in frames that reach past it (pixels outside the original)";

struct Tally {
  int Files = 0, Frames = 0;
  long long Pixels = 0;
  std::map<std::string, long long> Apart;
  // Per rule, the files it explained something in.
  std::map<std::string, std::set<std::string>> ApartFiles;
  // Per case, the first differences found.
  std::map<std::string, std::vector<std::string>> Differences;

  void CountApart(const std::string& Case, const char* Rule, long long Count = 1) {
    Apart[Rule] += Count;
    ApartFiles[Rule].insert(Case);
  }
  void Differ(const std::string& Case, const std::string& Text) {
    auto& List = Differences[Case];
    if (List.size() < 4) List.push_back(Text);
  }
};

// Prints the summary, fails on every difference not listed as a known fault,
// and names listed cases that agree by now.
void Report(const char* Check, const Tally& T) {
  std::cout << Check << ": " << T.Files << " files, " << T.Frames << " frames, " << T.Pixels
            << " pixels compared\n";
  for (const auto& [Rule, Count] : T.Apart) {
    const auto& Files = T.ApartFiles.at(Rule);
    std::cout << "  counted apart: " << Count << " x " << Rule << ", in " << Files.size()
              << " files, e.g. " << *Files.begin() << "\n";
  }
  std::set<std::string> Known;
  for (const KnownFault& K : KnownFaults) {
    if (std::string(K.Check) != Check) continue;
    Known.insert(K.Case);
    if (T.Differences.count(K.Case))
      std::cout << "  known fault " << K.Fault << ": " << K.Case << ": "
                << T.Differences.at(K.Case).front() << "\n";
    else
      std::cout << "  listed for fault " << K.Fault << " but agrees now: " << K.Case << "\n";
  }
  for (const auto& [Case, List] : T.Differences) {
    if (Known.count(Case)) continue;
    std::string Text;
    for (const auto& Line : List)
      Text += "\n  " + Line;
    ADD_FAILURE() << Case << ":" << Text;
  }
}

std::string FrameName(const char* Prefix, std::size_t Index) {
  char Name[40];
  std::snprintf(Name, sizeof Name, "%s-%03zu.png", Prefix, Index);
  return Name;
}

// Compares two images of one frame pixel by pixel. Explain gives the rule
// that accounts for a differing pixel, or nullptr; the first unexplained
// difference is recorded.
template <typename Explain>
void ComparePixels(Tally& T, const std::string& Case, const std::string& What,
                   const RgbaImage& Ours, const RgbaImage& Theirs, Explain&& Rule) {
  ++T.Frames;
  if (Ours.Width != Theirs.Width || Ours.Height != Theirs.Height) {
    T.Differ(Case, What + ": size " + std::to_string(Ours.Width) + "x" +
                       std::to_string(Ours.Height) + ", theirs " + std::to_string(Theirs.Width) +
                       "x" + std::to_string(Theirs.Height));
    return;
  }
  long long Unexplained = 0;
  std::string First;
  for (int Y = 0; Y < Ours.Height; ++Y)
    for (int X = 0; X < Ours.Width; ++X) {
      const std::size_t At = (static_cast<std::size_t>(Y) * static_cast<std::size_t>(Ours.Width) +
                              static_cast<std::size_t>(X)) *
                             4;
      const std::uint8_t* A = &Ours.Pixels[At];
      const std::uint8_t* B = &Theirs.Pixels[At];
      ++T.Pixels;
      if (SamePixel(A, B)) continue;
      if (const char* Name = Rule(X, Y, A, B)) {
        T.CountApart(Case, Name);
        continue;
      }
      if (Unexplained++ == 0)
        First = What + " pixel " + std::to_string(X) + "," + std::to_string(Y) + ": ours " +
                PixelText(A) + ", theirs " + PixelText(B);
    }
  if (Unexplained > 0)
    T.Differ(Case, First + " (" + std::to_string(Unexplained) + " pixels differ)");
}

// Every file run once through gifdump (frames, composed frames and a saved
// copy) and, when it loads, through ImageMagick (the file and its saved copy);
// the three tests below compare what these runs wrote.
struct Runs {
  ScratchDir Scratch;
  std::string Convert = FindTool({"/usr/bin/convert", "/usr/bin/magick"});
  std::vector<DiffCase> Cases;
  // The files that loaded, with what gifdump printed.
  std::vector<std::pair<DiffCase, Dump>> Loaded;
  // Shared corpus folders that could not be read: their cases are missing.
  std::vector<std::string> Unread;

  void AddCase(const std::string& Name, const fs::path& Gif) {
    const fs::path Work = Scratch.Path() / "work" / std::to_string(Cases.size());
    fs::create_directories(Work);
    Cases.push_back({Name, Gif, Work});
  }

  Runs() {
    if (Scratch.Path().empty()) return;
    for (const MatrixGif& M : MatrixGifs()) {
      const fs::path Path = Scratch.Path() / "matrix" / (M.Name + ".gif");
      fs::create_directories(Path.parent_path());
      std::ofstream(Path, std::ios::binary)
          .write(reinterpret_cast<const char*>(M.Data.data()),
                 static_cast<std::streamsize>(M.Data.size()));
      AddCase("matrix/" + M.Name + ".gif", Path);
    }
    for (const char* Folder : {"conformance", "fuzz-seeds"}) {
      std::vector<fs::path> Files;
      std::error_code Missing;
      for (const auto& Entry : fs::directory_iterator(fs::path(RXGIF_CORPUS_DIR) / Folder, Missing))
        if (Entry.path().extension() == ".gif") Files.push_back(Entry.path());
      if (Missing) Unread.push_back(Folder);
      std::sort(Files.begin(), Files.end());
      for (const fs::path& File : Files)
        AddCase(std::string(Folder) + "/" + File.filename().string(), File);
    }

    std::vector<std::string> Commands;
    for (const DiffCase& C : Cases)
      Commands.push_back(std::string(GIFDUMP_PATH) + " --frames " + Quoted(C.Work / "frames") +
                         " --composed " + Quoted(C.Work / "composed") + " --plain " +
                         Quoted(C.Work / "plain") + " --save " + Quoted(C.Work / "saved.gif") +
                         " " + Quoted(C.Gif) + " >" + Quoted(C.Work / "dump.txt") + " 2>" +
                         Quoted(C.Work / "errors.txt"));
    RunAll(Commands);
    Commands.clear();
    for (const DiffCase& C : Cases) {
      Dump D = ReadDump(C.Work / "dump.txt");
      if (!D.Loaded) continue;
      // A saved copy with the original's bytes needs no reading of its own.
      if (!Convert.empty())
        Commands.push_back(CoalesceCommand(Convert, C.Gif, C.Work, "magick") + "; cmp -s " +
                           Quoted(C.Gif) + " " + Quoted(C.Work / "saved.gif") + " || " +
                           CoalesceCommand(Convert, C.Work / "saved.gif", C.Work, "saved"));
      Loaded.push_back({C, std::move(D)});
    }
    RunAll(Commands);
  }
};

class Differential : public testing::Test {
protected:
  static void SetUpTestSuite() { Shared = new Runs; }
  static void TearDownTestSuite() {
    delete Shared;
    Shared = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(Shared->Scratch.Path().empty()); }

  static Runs* Shared;
};
Runs* Differential::Shared = nullptr;

// What each side shows where no frame has painted. Ours: nothing opaque when
// the first frame has a transparent colour (the fill is then see-through),
// else the picture's backdrop when it has one and is transparent, else the
// window colour. ImageMagick's opaque canvas: the screen's background colour,
// white without one.
struct Backgrounds {
  TColor Ours = clNone, Theirs = clNone;
};

Backgrounds BackgroundsOf(const fs::path& Gif) {
  TGIFImage Image;
  TMemoryStream Stream;
  const auto Bytes = ReadFileBytes(Gif);
  Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  Stream.SetPosition(0);
  try {
    Image.LoadFromStream(Stream);
  } catch (const Exception&) {
    return {};
  }
  if (Image.FrameCount() == 0) return {};
  Backgrounds B;
  B.Theirs = Image.BackdropColor() != clNone ? Image.BackdropColor() : ColorToRGB(clWindow);
  const int Current = std::max(0, Image.CurrentIndex());
  if (Image.FrameAt(Current)->TransparentKey() != clNone) return B;
  bool AnyKey = false;
  for (int I = 0; I < Image.FrameCount(); ++I)
    AnyKey = AnyKey || Image.FrameAt(I)->TransparentKey() != clNone;
  B.Ours = AnyKey && Image.BackdropColor() != clNone ? Image.BackdropColor() : ColorToRGB(clWindow);
  return B;
}

bool IsColor(const std::uint8_t* P, TColor C) {
  return C != clNone && P[3] == 255 && TripleToColor(P[0], P[1], P[2]) == C;
}

bool Inside(const DumpFrame& F, int X, int Y) {
  return X >= F.Left && X < F.Left + F.Width && Y >= F.Top && Y < F.Top + F.Height;
}

// Without the shared corpus the comparisons below run on the built matrix alone.
TEST_F(Differential, SharedCorpusTakesPart) {
  if (!Shared->Unread.empty())
    RXGIF_MISSING_ORACLE() << "shared corpus folder " << Shared->Unread.front()
                           << " not found under " << RXGIF_CORPUS_DIR;
}

// Our composed frames in the folder Dir of each case against ImageMagick's
// coalesced frames, reported as Check.
void CompareComposed(const Runs& Shared, const char* Dir, const char* Check) {
  Tally T;
  for (const auto& [C, D] : Shared.Loaded) {
    const auto Theirs = ReadCoalesced(C.Work, "magick");
    if (Theirs.empty()) {
      T.CountApart(C.Name, NoImageMagick);
      continue;
    }
    ++T.Files;
    if (Theirs.size() != D.Frames.size())
      T.Differ(C.Name, std::to_string(D.Frames.size()) + " frames, ImageMagick " +
                           std::to_string(Theirs.size()));
    const Backgrounds Fill = BackgroundsOf(C.Gif);
    // The first frame whose raster both we and giflib find damaged.
    const GiflibFile G = ReadWithGiflib(C.Gif);
    std::size_t Damaged = D.Frames.size();
    for (std::size_t I = 0; I < D.Frames.size() && G.Stopped; ++I)
      if (D.Frames[I].Damaged && I >= G.Frames.size()) {
        Damaged = I;
        break;
      }
    bool Rejected = false;
    for (std::size_t I = 0; I < std::min(Theirs.size(), D.Frames.size()); ++I) {
      Rejected = Rejected || D.Frames[I].Failed;
      const fs::path Png = C.Work / Dir / FrameName("composed", I);
      if (!fs::exists(Png)) {
        if (Rejected)
          T.CountApart(C.Name, FrameRejected);
        else
          T.Differ(C.Name, "frame " + std::to_string(I) + " not composed");
        continue;
      }
      // A rebuild (at frame 0 and after a frame of disposal 3) passes over
      // the earlier frames; those of a reserved disposal it skips.
      std::vector<const DumpFrame*> Skipped;
      if (I > 0 && D.Frames[I - 1].Disposal == 3)
        for (std::size_t E = 0; E < I; ++E)
          if (D.Frames[E].Disposal >= 4) Skipped.push_back(&D.Frames[E]);
      ComparePixels(
          T, C.Name, "frame " + std::to_string(I), ReadToolPng(Png), Theirs[I],
          [&](int X, int Y, const std::uint8_t* Ours, const std::uint8_t* Magick) -> const char* {
            if (I >= Damaged) return DamagedRaster;
            // Our background is a colour in the bitmaps, see-through in plain pixels.
            if ((IsColor(Ours, Fill.Ours) || Ours[3] == 0) &&
                (Magick[3] == 0 || IsColor(Magick, Fill.Theirs)))
              return BackgroundFill;
            for (const DumpFrame* F : Skipped)
              if (Inside(*F, X, Y)) return ReservedDisposal;
            return nullptr;
          });
    }
  }
  Report(Check, T);
}

TEST_F(Differential, ComposedFramesMatchImageMagick) {
  if (Shared->Convert.empty())
    RXGIF_MISSING_ORACLE() << "ImageMagick is not installed (scripts/deps.sh installs it)";
  CompareComposed(*Shared, "composed", "composed");
}

// The core's RGBA composition, with no bitmaps, by the same rules.
TEST_F(Differential, PlainComposedFramesMatchImageMagick) {
  if (Shared->Convert.empty())
    RXGIF_MISSING_ORACLE() << "ImageMagick is not installed (scripts/deps.sh installs it)";
  CompareComposed(*Shared, "plain", "plain composed");
}

// Each frame's own pixels in the folder Dir of each case against giflib's,
// reported as Check.
void CompareFrames(const Runs& Shared, const char* Dir, const char* Check) {
  Tally T;
  for (const auto& [C, D] : Shared.Loaded) {
    const GiflibFile G = ReadWithGiflib(C.Gif);
    if (!G.Opened) {
      T.CountApart(C.Name, "file giflib cannot open");
      continue;
    }
    ++T.Files;
    if (G.Frames.size() > D.Frames.size())
      T.Differ(C.Name, std::to_string(D.Frames.size()) + " frames, giflib " +
                           std::to_string(G.Frames.size()));
    for (std::size_t I = 0; I < D.Frames.size(); ++I) {
      if (I >= G.Frames.size()) {
        if (G.Stopped)
          T.CountApart(C.Name, GiflibStopped);
        else
          T.Differ(C.Name, "frame " + std::to_string(I) + " missing in giflib");
        continue;
      }
      const fs::path Png = C.Work / Dir / FrameName("frame", I);
      if (!fs::exists(Png)) {
        if (D.Frames[I].Failed)
          T.CountApart(C.Name, FrameRejected);
        else
          T.Differ(C.Name, "frame " + std::to_string(I) + " not written");
        continue;
      }
      ComparePixels(T, C.Name, "frame " + std::to_string(I), ReadToolPng(Png), G.Frames[I].Image,
                    [](int, int, const std::uint8_t*, const std::uint8_t* Giflib) -> const char* {
                      return Giflib[3] == 1 ? OutsideTable : nullptr;
                    });
    }
  }
  Report(Check, T);
}

TEST_F(Differential, FramePixelsMatchGiflib) {
  CompareFrames(*Shared, "frames", "frames");
}

TEST_F(Differential, PlainFramePixelsMatchGiflib) {
  CompareFrames(*Shared, "plain", "plain frames");
}

TEST_F(Differential, SavedFilesReadAsTheOriginals) {
  Tally T;
  const auto Same = [](int, int, const std::uint8_t*, const std::uint8_t*) -> const char* {
    return nullptr;
  };
  for (const auto& [C, D] : Shared->Loaded) {
    const fs::path Saved = C.Work / "saved.gif";
    if (!fs::exists(Saved)) {
      const auto Errors = ReadFileBytes(C.Work / "errors.txt");
      if (std::string(Errors.begin(), Errors.end()).find("save: ") != std::string::npos)
        T.CountApart(C.Name, NotSaved);
      else
        T.Differ(C.Name, "not saved, and no error reported");
      continue;
    }
    ++T.Files;
    // giflib's frames, rectangles included.
    const GiflibFile Before = ReadWithGiflib(C.Gif), After = ReadWithGiflib(Saved);
    if (Before.Opened) {
      if (Before.Frames.size() != After.Frames.size())
        T.Differ(C.Name, "giflib: " + std::to_string(Before.Frames.size()) + " frames, saved " +
                             std::to_string(After.Frames.size()));
      for (std::size_t I = 0; I < std::min(Before.Frames.size(), After.Frames.size()); ++I) {
        const GiflibFrame &A = Before.Frames[I], &B = After.Frames[I];
        if (A.Left != B.Left || A.Top != B.Top)
          T.Differ(C.Name, "giflib frame " + std::to_string(I) + " moved");
        ComparePixels(T, C.Name, "giflib frame " + std::to_string(I), B.Image, A.Image, Same);
      }
    } else {
      T.CountApart(C.Name, "file giflib cannot open");
    }
    if (Shared->Convert.empty()) continue;
    const auto MagickBefore = ReadCoalesced(C.Work, "magick");
    const bool SameBytes = ReadFileBytes(Saved) == ReadFileBytes(C.Gif);
    const auto MagickAfter = SameBytes ? MagickBefore : ReadCoalesced(C.Work, "saved");
    if (MagickBefore.empty()) {
      T.CountApart(C.Name, NoImageMagick);
      continue;
    }
    if (MagickBefore.size() != MagickAfter.size())
      T.Differ(C.Name, "ImageMagick: " + std::to_string(MagickBefore.size()) + " frames, saved " +
                           std::to_string(MagickAfter.size()));
    // The frames reaching past the original screen, which a save may grow.
    bool PastScreen = false;
    for (const DumpFrame& F : D.Frames)
      PastScreen =
          PastScreen || F.Left + F.Width > D.ScreenWidth || F.Top + F.Height > D.ScreenHeight;
    for (std::size_t I = 0; I < std::min(MagickBefore.size(), MagickAfter.size()); ++I) {
      const RgbaImage &A = MagickAfter[I], &B = MagickBefore[I];
      if (PastScreen && A.Width >= B.Width && A.Height >= B.Height &&
          (A.Width > B.Width || A.Height > B.Height)) {
        // Compare the original's part; the rest is the grown screen.
        RgbaImage Part{B.Width, B.Height, {}};
        for (int Y = 0; Y < B.Height; ++Y) {
          const auto Row = A.Pixels.begin() + static_cast<long>(Y) * A.Width * 4;
          Part.Pixels.insert(Part.Pixels.end(), Row, Row + static_cast<long>(B.Width) * 4);
        }
        T.CountApart(C.Name, GrownScreen,
                     static_cast<long long>(A.Width) * A.Height -
                         static_cast<long long>(B.Width) * B.Height);
        ComparePixels(T, C.Name, "ImageMagick frame " + std::to_string(I), Part, B, Same);
      } else {
        ComparePixels(T, C.Name, "ImageMagick frame " + std::to_string(I), A, B, Same);
      }
    }
  }
  Report("saved", T);
}

} // namespace
} // namespace rx::test
