// The frame dumper's output, errors and saving.
#include "support/GifBuilder.h"
#include "support/Oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace rx::test {
namespace {

namespace fs = std::filesystem;

struct Result {
  int Status;
  std::string Output;
};

// Runs gifdump with Arguments, stdout and stderr together.
Result RunDump(const std::string& Arguments) {
  const std::string Command = std::string(GIFDUMP_PATH) + " " + Arguments + " 2>&1";
  FILE* Pipe = popen(Command.c_str(), "r");
  Result R{-1, ""};
  if (!Pipe) return R;
  char Buffer[512];
  while (std::fgets(Buffer, sizeof Buffer, Pipe))
    R.Output += Buffer;
  const int Raw = pclose(Pipe);
  R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return R;
}

class GifDump : public testing::Test {
protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "rxgif-gifdump-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Dir = Template;
  }
  void TearDown() override {
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
  }
  std::string Write(const std::string& Name, const GifBuilder& Gif) {
    std::ofstream(Dir / Name, std::ios::binary) << Gif.String();
    return "'" + (Dir / Name).string() + "'";
  }
  fs::path Dir;
};

TEST_F(GifDump, PrintsThePictureAndEveryFrame) {
  GifBuilder Gif;
  Gif.Screen(3, 2, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}}).Loop(5);
  Gif.GraphicControl(0x09, 7, 1).Image(1, 0, 2, 1, 2, UncompressedCodes(2, {0, 1}));
  Gif.Image(0, 0, 3, 2, 2, UncompressedCodes(2, {2, 3, 2, 3, 2, 3}), {}, true);
  Gif.Image(0, 0, 65535, 2000, 2, UncompressedCodes(2, {1}));
  Gif.Comment({"hi"}).Trailer();
  const std::string File = Write("sample.gif", Gif);

  const Result R = RunDump("--frames '" + (Dir / "out").string() + "' " + File);
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(R.Output,
            "screen 3x2 frames 3 version 89a loop yes 5 comments 1\n"
            "frame 0 origin 1,0 size 2x1 delay 70 disposal 2 transparent #ffffff interlaced no "
            "damaged no\n"
            "frame 1 origin 0,0 size 3x2 delay 0 disposal 0 transparent none interlaced yes "
            "damaged no\n"
            "frame 2 origin 0,0 size 65535x2000 delay 0 disposal 0 transparent none interlaced no "
            "damaged no error Out of system resources\n");
  EXPECT_TRUE(fs::exists(Dir / "out" / "frame-000.png"));
  EXPECT_TRUE(fs::exists(Dir / "out" / "frame-001.png"));
  EXPECT_FALSE(fs::exists(Dir / "out" / "frame-002.png"));

  if (!fs::exists("/usr/bin/convert")) RXGIF_MISSING_ORACLE() << "ImageMagick is not installed";
  const std::string Raw = (Dir / "frame.rgba").string();
  const std::string Command = "/usr/bin/convert '" + (Dir / "out" / "frame-000.png").string() +
                              "' -depth 8 rgba:'" + Raw + "'";
  ASSERT_EQ(std::system(Command.c_str()), 0);
  std::ifstream In(Raw, std::ios::binary);
  const std::string Pixels((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_EQ(Pixels.size(), 8u);
  EXPECT_EQ(Pixels.substr(0, 4), std::string("\0\0\0\xFF", 4)); // black, opaque
  EXPECT_EQ(Pixels[7], '\0');                                   // white is see-through
}

TEST_F(GifDump, FailingLoadPrintsTheErrorAndExitsWithOne) {
  const Result Bad = RunDump(Write("bad.gif", GifBuilder("GIF90a").Screen(1, 1)));
  EXPECT_EQ(Bad.Output, "Unknown GIF version\n");
  EXPECT_EQ(Bad.Status, 1);
  EXPECT_EQ(RunDump("'" + (Dir / "missing.gif").string() + "'").Status, 1);
  EXPECT_EQ(RunDump("").Status, 2);
}

// The saved copy holds the file's own raster bytes and screen; a picture the
// writer refuses leaves no file and exits with one, after the frame lines.
TEST_F(GifDump, SaveWritesThePictureThroughTheWriter) {
  GifBuilder Gif;
  const Bytes Raster = UncompressedCodes(2, {1, 2, 3, 0});
  Gif.Screen(2, 2, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}});
  Gif.GraphicControl(0x04, 3, 0).Image(0, 0, 2, 2, 2, Raster).Trailer();
  const std::string Saved = (Dir / "saved.gif").string();
  const Result R = RunDump("--save '" + Saved + "' " + Write("in.gif", Gif));
  EXPECT_EQ(R.Status, 0) << R.Output;
  const Result Again = RunDump("'" + Saved + "'");
  EXPECT_EQ(Again.Output, "screen 2x2 frames 1 version 89a loop no 1 comments 0\n"
                          "frame 0 origin 0,0 size 2x2 delay 30 disposal 1 transparent none "
                          "interlaced no damaged no\n");
  std::ifstream In(Saved, std::ios::binary);
  const std::string Written((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const Bytes Block = SubBlocks(Raster);
  EXPECT_NE(Written.find(std::string(Block.begin(), Block.end())), std::string::npos);

  // A global table of 3 entries cannot be written back.
  GifBuilder Short;
  Short.Byte('G').Text("IF89a").Word(1).Word(1).Byte(0xF1).Byte(0).Byte(0);
  Short.Raw(Bytes{0, 0, 0, 255, 255, 255, 255, 0, 0});
  const std::string Refused = (Dir / "refused.gif").string();
  const Result Bad = RunDump("--save '" + Refused + "' " + Write("short.gif", Short));
  EXPECT_EQ(Bad.Status, 1);
  EXPECT_NE(Bad.Output.find("save: "), std::string::npos) << Bad.Output;
  EXPECT_FALSE(fs::exists(Refused));
}

} // namespace
} // namespace rx::test
