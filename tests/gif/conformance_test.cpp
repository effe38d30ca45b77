// Outside GIF material read in place: a public decoder conformance suite with
// expected manifests and frames, and a set of malformed files from fuzzing.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"

#include "support/Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace rx::test {
namespace {

namespace fs = std::filesystem;

// The root is set by a macro at build time; the two tests look for their material in its folders
// "conformance" and "fuzz-seeds".
const fs::path Corpus = RXGIF_CORPUS_DIR;

// Files whose expectations follow rules that differ from ours; they only have to
// load or fail cleanly.
const std::map<std::string, std::string> Excluded = {
    {"no-data", "the expected frame has no image descriptor behind it; we make no frame"},
    {"image-zero-width", "a zero width takes the screen width here, the suite draws nothing"},
    {"image-zero-height", "a zero height takes the screen height here, the suite draws nothing"},
    {"image-zero-size", "a zero size takes the screen size here, the suite draws nothing"},
    {"images-combine", "images without a delay are merged into one expected frame"},
    {"images-overlap", "images without a delay are merged into one expected frame"},
    {"high-color", "images without a delay are merged into one expected frame"},
    {"animation-multi-image", "images without a delay are merged into the next frame"},
    {"animation-multi-image-explicit-zero-delay",
     "images without a delay are merged into the next frame"},
    {"dispose-restore-previous", "its first image has no delay and is merged into the next"},
    {"max-codes", "a minimum code size of 11 is out of our range 2 to 9 and ends decoding"},
    {"unknown-extension", "an extension label we do not know is an error here"},
    {"gif87a-animation", "inconsistent: skipped by the suite's own runner"},
};

using Section = std::map<std::string, std::string>;

// Keys before the first header go into a section with an empty name, and a repeated key takes its
// last value. A path that can't be opened gives an empty map, so callers see absent keys, not an
// error.
std::map<std::string, Section> ReadIni(const fs::path& Path) {
  std::map<std::string, Section> Result;
  std::ifstream In(Path);
  std::string Line, Current;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] == '#') continue;
    if (Line[0] == '[') {
      // For "[config]" the bracket is found at 7, so 6 characters from position 1 give "config".
      Current = Line.substr(1, Line.find(']') - 1);
      continue;
    }
    // The first " = " splits the line, so a value may itself contain one. In "width = 10" it is at
    // 5: the key is the first 5 characters and the value starts at 8. A line such as "frames ="
    // has no space after the sign and is stored with an empty value by the last branch.
    const auto Equals = Line.find(" = ");
    if (Equals != std::string::npos)
      Result[Current][Line.substr(0, Equals)] = Line.substr(Equals + 3);
    else if (Line.back() == '=')
      Result[Current][Line.substr(0, Line.find(' '))] = "";
  }
  return Result;
}

// Empty items are dropped, so an empty text gives an empty list; the manifest test relies on this
// to recognise files without expected frames. Spaces around items are kept.
std::vector<std::string> Split(const std::string& Text) {
  std::vector<std::string> Items;
  std::stringstream In(Text);
  for (std::string Item; std::getline(In, Item, ',');)
    if (!Item.empty()) Items.push_back(Item);
  return Items;
}

// Two bytes reach up to 0x7FF, enough for the caller's two hex digits. 0xE9 becomes 0xC0 | 3 =
// 0xC3 and 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& Out, unsigned Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else {
    Out += static_cast<char>(0xC0 | Code >> 6);
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// A quoted literal of the manifest: UTF-8 text with \xNN, \n, \\ and \' escapes.
std::string Unquote(const std::string& Literal) {
  std::string Out;
  // The bounds leave out the first and last character, the quotes; an empty literal runs no step.
  for (std::size_t I = 1; I + 1 < Literal.size(); ++I) {
    if (Literal[I] != '\\') {
      Out += Literal[I];
    } else if (Literal[++I] == 'x') {
      AppendUtf8(Out, static_cast<unsigned>(std::stoi(Literal.substr(I + 1, 2), nullptr, 16)));
      I += 2;
    } else {
      Out += Literal[I] == 'n' ? '\n' : Literal[I];
    }
  }
  return Out;
}

