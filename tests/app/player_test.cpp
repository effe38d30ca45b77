// The player as a user meets it: the real program on a private X server with
// no window manager, watched and closed from another X client.
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace test = rx::test;

// The player's window must be the only one, placed where it asks: a server of
// our own, whatever $DISPLAY names, with one connection kept open so that it
// lives until the run ends.
class PrivateServer : public testing::Environment {
public:
  void SetUp() override {
    FServer = std::make_unique<test::XServer>();
    if (FServer->Name().empty()) return;
    setenv("DISPLAY", FServer->Name().c_str(), 1);
    // Windows of a player that has just ended vanish under our requests.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    Connection = XOpenDisplay(FServer->Name().c_str());
  }
  void TearDown() override {
    if (Connection) XCloseDisplay(Connection);
    Connection = nullptr;
    FServer.reset();
  }
  static inline ::Display* Connection = nullptr;

private:
  std::unique_ptr<test::XServer> FServer;
};

testing::Environment* const Server = testing::AddGlobalTestEnvironment(new PrivateServer);

// A player process; its error output goes to a file. Killed if it still runs
// when the object goes.
class Player {
public:
  // DisplayName, when given, is the server it goes to instead of $DISPLAY.
  explicit Player(const char* Path, const std::string& DisplayName = {}) {
    const int Fd = mkstemp(FErrors.data());
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    if (Fd >= 0) posix_spawn_file_actions_adddup2(&Actions, Fd, 2);
    char* Argv[] = {const_cast<char*>(Path), nullptr};
    std::vector<std::string> Env;
    for (char** E = environ; *E; ++E)
      if (DisplayName.empty() || std::strncmp(*E, "DISPLAY=", 8) != 0) Env.emplace_back(*E);
    if (!DisplayName.empty()) Env.push_back("DISPLAY=" + DisplayName);
    std::vector<char*> Envp;
    for (std::string& E : Env)
      Envp.push_back(E.data());
    Envp.push_back(nullptr);
    if (posix_spawn(&FPid, Path, &Actions, nullptr, Argv, Envp.data()) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    if (Fd >= 0) close(Fd);
  }
  ~Player() {
    if (Running()) kill(FPid, SIGKILL);
    if (FPid > 0 && !FExit) waitpid(FPid, nullptr, 0);
    unlink(FErrors.c_str());
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  bool Started() const { return FPid > 0; }
  bool Running() {
    if (FPid <= 0 || FExit) return false;
    int Exit = 0;
    if (waitpid(FPid, &Exit, WNOHANG) == FPid) FExit = Exit;
    return !FExit;
  }
  // The wait status once the process has ended; nullopt if it runs on past Limit.
  std::optional<int> Wait(std::chrono::milliseconds Limit) {
    for (const auto End = Clock::now() + Limit; Running() && Clock::now() < End;)
      std::this_thread::sleep_for(10ms);
    return Running() ? std::nullopt : FExit;
  }
  std::string Errors() const {
    std::ifstream In(FErrors);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }

private:
  pid_t FPid = -1;
  std::optional<int> FExit;
  std::string FErrors = "/tmp/rxgif_player_errors_XXXXXX";
};

bool ExitedWith(const std::optional<int>& Exit, int Code) {
  return Exit && WIFEXITED(*Exit) && WEXITSTATUS(*Exit) == Code;
}

std::string Describe(const std::optional<int>& Exit) {
  if (!Exit) return "still running";
  if (WIFEXITED(*Exit)) return "exit status " + std::to_string(WEXITSTATUS(*Exit));
  return "signal " + std::to_string(WTERMSIG(*Exit));
}

// The client area's width and height: the form's 580 x 562 less a 4-pixel
// frame on each side and the 23-pixel caption. Without a window manager the X
// window is the client area, at the form's outer top-left.
constexpr int ClientWidth = 572, ClientHeight = 531;
// Where the animation control lies in the client area, and its size.
constexpr int ControlLeft = 32, ControlTop = 0, ControlSize = 512;
constexpr std::uint32_t BtnFace = 0xC0C0C0;

// The viewable top-level window named Form1; 0 if none appears within Limit or
// the player ends first.
::Window FindForm1(Player& P, std::chrono::milliseconds Limit = 60s,
                   ::Display* X = PrivateServer::Connection) {
  for (const auto End = Clock::now() + Limit; Clock::now() < End && P.Running();
       std::this_thread::sleep_for(5ms)) {
    ::Window Root, Parent, *Children = nullptr;
    unsigned Count = 0;
    if (!XQueryTree(X, DefaultRootWindow(X), &Root, &Parent, &Children, &Count)) continue;
    ::Window Found = 0;
    for (unsigned I = 0; I < Count && !Found; ++I) {
      char* Name = nullptr;
      XWindowAttributes A{};
      if (XFetchName(X, Children[I], &Name) && Name && std::string(Name) == "Form1" &&
          XGetWindowAttributes(X, Children[I], &A) && A.map_state == IsViewable)
        Found = Children[I];
      if (Name) XFree(Name);
    }
    if (Children) XFree(Children);
    if (Found) return Found;
  }
  return 0;
}

// The client area as the screen shows it, 0x00RRGGBB row by row; empty when
// the window cannot be read.
std::vector<std::uint32_t> Screenshot(::Window Id) {
  XImage* Shot =
      XGetImage(PrivateServer::Connection, Id, 0, 0, ClientWidth, ClientHeight, AllPlanes, ZPixmap);
  if (!Shot) return {};
  std::vector<std::uint32_t> Pixels;
  Pixels.reserve(ClientWidth * ClientHeight);
  for (int Y = 0; Y < ClientHeight; ++Y)
    for (int X = 0; X < ClientWidth; ++X)
      Pixels.push_back(static_cast<std::uint32_t>(XGetPixel(Shot, X, Y) & 0xFFFFFF));
  XDestroyImage(Shot);
  return Pixels;
}

// The control's area of a screenshot as R, G, B bytes.
std::string ControlArea(const std::vector<std::uint32_t>& Shot) {
  std::string Rgb;
  if (Shot.empty()) return Rgb;
  Rgb.reserve(ControlSize * ControlSize * 3);
  for (int Y = ControlTop; Y < ControlTop + ControlSize; ++Y)
    for (int X = ControlLeft; X < ControlLeft + ControlSize; ++X) {
      const std::uint32_t P = Shot[static_cast<std::size_t>(Y * ClientWidth + X)];
      Rgb += {static_cast<char>(P >> 16), static_cast<char>(P >> 8), static_cast<char>(P)};
    }
  return Rgb;
}

// Pixels of the client area outside the control that are not the window's colour.
int StrayBackground(const std::vector<std::uint32_t>& Shot) {
  int Stray = 0;
  for (int Y = 0; Y < ClientHeight; ++Y)
    for (int X = 0; X < ClientWidth; ++X) {
      const bool InControl = X >= ControlLeft && X < ControlLeft + ControlSize && Y >= ControlTop &&
                             Y < ControlTop + ControlSize;
      Stray += !InControl && Shot[static_cast<std::size_t>(Y * ClientWidth + X)] != BtnFace;
    }
  return Stray;
}

void SendClose(::Window Id) {
  test::SendCloseRequest(PrivateServer::Connection, Id);
}

// Every frame as the animation control composes it, from the frame dumper: R,
// G, B bytes of the 512 x 512 image, mapped to the frame's number. Empty on
// failure, with the reason in Why.
std::unordered_map<std::string, int> ComposedFrames(std::string& Why) {
  using Frames = std::unordered_map<std::string, int>;
  auto Fail = [&](const std::string& Text) {
    Why = Text;
    return Frames{};
  };
  std::string Dir = (std::filesystem::temp_directory_path() / "rxgif_composed_XXXXXX").string();
  if (!mkdtemp(Dir.data())) return Fail("no temporary folder");
  struct Remove {
    std::string Path;
    ~Remove() { std::filesystem::remove_all(Path); }
  } Cleanup{Dir};
  test::Child Dump({GIFDUMP_PATH, "--composed", Dir, RXGIF_SOURCE_DIR "/resources/animation.gif"});
  if (!Dump.Finish({}, -1, 600s)) return Fail("gifdump failed");
  Frames Result;
  for (int I = 0; I < 60; ++I) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "composed-%03d.png", I);
    test::Child Read({"stream", "-map", "rgba", "-storage-type", "char", Dir + "/" + Name, "-"});
    const auto Rgba = Read.Finish({}, -1, 60s);
    if (!Rgba || Rgba->size() != std::size_t{4} * ControlSize * ControlSize)
      return Fail(std::string("cannot read ") + Name);
    std::string Rgb;
    for (std::size_t P = 0; P < Rgba->size(); P += 4) {
      if (static_cast<std::uint8_t>((*Rgba)[P + 3]) != 255)
        return Fail(std::string("see-through pixel in ") + Name);
      Rgb.append(*Rgba, P, 3);
    }
    Result.emplace(std::move(Rgb), I);
  }
  if (Result.size() != 60) Why = "composed frames repeat";
  return Result;
}

