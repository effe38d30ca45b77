// The example that reads a GIF from standard input as it arrives, run as a
// user runs it: behind a pipe.
#include "ExampleInput.h"
#include "support/RunCommand.h"
#include "support/Scratch.h"

#include <gtest/gtest.h>

#include <string>

namespace rx::test {
namespace {

TEST(StreamFramesExample, PrintsEachFrameFromAPipe) {
  ScratchDir Dir;
  const auto In = Dir.Path() / "in.gif";
  WriteExampleGif(In);
  const std::string Example = std::string("'") + STREAM_FRAMES_PATH + "'";
  // The first bytes come on their own, the rest a moment later.
  const CommandResult R = RunCommand("(head -c 20 '" + In.string() + "'; sleep 0.2; tail -c +21 '" +
                                     In.string() + "') | " + Example);
  ASSERT_EQ(R.Status, 0) << R.Output;
  EXPECT_EQ(R.Output, "screen 3x1\n"
                      "frame 0 3x1 at 0,0 delay 100 opaque 2\n"
                      "frame 1 1x1 at 1,0 delay 200 opaque 1\n"
                      "frame 2 1x1 at 2,0 delay 300 opaque 1\n"
                      "end, 3 frames\n");

  const CommandResult Bad = RunCommand("echo hello | " + Example);
  EXPECT_EQ(Bad.Status, 1);
  EXPECT_EQ(Bad.Output, "Unknown GIF version\n");
}

} // namespace
} // namespace rx::test