// Binary mode keeps the bytes as they are in the file. A file that can't be opened reads as an
// empty string.
std::string Slurp(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Loads a file and decodes every frame; errors end the load or the frame, cleanly.
void LoadAndDecodeAll(const std::string& Bytes) {
  TGIFImage Image;
  TMemoryStream Stream;
  Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  // Writing left the position at the end; the load has to start at the first byte.
  Stream.SetPosition(0);
  // Only the library's Exception counts as a clean failure. Any other type leaves this function
  // and fails the calling test.
  try {
    Image.LoadFromStream(Stream);
  } catch (const Exception&) {
  }
  for (int I = 0; I < Image.FrameCount(); ++I) {
    // Each frame has its own try, so one that can't be decoded doesn't keep the later ones from
    // being tried. The loop also covers frames that remain after a failed load.
    try {
      Image.FrameAt(I)->FrameBitmap();
    } catch (const Exception&) {
    }
  }
}

// The comment as one text: the picture's lines, or else the frames' comments.
std::string CommentOf(TGIFImage& Image) {
  // Lines are joined without a separator, the picture's first and then each frame's in frame
  // order. A null list means the frame adds nothing.
  std::string Text;
  for (const auto& Line : Image.SharedData()->CommentLines)
    Text += Line;
  for (int I = 0; I < Image.FrameCount(); ++I)
    if (TStringList* Lines = Image.FrameAt(I)->CommentLookup(false))
      for (const auto& Line : *Lines)
        Text += Line;
  return Text;
}

// Compares a frame's own pixels with the expected composed frame: inside the
// frame every opaque pixel; for the first frame also that keyed pixels and
// everything outside the frame are see-through.
void ExpectFramePixels(TGIFImage& Image, int Index, const std::string& Expected, int Width,
                       int Height) {
  // Expected must hold Width * Height * 4 bytes: red, green, blue and alpha for each screen pixel,
  // top row first. With a width of 10, pixel 3,2 starts at byte (2 * 10 + 3) * 4 = 92.
  TGIFFrame& Frame = *Image.FrameAt(Index);
  TBitmap& Bitmap = *Frame.FrameBitmap();
  const TPoint Origin = Frame.Origin();
  int Mismatches = 0;
  for (int Y = 0; Y < Height; ++Y) {
    for (int X = 0; X < Width; ++X) {
      const auto* Pixel =
          reinterpret_cast<const std::uint8_t*>(Expected.data()) + (Y * Width + X) * 4;
      // Screen coordinates become frame coordinates: with the origin at 2,1 the screen pixel 5,1
      // is the frame's 3,0.
      const int FX = X - Origin.X, FY = Y - Origin.Y;
      const bool Inside = FX >= 0 && FY >= 0 && FX < Bitmap.Width() && FY < Bitmap.Height();
      const TColor Ours = Inside ? Bitmap.Canvas()->Pixels(FX, FY) : clNone;
      // Inside is tested first because Ours is clNone outside the frame, which could equal the key
      // of a frame without transparency.
      const bool Keyed = Inside && Ours == Frame.TransparentKey();
      // Stays true for keyed and outside pixels of later frames: the expected image is composed
      // and shows there what earlier frames left, which this frame alone can't tell.
      bool Same = true;
      if (Inside && !Keyed)
        Same = Ours == TripleToColor(Pixel[0], Pixel[1], Pixel[2]) && Pixel[3] == 255;
      else if (Index == 0)
        Same = Pixel[3] == 0;
      // Every mismatch is counted but three are reported, so a wholly wrong frame doesn't flood
      // the log.
      if (!Same && ++Mismatches <= 3)
        ADD_FAILURE() << "frame " << Index << " pixel " << X << "," << Y;
    }
  }
}

// Each name in TESTS leads to a .conf manifest, which names the input file, the picture's
// properties and one section per frame with its delay and raw pixel file.
TEST(Conformance, ManifestsAndFramesMatch) {
  const fs::path Dir = Corpus / "conformance";
  std::ifstream Tests(Dir / "TESTS");
  if (!Tests) RXGIF_MISSING_ORACLE() << "conformance suite not found at " << Dir;
  int Matched = 0, LoadedOnly = 0;
  for (std::string Name; Tests >> Name;) {
    SCOPED_TRACE(Name);
    auto Ini = ReadIni(Dir / (Name + ".conf"));
    // The reference stays valid while later lookups add sections to Ini, since a map doesn't move
    // its elements. An absent key reads as an empty string.
    Section& Config = Ini["config"];
    const std::string Bytes = Slurp(Dir / Config["input"]);
    const std::vector<std::string> Frames = Split(Config["frames"]);
    if (Excluded.count(Name) || Frames.empty()) {
      LoadAndDecodeAll(Bytes);
      ++LoadedOnly;
      continue;
    }

    TGIFImage Image;
    TMemoryStream Stream;
    Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    Stream.SetPosition(0);
    ASSERT_NO_THROW(Image.LoadFromStream(Stream));
    EXPECT_EQ(Image.FormatVersion(), Config["version"] == "GIF87a" ? fv87a : fv89a);
    const int Width = std::stoi(Config["width"]), Height = std::stoi(Config["height"]);
    EXPECT_EQ(Image.LogicalWidth(), Width);
    EXPECT_EQ(Image.LogicalHeight(), Height);
    if (Config.count("background")) {
      // The leading mark is cut off and the rest read as hex: "#FF8000" gives 0xFF, 0x80 and 0.
      const int Rgb = std::stoi(Config["background"].substr(1), nullptr, 16);
      EXPECT_EQ(Image.BackdropColor(), TripleToColor(Rgb >> 16, (Rgb >> 8) & 0xFF, Rgb & 0xFF));
    } else {
      EXPECT_EQ(Image.BackdropColor(), clNone);
    }
    const std::string Loop = Config["loop-count"];
    // A loop count of "0" in the manifest stands for a picture that doesn't loop, whereas our own
    // count of 0 means endless, as the next check expects.
    EXPECT_EQ(Image.LoopPresent(), Loop != "0");
    // Our repeat count is limited to 30000.
    if (Loop != "0") {
      EXPECT_EQ(Image.LoopCount(), Loop == "infinite" ? 0 : std::min(std::stoi(Loop), 30000));
    }
    EXPECT_EQ(CommentOf(Image), Config.count("comment") ? Unquote(Config["comment"]) : "");

    // Must stop the test on a difference, because the loop indexes Frames by our frame number.
    ASSERT_EQ(Image.FrameCount(), static_cast<int>(Frames.size()));
    for (int I = 0; I < Image.FrameCount(); ++I) {
      Section& Frame = Ini[Frames[static_cast<std::size_t>(I)]];
      const int Delay = Frame.count("delay") ? std::stoi(Frame["delay"]) : 0;
      // The manifest counts in hundredths of a second: a delay of 7 is 70 ms.
      EXPECT_EQ(Image.FrameAt(I)->DelayMs(), Delay * 10) << "frame " << I;
      ExpectFramePixels(Image, I, Slurp(Dir / Frame["pixels"]), Width, Height);
    }
    ++Matched;
  }
  // 84 names: 62 share our rules; the others may be rejected (no expected frames)
  // or follow other rules (see Excluded).
  EXPECT_EQ(Matched + LoadedOnly, 84);
  // An exact number, because a manifest that reads as empty has no frames and would quietly count
  // as load only.
  EXPECT_EQ(Matched, 62);
  std::cout << "conformance: " << Matched << " matched, " << LoadedOnly << " load only\n";
}

TEST(Conformance, MalformedFilesLoadOrFailCleanly) {
  const fs::path Dir = Corpus / "fuzz-seeds";
  if (!fs::is_directory(Dir)) RXGIF_MISSING_ORACLE() << "fuzz seeds not found at " << Dir;
  int Files = 0;
  for (const auto& Entry : fs::directory_iterator(Dir)) {
    SCOPED_TRACE(Entry.path().filename().string());
    LoadAndDecodeAll(Slurp(Entry.path()));
    ++Files;
  }
  // Keeps an empty or mostly empty folder from passing as a success.
  EXPECT_GT(Files, 200);
}

} // namespace
} // namespace rx::test
