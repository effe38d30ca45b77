// GIFs made at run time by ImageMagick and gifsicle decode to the same frame
// pixels as ImageMagick's own decoder gives for each frame's raster.
#include "gif/GifFixtures.h"
#include "gif/RxGIF.h"
#include "support/Oracle.h"
#include "support/Scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace rx::test {
namespace {

namespace fs = std::filesystem;

// Builds GIFs by running shell commands in a scratch directory, then checks the library's decoder
// against ImageMagick's output for the same files. Each table entry goes through placeholder
// expansion and a shell run, after which ImageMagick dumps its frames as raw RGBA files plus a
// list of frame sizes. The test loads the same GIF through a memory stream and walks the size
// list, comparing dimensions, damage flag and pixels frame by frame. The dumps must exist before
// the comparison starts, as they supply both the loop's length and the expected bytes.
struct Fixture {
  const char* Name;
  // Set for commands that contain %g; those entries are skipped, not failed, when gifsicle is
  // absent.
  bool NeedsGifsicle;
  // Run in the scratch directory; %c is ImageMagick's convert, %g gifsicle.
  const char* Command;
};

// Each command has to leave its result in a file called Name plus ".gif", because the test derives
// the file name from Name.
const Fixture Fixtures[] = {
    {"interlaced", false,
     "%c -size 37x23 -seed 7 plasma:fractal -colors 97 -interlace GIF interlaced.gif"},
    // Local tables of 64 and 256 colours, disposals 1, 2 and 3, a frame inside the screen.
    {"local-tables", false,
     "%c -delay 7 -dispose None -size 19x13 gradient:red-blue -dispose Background -size 11x5 "
     "-page +3+4 -seed 3 plasma:fractal -dispose Previous -page +0+0 -size 19x13 -seed 5 "
     "plasma:fractal -loop 0 local-tables.gif"},
    {"transparent", false,
     "%c -size 21x17 xc:none -fill red -draw \"circle 10,8 10,3\" -fill blue -draw "
     "\"rectangle 0,0 4,4\" transparent.gif"},
    {"two-colours", false, "%c -size 33x9 pattern:checkerboard -monochrome two-colours.gif"},
    {"eleven-colours", false, "%c -size 13x7 -seed 9 plasma:fractal -colors 11 eleven-colours.gif"},
    // Optimised: sub-rectangles, transparent pixels and code sizes below the table's depth.
    {"optimised", true,
     "%c -delay 5 -size 23x15 -seed 1 plasma:fractal -seed 2 plasma:fractal -size 9x4 -page +5+6 "
     "xc:orange -loop 0 source.gif && %g -O3 --colors 64 source.gif > optimised.gif"},
    {"interlaced-transparent", true,
     "%c -size 15x11 xc:none -fill green -draw \"circle 7,5 7,1\" plain.gif && %g --interlace "
     "plain.gif > interlaced-transparent.gif"},
};

std::string Expand(std::string Command, const std::string& Convert, const std::string& Gifsicle) {
  // Every search starts again from the front, so a tool path must not itself contain the
  // placeholder or the loop would not end.
  for (std::size_t At; (At = Command.find("%c")) != std::string::npos;)
    Command.replace(At, 2, Convert);
  for (std::size_t At; (At = Command.find("%g")) != std::string::npos;)
    Command.replace(At, 2, Gifsicle);
  return Command;
}

TEST(IndependentDecoder, FramesMatchImageMagick) {
  const std::string Convert = FindTool({"/usr/bin/convert", "/usr/bin/magick"});
  const std::string Gifsicle = FindTool({"/usr/bin/gifsicle"});
  if (Convert.empty())
    RXGIF_MISSING_ORACLE() << "ImageMagick is not installed (scripts/deps.sh installs it)";
  ScratchDir Scratch;
  ASSERT_FALSE(Scratch.Path().empty());

  int Compared = 0;
  for (const Fixture& F : Fixtures) {
    if (F.NeedsGifsicle && Gifsicle.empty()) continue;
    SCOPED_TRACE(F.Name);
    const std::string Dir = Scratch.Path().string();
    const std::string Gif = std::string(F.Name) + ".gif";
    // The cd happens in the shell that std::system starts, so the test process keeps its own
    // working directory.
    const std::string Make = "cd '" + Dir + "' && " + Expand(F.Command, Convert, Gifsicle);
    ASSERT_EQ(std::system(Make.c_str()), 0) << Make;
    // +adjoin writes one headerless file per frame, numbered from 0, with four bytes per pixel.
    // The second command prints one "width height" line per frame.
    const std::string Decode = "cd '" + Dir + "' && " + Convert + " " + Gif +
                               " -depth 8 +adjoin rgba:expected-%d.rgba && " + Convert + " " + Gif +
                               " -format '%w %h\\n' info: > sizes.txt";
    ASSERT_EQ(std::system(Decode.c_str()), 0) << Decode;

    TGIFImage Image;
    TMemoryStream Stream;
    const auto Bytes = ReadFileBytes(Scratch.Path() / Gif);
    Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    // Writing leaves the position at the end, so loading needs the rewind.
    Stream.SetPosition(0);
    ASSERT_NO_THROW(Image.LoadFromStream(Stream));

    std::ifstream Sizes(Scratch.Path() / "sizes.txt");
    int Index = 0;
    for (int Width, Height; Sizes >> Width >> Height; ++Index) {
      // Checked before FrameAt, so an extra frame on ImageMagick's side stops the test here.
      ASSERT_LT(Index, Image.FrameCount());
      TGIFFrame& Frame = *Image.FrameAt(Index);
      TBitmap& Bitmap = *Frame.FrameBitmap();
      ASSERT_EQ(Bitmap.Width(), Width) << "frame " << Index;
      ASSERT_EQ(Bitmap.Height(), Height) << "frame " << Index;
      EXPECT_FALSE(Frame.Damaged());
      const auto Expected =
          ReadFileBytes(Scratch.Path() / ("expected-" + std::to_string(Index) + ".rgba"));
      // Guards the pointer arithmetic below: a 37x23 frame needs 37 * 23 * 4 = 3404 bytes.
      ASSERT_EQ(Expected.size(), static_cast<std::size_t>(Width * Height * 4));
      int Mismatches = 0;
      for (int Y = 0; Y < Height; ++Y) {
        for (int X = 0; X < Width; ++X) {
          // Rows are top first without padding: in a 19-pixel-wide frame, pixel 2,1 starts at byte
          // (19 + 2) * 4 = 84.
          const auto* P = Expected.data() + (Y * Width + X) * 4;
          // Partial alpha counts as a mismatch, since only 0 and 255 can match.
          const TColor Ours = Bitmap.Canvas()->Pixels(X, Y);
          // See-through pixels carry the colour the frame's bitmap keys on.
          const bool Same = P[3] == 0 ? Ours == Frame.BitmapKey()
                                      : P[3] == 255 && Ours == TripleToColor(P[0], P[1], P[2]);
          // Reports at most three pixels per frame, which keeps a badly decoded frame from
          // flooding the log.
          if (!Same && ++Mismatches <= 3)
            ADD_FAILURE() << "frame " << Index << " pixel " << X << "," << Y;
        }
      }
    }
    // Catches frames that the library found beyond the end of the size list, which the loop never
    // visits.
    EXPECT_EQ(Index, Image.FrameCount());
    ++Compared;
  }
  // Shows whether entries were skipped: 7 with gifsicle, 5 without.
  std::cout << "independent decoder: " << Compared << " files compared\n";
}

} // namespace
} // namespace rx::test