class PlayerTest : public testing::Test {
protected:
  void SetUp() override {
    if (!PrivateServer::Connection) GTEST_SKIP() << "no X server (Xvfb is not installed)";
  }
};

// ---------------------------------------------------------------- the window

TEST_F(PlayerTest, WindowOpensWhereStoredWithCaptionAndIcon) {
  if (!test::OnPath("xprop")) GTEST_SKIP() << "xprop is not installed";
  Player P(PLAYER_PATH);
  const ::Window Id = FindForm1(P);
  ASSERT_NE(Id, 0u) << P.Errors();
  ::Display* X = PrivateServer::Connection;
  XWindowAttributes A{};
  ASSERT_TRUE(XGetWindowAttributes(X, Id, &A));
  int Left = 0, Top = 0;
  ::Window Child;
  XTranslateCoordinates(X, Id, DefaultRootWindow(X), 0, 0, &Left, &Top, &Child);
  EXPECT_EQ(Left, 341);
  EXPECT_EQ(Top, 130);
  EXPECT_EQ(A.width, ClientWidth);
  EXPECT_EQ(A.height, ClientHeight);

  // The icon, pixel by pixel as its drawing gives it: 16 palette lines
  // "index RRGGBB", then 32 rows of palette indices, a space see-through.
  std::vector<unsigned long> Expected = {32, 32};
  {
    std::ifstream Art(RXGIF_SOURCE_DIR "/resources/icon.txt");
    unsigned long Palette[16] = {};
    for (int I = 0; I < 16; ++I) {
      std::string Index, Rgb;
      Art >> Index >> Rgb;
      Palette[std::stoi(Index, nullptr, 16)] = 0xFF000000ul | std::stoul(Rgb, nullptr, 16);
    }
    std::string Row;
    std::getline(Art, Row); // the end of the last palette line
    for (int Y = 0; Y < 32; ++Y) {
      if (!std::getline(Art, Row)) Row.clear();
      Row.resize(32, ' ');
      for (char C : Row)
        Expected.push_back(C == ' ' ? 0 : Palette[std::stoi(std::string(1, C), nullptr, 16)]);
    }
  }
  test::Child Prop({"xprop", "-id", std::to_string(Id), "-notype", "32c", "_NET_WM_ICON"});
  const auto Icon = Prop.Finish({}, -1, 30s);
  ASSERT_TRUE(Icon);
  std::vector<unsigned long> Shown;
  std::stringstream Items(Icon->substr(Icon->find('=') + 1));
  for (std::string Item; std::getline(Items, Item, ',');)
    Shown.push_back(std::stoul(Item));
  ASSERT_EQ(Shown.size(), Expected.size()) << *Icon;
  for (std::size_t I = 2; I < Shown.size(); ++I)
    if (Shown[I] >> 24 == 0) Shown[I] = 0; // a see-through pixel's colour does not matter
  EXPECT_EQ(Shown, Expected);

  char* Name = nullptr;
  ASSERT_TRUE(XFetchName(X, Id, &Name) && Name);
  EXPECT_STREQ(Name, "Form1");
  XFree(Name);
}

