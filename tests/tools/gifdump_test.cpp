// The frame dumper's output, errors and saving.
#include "support/GifBuilder.h"
#include "support/Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace rx::test {
namespace {

namespace fs = std::filesystem;

// What one run of the tool left: its exit status, or -1 when it could not be started or did not
// exit normally, and all the text it printed.
struct Result {
  int Status;
  std::string Output;
};

// Runs gifdump with Arguments, stdout and stderr together.
Result RunDump(const std::string& Arguments) {
  // Merging the error output means that an unexpected message also breaks the exact comparisons of
  // Output below.
  const std::string Command = std::string(GIFDUMP_PATH) + " " + Arguments + " 2>&1";
  FILE* Pipe = popen(Command.c_str(), "r");
  Result R{-1, ""};
  if (!Pipe) return R;
  char Buffer[512];
  // fgets stops after 511 characters or a newline, which it keeps; appending the pieces joins
  // longer lines again. Reading to the end before pclose lets the tool finish writing.
  while (std::fgets(Buffer, sizeof Buffer, Pipe))
    R.Output += Buffer;
  const int Raw = pclose(Pipe);
  R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  return R;
}

// Gives each test a directory of its own for its input files and whatever the tool writes, removed
// afterwards whether or not the test passed.
class GifDump : public testing::Test {
protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "rxgif-gifdump-XXXXXX").string();
    // The X's are replaced in place, so Template holds the real name only after this call.
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    Dir = Template;
  }
  void TearDown() override {
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
  }
  std::string Write(const std::string& Name, const GifBuilder& Gif) {
    std::ofstream(Dir / Name, std::ios::binary) << Gif.String();
    // The path comes back in single quotes, ready to be put into a shell command; callers add no
    // quotes of their own.
    return "'" + (Dir / Name).string() + "'";
  }
  fs::path Dir;
};

