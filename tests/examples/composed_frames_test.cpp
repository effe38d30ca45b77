// The example that writes composed frames as RGBA, run as a user runs it.
#include "ExampleInput.h"
#include "support/RunCommand.h"
#include "support/Scratch.h"

#include <gtest/gtest.h>

#include <string>

namespace rx::test {
namespace {

CommandResult RunExample(const std::string& Arguments) {
  return RunCommand(std::string("'") + COMPOSED_FRAMES_PATH + "' " + Arguments);
}

// The current frame's key K makes black the see-through colour: see-through
// where frame 0 leaves its pixel, and where frame 1 is restored to background.
TEST(ComposedFramesExample, WritesEveryComposedFrameWithItsDelay) {
  ScratchDir Dir;
  const auto In = Dir.Path() / "in.gif";
  WriteExampleGif(In);
  const CommandResult R = RunExample("'" + In.string() + "' '" + Dir.Path().string() + "'");
  ASSERT_EQ(R.Status, 0) << R.Output;
  const std::string D = Dir.Path().string();
  EXPECT_EQ(R.Output, "frame 0 3x1 delay 100 " + D + "/frame-0.rgba\n" + "frame 1 3x1 delay 200 " +
                          D + "/frame-1.rgba\n" + "frame 2 3x1 delay 300 " + D + "/frame-2.rgba\n");

  const Bytes Clear = {0, 0, 0, 0}, Red = {255, 0, 0, 255}, Green = {0, 255, 0, 255},
              Blue = {0, 0, 255, 255};
  const auto Row = [](std::initializer_list<Bytes> Pixels) {
    Bytes Out;
    for (const Bytes& P : Pixels)
      Out.insert(Out.end(), P.begin(), P.end());
    return Out;
  };
  EXPECT_EQ(ReadFileBytes(Dir.Path() / "frame-0.rgba"), Row({Clear, Red, Red}));
  EXPECT_EQ(ReadFileBytes(Dir.Path() / "frame-1.rgba"), Row({Clear, Green, Red}));
  EXPECT_EQ(ReadFileBytes(Dir.Path() / "frame-2.rgba"), Row({Clear, Clear, Blue}));
}

TEST(ComposedFramesExample, AFileThatCannotBeReadGivesItsErrorAndStatusOne) {
  ScratchDir Dir;
  const CommandResult R =
      RunExample("'" + (Dir.Path() / "missing.gif").string() + "' '" + Dir.Path().string() + "'");
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Output.find("missing.gif"), std::string::npos) << R.Output;
}

} // namespace
} // namespace rx::test