// The control shows frame 0 first, then the frames in order, each exactly as
// the frame dumper composes it, on the window's colour. Frames change at most
// once per 50 ms, which bounds how far the animation can move between two
// screenshots and tells a step forward from a step back.
TEST_F(PlayerTest, ControlPlaysTheComposedFramesInOrderFromFrameZero) {
  if (!test::OnPath("stream")) GTEST_SKIP() << "ImageMagick is not installed";
  std::string Why;
  const auto Frames = ComposedFrames(Why);
  ASSERT_EQ(Frames.size(), 60u) << Why;
  auto FrameOf = [&](const std::vector<std::uint32_t>& Shot) {
    const auto It = Shot.empty() ? Frames.end() : Frames.find(ControlArea(Shot));
    return It == Frames.end() ? -1 : It->second;
  };

  Player P(PLAYER_PATH);
  const ::Window Id = FindForm1(P);
  ASSERT_NE(Id, 0u) << P.Errors();
  // Until its first paint the window shows whatever the server left there.
  auto PreviousStart = Clock::now();
  auto Shot = Screenshot(Id);
  for (const auto End = Clock::now() + 30s; FrameOf(Shot) < 0 && Clock::now() < End;) {
    PreviousStart = Clock::now();
    Shot = Screenshot(Id);
  }
  ASSERT_EQ(FrameOf(Shot), 0) << "the first frame seen";
  EXPECT_EQ(StrayBackground(Shot), 0);

  int Previous = 0, Advanced = 0, Samples = 0;
  std::vector<int> Seen = {0};
  for (const auto End = Clock::now() + 120s; Advanced <= 60 && Clock::now() < End; ++Samples) {
    const auto Start = Clock::now();
    Shot = Screenshot(Id);
    const int Frame = FrameOf(Shot);
    ASSERT_GE(Frame, 0) << "screenshot " << Samples << " after frames "
                        << testing::PrintToString(Seen);
    ASSERT_EQ(StrayBackground(Shot), 0) << "screenshot " << Samples;
    const auto Span =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - PreviousStart);
    const int Step = (Frame - Previous + 60) % 60;
    ASSERT_LE(Step, Span / 50ms + 2)
        << "from frame " << Previous << " to " << Frame << " in " << Span.count() << " ms";
    if (Step) Seen.push_back(Frame);
    Advanced += Step;
    Previous = Frame;
    PreviousStart = Start;
  }
  EXPECT_GT(Advanced, 60) << "a whole round and the wrap to frame 0: "
                          << testing::PrintToString(Seen);
  EXPECT_TRUE(P.Running()) << P.Errors();
}