TEST_F(GifDump, PrintsThePictureAndEveryFrame) {
  GifBuilder Gif;
  Gif.Screen(3, 2, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}}).Loop(5);
  // Flags 0x09 are disposal 2 (0x09 >> 2) with the transparency bit set. The delay of 7 hundredths
  // is printed as 70 ms, and key index 1 is white in the table above, hence "#ffffff".
  Gif.GraphicControl(0x09, 7, 1).Image(1, 0, 2, 1, 2, UncompressedCodes(2, {0, 1}));
  // This frame has no graphic control before it, so it is expected with delay 0, disposal 0 and no
  // key. The closing true makes it interlaced.
  Gif.Image(0, 0, 3, 2, 2, UncompressedCodes(2, {2, 3, 2, 3, 2, 3}), {}, true);
  // A frame of 131,070,000 pixels with a single pixel code: the file still loads and the frame's
  // facts are printed, but its pixels cannot be produced.
  Gif.Image(0, 0, 65535, 2000, 2, UncompressedCodes(2, {1}));
  Gif.Comment({"hi"}).Trailer();
  const std::string File = Write("sample.gif", Gif);

  const Result R = RunDump("--frames '" + (Dir / "out").string() + "' " + File);
  // A frame that fails to decode does not change the status here; it shows only as the error at
  // the end of its line and as a PNG that is not there.
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(R.Output,
            "screen 3x2 frames 3 version 89a loop yes 5 comments 1\n"
            "frame 0 origin 1,0 size 2x1 delay 70 disposal 2 transparent #ffffff interlaced no "
            "damaged no\n"
            "frame 1 origin 0,0 size 3x2 delay 0 disposal 0 transparent none interlaced yes "
            "damaged no\n"
            "frame 2 origin 0,0 size 65535x2000 delay 0 disposal 0 transparent none interlaced no "
            "damaged no error Out of system resources\n"
            "comment picture hi\n");
  EXPECT_TRUE(fs::exists(Dir / "out" / "frame-000.png"));
  EXPECT_TRUE(fs::exists(Dir / "out" / "frame-001.png"));
  EXPECT_FALSE(fs::exists(Dir / "out" / "frame-002.png"));

  // ImageMagick is needed only from here on, so the expectations above are checked on machines
  // without it too.
  if (!fs::exists("/usr/bin/convert")) RXGIF_MISSING_ORACLE() << "ImageMagick is not installed";
  const std::string Raw = (Dir / "frame.rgba").string();
  const std::string Command = "/usr/bin/convert '" + (Dir / "out" / "frame-000.png").string() +
                              "' -depth 8 rgba:'" + Raw + "'";
  ASSERT_EQ(std::system(Command.c_str()), 0);
  std::ifstream In(Raw, std::ios::binary);
  const std::string Pixels((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Two pixels of four bytes each, as frame 0 is 2x1.
  ASSERT_EQ(Pixels.size(), 8u);
  // The length is given because the literal starts with a zero byte; without it the string would
  // be empty.
  EXPECT_EQ(Pixels.substr(0, 4), std::string("\0\0\0\xFF", 4)); // black, opaque
  EXPECT_EQ(Pixels[7], '\0');                                   // white is see-through
}

TEST_F(GifDump, FailingLoadPrintsTheErrorAndExitsWithOne) {
  // The signature is well formed but names a version the loader does not know, and that message
  // must be the only output.
  const Result Bad = RunDump(Write("bad.gif", GifBuilder("GIF90a").Screen(1, 1)));
  EXPECT_EQ(Bad.Output, "Unknown GIF version\n");
  EXPECT_EQ(Bad.Status, 1);
  EXPECT_EQ(RunDump("'" + (Dir / "missing.gif").string() + "'").Status, 1);
  // Missing arguments have a status of their own, 2, apart from the 1 of a file that cannot be
  // loaded.
  EXPECT_EQ(RunDump("").Status, 2);
}

// Data that ends before any frame, or a folder, is no picture: one line on
// the error output that says why, status 1, nothing on standard output.
TEST_F(GifDump, FileWithoutAPictureSaysWhy) {
  const std::string Head =
      Write("head.gif", GifBuilder().Screen(4, 4, {{0, 0, 0}, {9, 9, 9}}).Trailer());
  // Opening the stream already creates the file; nothing is written, so it stays at zero bytes.
  std::ofstream(Dir / "empty.gif").flush();
  // Seven bytes: the six of the signature and one of the seven that the screen descriptor needs.
  std::ofstream(Dir / "short.gif", std::ios::binary) << "GIF89a\x01";
  const struct {
    std::string File;
    const char* Why;
  } Cases[] = {
      {"'" + (Dir / "empty.gif").string() + "'", "the file holds no picture (it is empty)"},
      {"'" + (Dir / "short.gif").string() + "'",
       "the file holds no picture (it ends inside its header)"},
      {Head, "the file holds no picture (it has no image)"},
      {"'" + Dir.string() + "'", "it is a folder"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    const Result R = RunDump(C.File);
    EXPECT_EQ(R.Status, 1);
    // The picture line starts with "screen", so its absence shows that the dump never began.
    EXPECT_EQ(R.Output.find("screen"), std::string::npos) << R.Output;
    EXPECT_NE(R.Output.find(C.Why), std::string::npos) << R.Output;
    // Exactly one newline means that the reason is neither repeated nor followed by anything else.
    EXPECT_EQ(std::count(R.Output.begin(), R.Output.end(), '\n'), 1) << R.Output;
  }
}

// A comment before a frame belongs to that frame; it is counted and shown with
// it, and what a terminal would act on is shown escaped.
TEST_F(GifDump, ShowsEveryCommentTheFramesIncluded) {
  GifBuilder Gif;
  Gif.Screen(1, 1, {{0, 0, 0}, {255, 255, 255}});
  // The second text holds a raw escape byte and the sequence that clears a terminal. Both texts
  // stand before the frame, so they are listed under frame 0.
  Gif.Comment({"made by hand", "line\x1b[2J"}).Frame(1, 1, 2, {1});
  Gif.Comment({"the end"}).Trailer();
  const Result R = RunDump(Write("comments.gif", Gif));
  EXPECT_EQ(R.Status, 0);
  // The count of 3 is the frame's two texts plus the picture's one. The doubled backslash expects
  // the four visible characters \x1b in place of the escape byte.
  EXPECT_EQ(R.Output, "screen 1x1 frames 1 version 89a loop no 1 comments 3\n"
                      "frame 0 origin 0,0 size 1x1 delay 0 disposal 0 transparent none "
                      "interlaced no damaged no\n"
                      "comment frame 0 made by hand\n"
                      "comment frame 0 line\\x1b[2J\n"
                      "comment picture the end\n");
}

// The saved copy holds the file's own raster bytes and screen; a save that
// fails leaves no file and exits with one, after the frame lines.
TEST_F(GifDump, SaveWritesThePictureThroughTheWriter) {
  GifBuilder Gif;
  const Bytes Raster = UncompressedCodes(2, {1, 2, 3, 0});
  Gif.Screen(2, 2, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}});
  // Flags 0x04 are disposal 1 with the transparency bit clear, so the index 0 that follows is not
  // a key and the dump must say "transparent none". The delay of 3 is printed as 30 ms.
  Gif.GraphicControl(0x04, 3, 0).Image(0, 0, 2, 2, 2, Raster).Trailer();
  const std::string Saved = (Dir / "saved.gif").string();
  const Result R = RunDump("--save '" + Saved + "' " + Write("in.gif", Gif));
  EXPECT_EQ(R.Status, 0) << R.Output;
  // Dumping the saved copy shows that it loads again with the same screen, delay and disposal.
  const Result Again = RunDump("'" + Saved + "'");
  EXPECT_EQ(Again.Output, "screen 2x2 frames 1 version 89a loop no 1 comments 0\n"
                          "frame 0 origin 0,0 size 2x2 delay 30 disposal 1 transparent none "
                          "interlaced no damaged no\n");
  std::ifstream In(Saved, std::ios::binary);
  const std::string Written((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const Bytes Block = SubBlocks(Raster);
  // The raster is looked for with its sub-block lengths, byte for byte. A copy that was decoded
  // and encoded again could show the same pixels and still fail this.
  EXPECT_NE(Written.find(std::string(Block.begin(), Block.end())), std::string::npos);

  // A file that cannot be made. (A picture without frames, which the writer
  // refuses, no longer gets this far: see FileWithoutAPictureSaysWhy.)
  const std::string Refused = (Dir / "missing" / "refused.gif").string();
  // The folder "missing" does not exist, so the output cannot be opened although the input itself
  // is good.
  const Result Bad = RunDump("--save '" + Refused + "' " + Write("again.gif", Gif));
  EXPECT_EQ(Bad.Status, 1);
  EXPECT_NE(Bad.Output.find("save: "), std::string::npos) << Bad.Output;
  EXPECT_FALSE(fs::exists(Refused));
}

} // namespace
} // namespace rx::test
