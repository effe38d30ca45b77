// gifdump --composed: each frame as the animation control composes and shows
// it, see-through where the control lets its parent show.
#include "display/AnimatorFixtures.h"
#include "support/RgbaPng.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace rx::test {
namespace {

namespace fs = std::filesystem;

// The image's rows as letters, '.' for see-through pixels.
std::vector<std::string> Letters(const RgbaImage& Image) {
  std::vector<std::string> Rows;
  for (int Y = 0; Y < Image.Height; ++Y) {
    std::string Row;
    for (int X = 0; X < Image.Width; ++X) {
      // Pixels lie row by row, four bytes each, red first and alpha last: in a 3-wide image, pixel
      // (1,1) starts at byte (1 * 3 + 1) * 4 = 16.
      const std::uint8_t* P = &Image.Pixels[static_cast<std::size_t>((Y * Image.Width + X) * 4)];
      // Only alpha 0 gives '.'; with any other alpha the pixel is named by its colour alone.
      Row += P[3] == 0 ? '.' : ColorLetter(static_cast<TColor>(RGB(P[0], P[1], P[2])));
    }
    Rows.push_back(Row);
  }
  return Rows;
}

// The number is padded to three digits, so frame 3 gives composed-003.png. This has to match the
// tool's own naming, since the tests open its output by this name.
std::string ComposedName(std::size_t Frame) {
  char Name[48];
  std::snprintf(Name, sizeof Name, "composed-%03zu.png", Frame);
  return Name;
}

int RunDump(const std::string& Arguments) {
  // The shell splits Arguments, so callers quote the paths in it. The output is thrown away: these
  // tests judge the status and the files.
  const std::string Command = std::string(GIFDUMP_PATH) + " " + Arguments + " >/dev/null 2>&1";
  const int Raw = std::system(Command.c_str());
  // A run that did not exit normally gives -1, which is no exit status and so fails every
  // comparison here.
  return WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
}

// Frame 0 keys its C, which makes C the see-through colour; frame 1 is
// restored away before frame 2, whose predecessor is thus rebuilt.
const Animation Sample{3,
                       2,
                       {{0, 0, {"RC", "CR"}, 1, 'C'},
                        {2, 0, {"G", "G"}, 3},
                        {1, 1, {"Y"}, 1, 'K'},
                        {0, 0, {"BBB", "KKK"}, 1, 'K'}},
                       'W'};

class GifDumpComposed : public HeadlessTest {
protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // mkdtemp replaces the X's in place, so the template must be a writable string, and Dir can be
    // taken from it only after the call.
    std::string Template = (fs::temp_directory_path() / "rxgif-composed-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Dir = Template;
  }
  void TearDown() override {
    // With an error code the removal reports failure without throwing, so the base class is still
    // torn down.
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
    HeadlessTest::TearDown();
  }
  std::string Write(const std::string& Name, const GifBuilder& Gif) {
    // The temporary stream is closed at the end of this statement, so the whole file is there
    // before the tool is run on it.
    std::ofstream(Dir / Name, std::ios::binary) << Gif.String();
    return "'" + (Dir / Name).string() + "'";
  }
  fs::path Dir;
};

TEST_F(GifDumpComposed, WritesEveryFrameAsComposedWithItsSeeThroughPixels) {
  const std::string File = Write("sample.gif", AnimationGif(Sample));
  ASSERT_EQ(RunDump("--composed '" + (Dir / "out").string() + "' " + File), 0);
  // Frame 1 adds the G column at x = 2. Its disposal 3 takes that away again before Y lands on
  // (1,1), over the R of frame 0. Frame 3 covers the top row, while its keyed K leaves ".Y."
  // below.
  const std::vector<std::vector<std::string>> Expected = {
      {"R..", ".R."}, {"R.G", ".RG"}, {"R..", ".Y."}, {"BBB", ".Y."}};
  for (std::size_t I = 0; I < Expected.size(); ++I) {
    const std::string Name = ComposedName(I);
    const RgbaImage Image = ReadToolPng(Dir / "out" / Name);
    EXPECT_EQ(Image.Width, 3);
    EXPECT_EQ(Image.Height, 2);
    EXPECT_EQ(Letters(Image), Expected[I]) << Name;
  }
  EXPECT_FALSE(fs::exists(Dir / "out" / "composed-004.png"));
}

// What the tool marks see-through is what a playing control lets its parent
// show: the pixels that change with the parent's colour.
TEST_F(GifDumpComposed, SeeThroughPixelsAreThoseThatShowTheParent) {
  const std::string File = Write("sample.gif", AnimationGif(Sample));
  ASSERT_EQ(RunDump("--composed '" + (Dir / "out").string() + "' " + File), 0);

  std::vector<std::vector<std::string>> Shown[2];
  // No frame of Sample draws M or W, so a pixel that reads M in one run and W in the other can
  // only be the parent.
  const TColor Parents[2] = {LetterColor('M'), LetterColor('W')};
  for (int Run = 0; Run < 2; ++Run) {
    const auto Form = ShownForm(3, 2, Parents[Run]);
    TRxGIFAnimator Control(nullptr);
    Control.SetParent(Form.get());
    LoadAnimation(*Control.Image(), Sample);
    for (std::size_t I = 0; I < Sample.Frames.size(); ++I) {
      // The first frame needs only a repaint; each later one is reached by calling the timer
      // handler directly, so the test does not wait for the delays.
      if (I == 0)
        Control.Repaint();
      else
        Control.TimerTick(nullptr);
      Shown[Run].push_back(SurfaceLetters(Form->Handle(), Rect(0, 0, 3, 2)));
    }
    Control.SetParent(nullptr);
  }
  for (std::size_t I = 0; I < Sample.Frames.size(); ++I) {
    const std::string Name = ComposedName(I);
    const auto Dumped = Letters(ReadToolPng(Dir / "out" / Name));
    for (int Y = 0; Y < 2; ++Y)
      for (int X = 0; X < 3; ++X) {
        const char Over1 = Shown[0][I][Y][X], Over2 = Shown[1][I][Y][X];
        // M against W becomes '.', while R in both runs stays R.
        const char Expected = Over1 != Over2 ? '.' : Over1;
        EXPECT_EQ(Dumped[Y][X], Expected) << Name << " at " << X << "," << Y;
      }
  }
}

TEST_F(GifDumpComposed, AFrameThatCannotBeComposedIsReportedAndTheOthersWritten) {
  // Frame 1 has no colour table at all, so it cannot be decoded.
  GifBuilder Gif;
  // The screen has no global table. Frame 0 brings LetterTable as its local one, in which 1 and 2
  // are R and G; frame 1 brings none.
  Gif.Screen(2, 1).Frame(2, 1, 3, {1, 2}, LetterTable).Frame(1, 1, 3, {1}).Trailer();
  const std::string File = Write("bad.gif", Gif);
  // One failed frame is enough for status 1, even though frame 0 is still written.
  EXPECT_EQ(RunDump("--composed '" + (Dir / "out").string() + "' " + File), 1);
  EXPECT_EQ(Letters(ReadToolPng(Dir / "out" / "composed-000.png")), std::vector<std::string>{"RG"});
  EXPECT_FALSE(fs::exists(Dir / "out" / "composed-001.png"));
}

} // namespace
} // namespace rx::test