// ---------------------------------------------------------------- closing

// Closing ends the process with status 0 and nothing on the error output (a
// leak report under the sanitizers would make both fail), before the first tick
// and while the frames change.
TEST_F(PlayerTest, ClosingTheWindowEndsThePlayerCleanly) {
  const struct {
    const char* Name;
    int Changes; // frame changes seen before closing
  } Cases[] = {{"on the first frame", 0}, {"while frames change", 3}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Player P(PLAYER_PATH);
    const ::Window Id = FindForm1(P);
    ASSERT_NE(Id, 0u) << P.Errors();
    std::string Last = ControlArea(Screenshot(Id));
    const auto End = Clock::now() + 60s;
    for (int Seen = 0; Seen < C.Changes;) {
      const auto Shot = Screenshot(Id);
      ASSERT_FALSE(Shot.empty());
      ASSERT_LT(Clock::now(), End) << Seen << " frame changes seen";
      if (std::string Now = ControlArea(Shot); Now != Last) ++Seen, Last = std::move(Now);
      ASSERT_TRUE(P.Running()) << P.Errors();
    }
    SendClose(Id);
    const auto Exit = P.Wait(120s);
    EXPECT_TRUE(ExitedWith(Exit, 0)) << Describe(Exit);
    EXPECT_EQ(P.Errors(), "");
  }
}

// The server going away under a playing window is a failure the player
// reports, unlike a close (above).
TEST_F(PlayerTest, LosingTheDisplayEndsThePlayerWithAFailure) {
  test::XServer Doomed;
  ASSERT_FALSE(Doomed.Name().empty());
  Player P(PLAYER_PATH, Doomed.Name());
  {
    ::Display* X = XOpenDisplay(Doomed.Name().c_str());
    ASSERT_NE(X, nullptr);
    const ::Window Id = FindForm1(P, 60s, X);
    // Closed first: a connection of ours to a dead server would end this test.
    XCloseDisplay(X);
    ASSERT_NE(Id, 0u) << P.Errors();
  }
  Doomed.Kill();
  const auto Exit = P.Wait(60s);
  EXPECT_TRUE(ExitedWith(Exit, 1)) << Describe(Exit);
  EXPECT_NE(P.Errors().find("The connection to the X display \"" + Doomed.Name() + "\" was lost"),
            std::string::npos)
      << P.Errors();
}

// ---------------------------------------------------------------- a damaged picture

// A player built with a picture whose header is damaged reports the reader's
// error and exits with status 1; no window is ever mapped.
TEST_F(PlayerTest, DamagedBuiltInPictureEndsThePlayerBeforeAnyWindow) {
  ::Display* X = PrivateServer::Connection;
  XSelectInput(X, DefaultRootWindow(X), SubstructureNotifyMask);
  XSync(X, True);
  Player P(DAMAGED_PLAYER_PATH);
  const auto Exit = P.Wait(120s);
  EXPECT_TRUE(ExitedWith(Exit, 1)) << Describe(Exit);
  EXPECT_NE(P.Errors().find("Unknown GIF version"), std::string::npos) << P.Errors();

  // Requests the player sent before it ended may still be on their way.
  int Mapped = 0;
  for (const auto End = Clock::now() + 1s; Clock::now() < End; std::this_thread::sleep_for(10ms)) {
    XSync(X, False);
    while (XPending(X)) {
      XEvent E;
      XNextEvent(X, &E);
      Mapped += E.type == MapNotify;
    }
  }
  XSelectInput(X, DefaultRootWindow(X), NoEventMask);
  EXPECT_EQ(Mapped, 0);
}

} // namespace
