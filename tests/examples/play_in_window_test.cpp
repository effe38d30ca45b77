// The example that plays a file in a window of its own, on a real X server: it
// ends by itself after its time limit, and on a close request.
#include "support/GifBuilder.h"
#include "support/Oracle.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace rx::test {
namespace {

testing::Environment* const Server = testing::AddGlobalTestEnvironment(new XServerEnvironment);

// A two-frame 4 x 2 animation.
std::vector<std::uint8_t> SmallAnimation() {
  GifBuilder Gif;
  Gif.Screen(4, 2, {{255, 0, 0}, {0, 0, 255}});
  for (int Index : {0, 1}) {
    Gif.GraphicControl(0x04, 5, 0);
    Gif.Image(0, 0, 4, 2, 2, UncompressedCodes(2, std::vector<int>(8, Index)));
  }
  Gif.Trailer();
  return Gif.Data();
}

// The top-level window whose name is Name; 0 when there is none yet.
::Window WindowNamed(::Display* X, const std::string& Name) {
  ::Window Root, Parent, *Children = nullptr;
  unsigned Count = 0;
  ::Window Found = 0;
  if (!XQueryTree(X, DefaultRootWindow(X), &Root, &Parent, &Children, &Count)) return 0;
  for (unsigned I = 0; I < Count && !Found; ++I) {
    char* Title = nullptr;
    if (XFetchName(X, Children[I], &Title) && Title) {
      if (Name == Title) Found = Children[I];
      XFree(Title);
    }
  }
  if (Children) XFree(Children);
  return Found;
}

TEST(PlayInWindowExample, EndsAfterItsTimeLimit) {
  if (!HaveDisplay()) RXGIF_MISSING_ORACLE() << "no X server";
  const TempFile Gif(SmallAnimation());
  Child Example({PLAY_IN_WINDOW_PATH, Gif.Path(), "1"});
  EXPECT_TRUE(Example.Finish(nullptr, -1, std::chrono::seconds(20)).has_value());
}

TEST(PlayInWindowExample, EndsOnACloseRequest) {
  if (!HaveDisplay()) RXGIF_MISSING_ORACLE() << "no X server";
  const TempFile Gif(SmallAnimation());
  Child Example({PLAY_IN_WINDOW_PATH, Gif.Path()});
  ::Display* X = XOpenDisplay(nullptr);
  ASSERT_NE(X, nullptr);
  ::Window Shown = 0;
  for (const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !Shown && std::chrono::steady_clock::now() < End;
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    Shown = WindowNamed(X, Gif.Path());
  ASSERT_NE(Shown, 0u) << "no window named after the file";
  SendCloseRequest(X, Shown);
  XCloseDisplay(X);
  EXPECT_TRUE(Example.Finish(nullptr, -1, std::chrono::seconds(20)).has_value());
}

} // namespace
} // namespace rx::test
