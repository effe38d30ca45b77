// The player as a user meets it: the real program on a private X server with
// no window manager, watched and closed from another X client.
#include "support/GifBuilder.h"
#include "support/Oracle.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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
  // Args follow the program's path; DisplayName, when given, is the server it
  // goes to instead of $DISPLAY.
  // Input, when given, is its standard input.
  explicit Player(const char* Path, const std::vector<std::string>& Args = {},
                  const std::string& DisplayName = {}, int Input = -1) {
    const int Fd = mkstemp(FErrors.data());
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    if (Input >= 0)
      posix_spawn_file_actions_adddup2(&Actions, Input, 0);
    else
      posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    if (Fd >= 0) posix_spawn_file_actions_adddup2(&Actions, Fd, 2);
    std::vector<char*> Argv = {const_cast<char*>(Path)};
    for (const std::string& A : Args)
      Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    rx::test::ChildEnvironment Env(DisplayName);
    if (posix_spawn(&FPid, Path, &Actions, nullptr, Argv.data(), Env.Pointers()) != 0) FPid = -1;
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

// The viewable top-level window named Caption; 0 if none appears within Limit
// or the player ends first.
::Window FindWindowNamed(Player& P, const std::string& Caption,
                         std::chrono::milliseconds Limit = 60s,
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
      if (XFetchName(X, Children[I], &Name) && Name && std::string(Name) == Caption &&
          XGetWindowAttributes(X, Children[I], &A) && A.map_state == IsViewable)
        Found = Children[I];
      if (Name) XFree(Name);
    }
    if (Children) XFree(Children);
    if (Found) return Found;
  }
  return 0;
}

::Window FindForm1(Player& P, std::chrono::milliseconds Limit = 60s,
                   ::Display* X = PrivateServer::Connection) {
  return FindWindowNamed(P, "Form1", Limit, X);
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
    if (!PrivateServer::Connection) RXGIF_MISSING_ORACLE() << "no X server (Xvfb is not installed)";
  }
};

// ---------------------------------------------------------------- the window

TEST_F(PlayerTest, WindowOpensWhereStoredWithCaptionAndIcon) {
  if (!test::OnPath("xprop")) RXGIF_MISSING_ORACLE() << "xprop is not installed";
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
  if (!test::OnPath("stream")) RXGIF_MISSING_ORACLE() << "ImageMagick is not installed";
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
  Player P(PLAYER_PATH, {}, Doomed.Name());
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

// ---------------------------------------------------------------- pictures of the user's

// A folder for the pictures a test makes, removed with the object.
struct ScratchDir {
  ScratchDir() {
    Path = (std::filesystem::temp_directory_path() / "rxgif_viewer_XXXXXX").string();
    if (!mkdtemp(Path.data())) Path.clear();
  }
  ~ScratchDir() {
    if (!Path.empty()) std::filesystem::remove_all(Path);
  }
  std::string Path;
};

bool RunTool(const std::vector<std::string>& Args) {
  test::Child C(Args);
  return C.Finish({}, -1, 60s).has_value();
}

// A window's client area as the screen shows it.
struct Shot {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Pixels; // 0x00RRGGBB, rows top-down
  std::uint32_t At(int X, int Y) const {
    return Pixels[static_cast<std::size_t>(Y) * static_cast<std::size_t>(Width) +
                  static_cast<std::size_t>(X)];
  }
  friend bool operator==(const Shot&, const Shot&) = default;
};

// For failure messages: the sizes, and the first pixel that differs.
std::string Difference(const Shot& Seen, const Shot& Expected) {
  std::ostringstream Out;
  Out << "seen " << Seen.Width << "x" << Seen.Height << ", expected " << Expected.Width << "x"
      << Expected.Height;
  if (Seen.Width != Expected.Width || Seen.Height != Expected.Height) return Out.str();
  for (int Y = 0; Y < Seen.Height; ++Y)
    for (int X = 0; X < Seen.Width; ++X)
      if (Seen.At(X, Y) != Expected.At(X, Y)) {
        Out << std::hex << "; at (" << std::dec << X << ", " << Y << ") " << std::hex
            << Seen.At(X, Y) << " instead of " << Expected.At(X, Y);
        return Out.str();
      }
  return Out.str();
}

Shot Capture(::Window Id) {
  ::Display* X = PrivateServer::Connection;
  Shot Result;
  XWindowAttributes A{};
  if (!XGetWindowAttributes(X, Id, &A)) return Result;
  XImage* Image = XGetImage(X, Id, 0, 0, static_cast<unsigned>(A.width),
                            static_cast<unsigned>(A.height), AllPlanes, ZPixmap);
  if (!Image) return Result;
  Result.Width = A.width, Result.Height = A.height;
  for (int Y = 0; Y < A.height; ++Y)
    for (int X0 = 0; X0 < A.width; ++X0)
      Result.Pixels.push_back(static_cast<std::uint32_t>(XGetPixel(Image, X0, Y) & 0xFFFFFF));
  XDestroyImage(Image);
  return Result;
}

// The W x H middle of a window's client area, where the viewer shows a picture
// smaller than its window; empty when the window is smaller.
Shot Middle(const Shot& Whole, int W, int H) {
  Shot Part;
  if (Whole.Width < W || Whole.Height < H) return Part;
  Part.Width = W, Part.Height = H;
  const int Left = (Whole.Width - W) / 2, Top = (Whole.Height - H) / 2;
  for (int Y = Top; Y < Top + H; ++Y)
    for (int X = Left; X < Left + W; ++X)
      Part.Pixels.push_back(Whole.At(X, Y));
  return Part;
}

// A picture file as ImageMagick reads it (its first frame), opaque pixels only.
Shot Decoded(const std::string& File, int Width, int Height) {
  // Through convert: stream gives a bitmap file's rows in their stored order.
  test::Child Read({"convert", File + "[0]", "-depth", "8", "rgb:-"});
  const auto Rgb = Read.Finish({}, -1, 60s);
  Shot Result;
  if (!Rgb || Rgb->size() != std::size_t{3} * Width * Height) return Result;
  Result.Width = Width, Result.Height = Height;
  for (std::size_t P = 0; P < Rgb->size(); P += 3)
    Result.Pixels.push_back(static_cast<std::uint32_t>(static_cast<std::uint8_t>((*Rgb)[P])) << 16 |
                            static_cast<std::uint32_t>(static_cast<std::uint8_t>((*Rgb)[P + 1]))
                                << 8 |
                            static_cast<std::uint8_t>((*Rgb)[P + 2]));
  return Result;
}

// Polls until Done holds; false after Limit.
bool Eventually(const std::function<bool()>& Done, std::chrono::milliseconds Limit = 20s) {
  for (const auto End = Clock::now() + Limit; Clock::now() < End; std::this_thread::sleep_for(20ms))
    if (Done()) return true;
  return Done();
}

// Whether the middle W x H of the window shows each of Frames at some moment
// while it plays; Seen says which ones it did.
bool ShowsEveryFrame(::Window Id, const std::vector<Shot>& Frames, std::vector<bool>& Seen,
                     int W = 90, int H = 60) {
  Seen.assign(Frames.size(), false);
  return Eventually([&] {
    const Shot Now = Middle(Capture(Id), W, H);
    for (std::size_t I = 0; I < Frames.size(); ++I)
      if (Now == Frames[I]) Seen[I] = true;
    return std::find(Seen.begin(), Seen.end(), false) == Seen.end();
  });
}

// Counts the top-level windows mapped from now until Count is asked.
class MapWatch {
public:
  MapWatch() {
    XSelectInput(PrivateServer::Connection, DefaultRootWindow(PrivateServer::Connection),
                 SubstructureNotifyMask);
    XSync(PrivateServer::Connection, True);
  }
  ~MapWatch() {
    XSelectInput(PrivateServer::Connection, DefaultRootWindow(PrivateServer::Connection),
                 NoEventMask);
  }
  // Requests a process sent before it ended may still be on their way.
  int Count() {
    ::Display* X = PrivateServer::Connection;
    for (const auto End = Clock::now() + 1s; Clock::now() < End;
         std::this_thread::sleep_for(10ms)) {
      XSync(X, False);
      while (XPending(X)) {
        XEvent E;
        XNextEvent(X, &E);
        FMapped += E.type == MapNotify;
      }
    }
    return FMapped;
  }

private:
  int FMapped = 0;
};

void Key(::Window Id, const std::string& Keys) {
  ASSERT_TRUE(RunTool({"xdotool", "key", "--window", std::to_string(Id), Keys})) << Keys;
}

class ViewerTest : public PlayerTest {
protected:
  void SetUp() override {
    PlayerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* Tool : {"convert", "stream", "xdotool", "xclip"})
      if (!test::OnPath(Tool)) RXGIF_MISSING_ORACLE() << Tool << " is not installed";
    ASSERT_FALSE(Dir.Path.empty());
  }
  ScratchDir Dir;
};

// A file named on the command line: the picture shows in the middle of the window, the
// caption its name, and the control plays its frames as the frame dumper
// composes them (frames placed at offsets over the first).
TEST_F(ViewerTest, FileFromTheCommandLinePlaysItsComposedFrames) {
  const std::string Gif = Dir.Path + "/three frames.gif";
  ASSERT_TRUE(
      RunTool({"convert", "-delay",  "30",      "-size",  "90x60", "xc:red", "(",     "-size",
               "40x30",   "xc:blue", "-repage", "+10+10", ")",     "(",      "-size", "30x20",
               "xc:lime", "-repage", "+50+35",  ")",      "-loop", "0",      Gif}));
  ASSERT_TRUE(RunTool({GIFDUMP_PATH, "--composed", Dir.Path, Gif}));
  std::vector<Shot> Frames;
  for (int I = 0; I < 3; ++I) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "/composed-%03d.png", I);
    Frames.push_back(Decoded(Dir.Path + Name, 90, 60));
    ASSERT_FALSE(Frames.back().Pixels.empty()) << Name;
  }

  Player P(PLAYER_PATH, {Gif});
  const ::Window Id = FindWindowNamed(P, "three frames.gif");
  ASSERT_NE(Id, 0u) << P.Errors();
  std::vector<bool> Seen;
  ASSERT_TRUE(ShowsEveryFrame(Id, Frames, Seen)) << "frames seen: " << testing::PrintToString(Seen);
  EXPECT_TRUE(P.Running()) << P.Errors();
}

// A file that cannot be read, or that holds no frame, ends the player before
// any window, with the reason on the error output and status 1.
TEST_F(ViewerTest, UnreadableFileEndsThePlayerBeforeAnyWindow) {
  const auto Write = [&](const std::string& Name, const std::string& Content) {
    std::ofstream(Dir.Path + "/" + Name, std::ios::binary) << Content;
    return Dir.Path + "/" + Name;
  };
  std::string Head(100, '\0');
  std::ifstream(RXGIF_SOURCE_DIR "/resources/animation.gif", std::ios::binary)
      .read(Head.data(), 100);
  const struct {
    std::string File;
    const char* Message;
  } Cases[] = {
      {Dir.Path + "/none.gif", "No such file or directory"},
      {RXGIF_SOURCE_DIR "/tests/app/damaged.gif", "Unknown GIF version"},
      {Dir.Path, "Is a directory"},
      {"/dev/zero", "not a regular file"},
      {Write("empty.gif", ""), "holds no picture (it is empty)"},
      {Write("one.gif", "GIF89a\x01"), "holds no picture (it ends inside its header)"},
      {Write("six.gif", "GIF89a"), "holds no picture (it ends inside its header)"},
      {Write("head.gif", Head), "holds no picture (it has no image)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    MapWatch Watch;
    Player P(PLAYER_PATH, {C.File});
    const auto Exit = P.Wait(60s);
    EXPECT_TRUE(ExitedWith(Exit, 1)) << Describe(Exit);
    EXPECT_NE(P.Errors().find(C.Message), std::string::npos) << P.Errors();
    EXPECT_EQ(Watch.Count(), 0);
  }
}

// --help prints the usage and ends; anything else that looks like an option
// is refused with the usage. Neither opens a window.
TEST_F(ViewerTest, HelpPrintsTheUsage) {
  MapWatch Watch;
  test::Child Help({PLAYER_PATH, "--help"});
  const auto Text = Help.Finish({}, -1, 60s);
  ASSERT_TRUE(Text);
  EXPECT_EQ(Text->rfind("Usage: ", 0), 0u) << *Text;
  Player Asked(PLAYER_PATH, {"--help"});
  EXPECT_TRUE(ExitedWith(Asked.Wait(60s), 0)) << Asked.Errors();
  Player Odd(PLAYER_PATH, {"--loud"});
  const auto Exit = Odd.Wait(60s);
  EXPECT_TRUE(ExitedWith(Exit, 1)) << Describe(Exit);
  EXPECT_NE(Odd.Errors().find("Usage: "), std::string::npos) << Odd.Errors();
  EXPECT_EQ(Watch.Count(), 0);
}

// A program dragging files, as a file manager does: it enters the window,
// moves over it, drops, and serves the URI list on request.
class DropSource {
public:
  DropSource() : FX(XOpenDisplay(nullptr)) {
    if (!FX) return;
    FWindow = XCreateSimpleWindow(FX, DefaultRootWindow(FX), 0, 0, 1, 1, 0, 0, 0);
  }
  ~DropSource() {
    if (FX) XCloseDisplay(FX);
  }
  DropSource(const DropSource&) = delete;
  DropSource& operator=(const DropSource&) = delete;

  struct Outcome {
    bool Accepted = false; // XdndStatus said the drop would be taken
    bool Finished = false; // XdndFinished came
    bool Succeeded = false;
  };

  Outcome Drop(::Window Target, const std::string& UriList) {
    Outcome Result;
    if (!FX) return Result;
    const Atom Selection = Intern("XdndSelection"), Uris = Intern("text/uri-list");
    XSetSelectionOwner(FX, Selection, FWindow, CurrentTime);
    Send(Target, "XdndEnter", 5L << 24, static_cast<long>(Uris), 0, 0);
    Send(Target, "XdndPosition", 0, (10L << 16) | 10, CurrentTime,
         static_cast<long>(Intern("XdndActionCopy")));
    bool Answered = false;
    Serve(UriList, [&](const XClientMessageEvent& M) {
      if (M.message_type != Intern("XdndStatus")) return false;
      Result.Accepted = M.data.l[1] & 1;
      return Answered = true;
    });
    if (!Answered) return Result;
    Send(Target, "XdndDrop", 0, CurrentTime, 0, 0);
    Serve(UriList, [&](const XClientMessageEvent& M) {
      if (M.message_type != Intern("XdndFinished")) return false;
      Result.Succeeded = M.data.l[1] & 1;
      return Result.Finished = true;
    });
    return Result;
  }

private:
  Atom Intern(const char* Name) { return XInternAtom(FX, Name, False); }
  void Send(::Window Target, const char* Type, long L1, long L2, long L3, long L4) {
    XEvent E{};
    E.xclient.type = ClientMessage;
    E.xclient.window = Target;
    E.xclient.message_type = Intern(Type);
    E.xclient.format = 32;
    E.xclient.data.l[0] = static_cast<long>(FWindow);
    E.xclient.data.l[1] = L1;
    E.xclient.data.l[2] = L2;
    E.xclient.data.l[3] = L3;
    E.xclient.data.l[4] = L4;
    XSendEvent(FX, Target, False, NoEventMask, &E);
    XFlush(FX);
  }
  // Answers requests for the list until Done takes a client message.
  void Serve(const std::string& UriList,
             const std::function<bool(const XClientMessageEvent&)>& Done) {
    for (const auto End = Clock::now() + 20s; Clock::now() < End;) {
      if (!XPending(FX)) {
        pollfd P{ConnectionNumber(FX), POLLIN, 0};
        poll(&P, 1, 50);
        continue;
      }
      XEvent E;
      XNextEvent(FX, &E);
      if (E.type == ClientMessage && Done(E.xclient)) return;
      if (E.type != SelectionRequest) continue;
      const XSelectionRequestEvent& R = E.xselectionrequest;
      XEvent Reply{};
      Reply.xselection.type = SelectionNotify;
      Reply.xselection.requestor = R.requestor;
      Reply.xselection.selection = R.selection;
      Reply.xselection.target = R.target;
      Reply.xselection.time = R.time;
      Reply.xselection.property = None;
      if (R.target == Intern("text/uri-list")) {
        XChangeProperty(FX, R.requestor, R.property, R.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(UriList.data()),
                        static_cast<int>(UriList.size()));
        Reply.xselection.property = R.property;
      }
      XSendEvent(FX, R.requestor, False, NoEventMask, &Reply);
      XFlush(FX);
    }
  }

  ::Display* FX;
  ::Window FWindow = 0;
};

std::string FileUri(const std::string& Path) {
  std::string Uri = "file://";
  for (const char C : Path) {
    if (std::isalnum(static_cast<unsigned char>(C)) || std::strchr("/-_.", C)) {
      Uri += C;
    } else {
      char Escape[4];
      std::snprintf(Escape, sizeof Escape, "%%%02X", static_cast<unsigned char>(C));
      Uri += Escape;
    }
  }
  return Uri;
}

// A bitmap file dropped on the window replaces the picture; a damaged GIF
// dropped after it shows a message box and leaves the picture as it was.
TEST_F(ViewerTest, DroppedFileReplacesThePicture) {
  const std::string First = Dir.Path + "/first.gif", Bitmap = Dir.Path + "/dropped picture.bmp";
  ASSERT_TRUE(RunTool({"convert", "-size", "40x30", "xc:red", First}));
  ASSERT_TRUE(RunTool({"convert", "-size", "120x80", "xc:yellow", "-fill", "navy", "-draw",
                       "rectangle 10,10 59,49", "-type", "TrueColor", "BMP3:" + Bitmap}));
  const Shot Expected = Decoded(Bitmap, 120, 80);
  ASSERT_FALSE(Expected.Pixels.empty());

  Player P(PLAYER_PATH, {First});
  const ::Window Id = FindWindowNamed(P, "first.gif");
  ASSERT_NE(Id, 0u) << P.Errors();
  DropSource Source;
  const auto Done =
      Source.Drop(Id, "# dropped\r\nhttp://example.com/x.gif\r\n" + FileUri(Bitmap) + "\r\n");
  EXPECT_TRUE(Done.Accepted);
  EXPECT_TRUE(Done.Finished && Done.Succeeded);
  ASSERT_EQ(FindWindowNamed(P, "dropped picture.bmp", 20s), Id) << P.Errors();
  EXPECT_TRUE(Eventually([&] { return Middle(Capture(Id), 120, 80) == Expected; }))
      << Difference(Middle(Capture(Id), 120, 80), Expected);
  if (const char* Keep = std::getenv("RXGIF_DROP_SHOT"))
    RunTool({"import", "-window", std::to_string(Id), Keep});

  // The box is titled with the program's name.
  const std::string Damaged = RXGIF_SOURCE_DIR "/tests/app/damaged.gif";
  const auto Failed = Source.Drop(Id, FileUri(Damaged) + "\r\n");
  EXPECT_TRUE(Failed.Finished);
  const ::Window Box = FindWindowNamed(P, "rxgif_player", 20s);
  ASSERT_NE(Box, 0u) << P.Errors();
  SendClose(Box);
  EXPECT_TRUE(Eventually([&] { return Middle(Capture(Id), 120, 80) == Expected; }));
  EXPECT_EQ(FindWindowNamed(P, "dropped picture.bmp", 1s), Id);
  EXPECT_TRUE(P.Running()) << P.Errors();
}

std::string WriteGif(const std::string& Path, const test::GifBuilder& Gif) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Gif.Data().data()),
            static_cast<std::streamsize>(Gif.Data().size()));
  return Path;
}

// Keys change what the window shows: pausing, stepping, the first frame,
// transparency, the fit of the picture to the window, centring, zoom and the
// checkerboard; Ctrl+C offers the picture to other programs, Escape closes.
TEST_F(ViewerTest, KeysChangeWhatTheWindowShows) {
  // Frame 0: red left half with one green pixel at (1, 1), see-through right
  // half; frame 1: all blue. A second each, so that a step is never a tick.
  std::vector<int> Half, Blue1;
  for (int I = 0; I < 60 * 40; ++I) {
    Half.push_back(I == 61 ? 2 : I % 60 < 30 ? 0 : 3);
    Blue1.push_back(1);
  }
  test::GifBuilder Built;
  Built.Screen(60, 40, {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 0, 0}}).Loop(0);
  Built.GraphicControl(0x05, 100, 3).Frame(60, 40, 2, Half);
  Built.GraphicControl(0x05, 100, 3).Frame(60, 40, 2, Blue1).Trailer();
  const std::string Gif = WriteGif(Dir.Path + "/keys.gif", Built);
  constexpr std::uint32_t Red = 0xFF0000, Blue = 0x0000FF, Green = 0x00FF00;
  Player P(PLAYER_PATH, {Gif});
  const ::Window Id = FindWindowNamed(P, "keys.gif");
  ASSERT_NE(Id, 0u) << P.Errors();
  const auto Shows = [&](int X, int Y, std::uint32_t Colour) {
    return Eventually([&] {
      const Shot Now = Capture(Id);
      return X < Now.Width && Y < Now.Height && Now.At(X, Y) == Colour;
    });
  };
  // The smallest window, the picture in its middle at (70, 55).
  ASSERT_TRUE(Shows(80, 65, Red));
  EXPECT_EQ(Capture(Id).Width, 200);
  EXPECT_EQ(Capture(Id).Height, 150);
  EXPECT_EQ(Capture(Id).At(115, 65), BtnFace) << "frame 0's see-through half";

  Key(Id, "space");
  Key(Id, "Home");
  ASSERT_TRUE(Shows(80, 65, Red));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Capture(Id).At(80, 65), Red) << "paused";
  Key(Id, "Right");
  EXPECT_TRUE(Shows(80, 65, Blue));
  Key(Id, "Left");
  EXPECT_TRUE(Shows(80, 65, Red));
  Key(Id, "Left");
  EXPECT_TRUE(Shows(80, 65, Blue)) << "Left wraps to the last frame";
  Key(Id, "Home");
  ASSERT_TRUE(Shows(80, 65, Red));

  Key(Id, "t");
  EXPECT_TRUE(Eventually([&] { return Capture(Id).At(115, 65) != BtnFace; })) << "opaque";
  Key(Id, "t");
  EXPECT_TRUE(Shows(115, 65, BtnFace));

  // Fitted: 200 x 133 at (0, 8); stretched: the whole window; then 1:1 again.
  Key(Id, "s");
  EXPECT_TRUE(Shows(50, 75, Red));
  EXPECT_TRUE(Shows(50, 3, BtnFace));
  EXPECT_TRUE(Shows(150, 75, BtnFace));
  Key(Id, "s");
  EXPECT_TRUE(Shows(50, 3, Red));
  Key(Id, "s");
  EXPECT_TRUE(Shows(50, 75, BtnFace));
  EXPECT_TRUE(Shows(80, 65, Red));
  Key(Id, "c");
  EXPECT_TRUE(Shows(10, 10, Red)) << "not centred: the picture starts at (0, 0)";
  EXPECT_TRUE(Shows(80, 65, BtnFace));
  Key(Id, "c");
  ASSERT_TRUE(Shows(80, 65, Red));

  // Three times the size, at (10, 15): the green pixel is a square of 3 x 3
  // in the red, no colour between.
  Key(Id, "plus");
  Key(Id, "plus");
  ASSERT_TRUE(Shows(13, 18, Green));
  {
    const Shot Now = Capture(Id);
    for (int Y = 15; Y < 27; ++Y)
      for (int X = 10; X < 25; ++X) {
        const bool InGreen = X >= 13 && X < 16 && Y >= 18 && Y < 21;
        EXPECT_EQ(Now.At(X, Y), InGreen ? Green : Red) << X << ", " << Y;
      }
    EXPECT_EQ(Now.At(9, 15), BtnFace);
  }
  Key(Id, "minus");
  Key(Id, "minus");
  Key(Id, "minus");
  EXPECT_TRUE(Shows(70, 55, Red)) << "back at 1:1, and no smaller";
  EXPECT_TRUE(Shows(71, 56, Green));
  EXPECT_TRUE(Shows(69, 55, BtnFace));

  // See-through pixels and the window around the picture show squares.
  Key(Id, "b");
  EXPECT_TRUE(Eventually([&] {
    const Shot Now = Capture(Id);
    return Now.At(100, 55) != Now.At(108, 55) && Now.At(100, 55) != BtnFace &&
           Now.At(108, 55) != BtnFace && Now.At(100, 55) == Now.At(108, 63) &&
           Now.At(5, 5) != BtnFace;
  })) << std::hex
      << Capture(Id).At(100, 55) << " " << Capture(Id).At(108, 55);
  EXPECT_EQ(Capture(Id).At(80, 65), Red);
  Key(Id, "b");
  EXPECT_TRUE(Shows(115, 65, BtnFace));

  Key(Id, "ctrl+c");
  EXPECT_TRUE(Eventually([&] {
    test::Child List({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
    const auto Targets = List.Finish({}, -1, 10s);
    return Targets && Targets->find("GIF Image") != std::string::npos &&
           Targets->find("image/bmp") != std::string::npos;
  }));

  // The window may be gone before xdotool is done with it.
  RunTool({"xdotool", "key", "--window", std::to_string(Id), "Escape"});
  const auto Exit = P.Wait(60s);
  EXPECT_TRUE(ExitedWith(Exit, 0)) << Describe(Exit) << P.Errors();
}

// Tiny pictures open in a window of 200 x 150 with the picture in its middle,
// at its own size.
TEST_F(ViewerTest, TinyPicturesOpenCentredInAWindowOfUsefulSize) {
  for (const auto& [W, H] : {std::pair{1, 1}, std::pair{36, 28}}) {
    SCOPED_TRACE(testing::Message() << W << "x" << H);
    test::GifBuilder Gif;
    Gif.Screen(W, H, {{255, 0, 0}, {0, 0, 255}}).Frame(W, H, 2, std::vector<int>(W * H, 1));
    const std::string Name = "tiny" + std::to_string(W) + ".gif";
    Player P(PLAYER_PATH, {WriteGif(Dir.Path + "/" + Name, Gif.Trailer())});
    const ::Window Id = FindWindowNamed(P, Name);
    ASSERT_NE(Id, 0u) << P.Errors();
    Shot Expected;
    Expected.Width = 200, Expected.Height = 150;
    for (int Y = 0; Y < 150; ++Y)
      for (int X = 0; X < 200; ++X) {
        const int Left = (200 - W) / 2, Top = (150 - H) / 2;
        const bool In = X >= Left && X < Left + W && Y >= Top && Y < Top + H;
        Expected.Pixels.push_back(In ? 0x0000FF : BtnFace);
      }
    EXPECT_TRUE(Eventually([&] { return Capture(Id) == Expected; }))
        << Difference(Capture(Id), Expected);
  }
}

// What another program reads from the clipboard under Target; nullopt when it
// is not offered.
std::optional<std::string> ClipboardTarget(const std::string& Target) {
  test::Child Read({"xclip", "-selection", "clipboard", "-t", Target, "-o"});
  return Read.Finish({}, -1, 20s);
}

// A picture of three full frames, red, blue and then a green square over the
// blue, two seconds each: what a step shows is never a tick.
test::GifBuilder ThreeFrames(int Width, int Height) {
  const auto Fill = [&](int Index) { return std::vector<int>(std::size_t(Width * Height), Index); };
  test::GifBuilder Gif;
  Gif.Screen(Width, Height, {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 0, 0}}).Loop(0);
  Gif.GraphicControl(0x04, 200, 0).Frame(Width, Height, 2, Fill(0));
  Gif.GraphicControl(0x04, 200, 0).Frame(Width, Height, 2, Fill(1));
  Gif.GraphicControl(0x04, 200, 0);
  Gif.Image(0, 0, 10, 10, 2, test::UncompressedCodes(2, std::vector<int>(100, 2))).Trailer();
  return Gif;
}

// One pixel of a window watched for a while: each colour it shows, for how long.
struct ColourRun {
  std::uint32_t Colour;
  double Ms;
};
std::vector<ColourRun> WatchPixel(::Window Id, int X, int Y, std::chrono::milliseconds For) {
  ::Display* D = PrivateServer::Connection;
  std::vector<ColourRun> Runs;
  auto Since = Clock::now();
  for (const auto End = Since + For; Clock::now() < End; std::this_thread::sleep_for(1ms)) {
    XImage* Image = XGetImage(D, Id, X, Y, 1, 1, AllPlanes, ZPixmap);
    if (!Image) continue;
    const auto Colour = static_cast<std::uint32_t>(XGetPixel(Image, 0, 0) & 0xFFFFFF);
    XDestroyImage(Image);
    const auto Now = Clock::now();
    if (Runs.empty() || Runs.back().Colour != Colour) {
      if (!Runs.empty())
        Runs.back().Ms = std::chrono::duration<double, std::milli>(Now - Since).count();
      Runs.push_back({Colour, 0});
      Since = Now;
    }
  }
  Runs.back().Ms = std::chrono::duration<double, std::milli>(Clock::now() - Since).count();
  return Runs;
}

std::string Describe(const std::vector<ColourRun>& Runs) {
  std::ostringstream Out;
  for (const ColourRun& R : Runs)
    Out << std::hex << R.Colour << std::dec << " " << static_cast<int>(R.Ms) << " ms; ";
  return Out.str();
}

// A file plays each frame for its own delay from the first frame on, as
// browsers do: 10 ms or less as 100 ms, 20 ms as 20 ms. Seen on the window's
// pixels, in order and in rough proportion.
TEST_F(ViewerTest, FramesShowForTheirOwnDelays) {
  constexpr std::uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, Yellow = 0xFFFF00;
  constexpr int W = 240, H = 160;
  test::GifBuilder Gif;
  Gif.Screen(W, H, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}).Loop(0);
  for (const auto& [Index, Hundredths] : {std::pair{0, 30}, {1, 1}, {2, 2}, {3, 90}})
    Gif.GraphicControl(0x04, Hundredths, 0).Frame(W, H, 2, std::vector<int>(W * H, Index));
  Gif.Trailer();
  Player P(PLAYER_PATH, {WriteGif(Dir.Path + "/delays.gif", Gif)});
  const ::Window Id = FindWindowNamed(P, "delays.gif");
  ASSERT_NE(Id, 0u) << P.Errors();
  std::vector<ColourRun> Runs = WatchPixel(Id, W / 2, H / 2, 3500ms);
  // Before the first paint the window shows its own colour.
  while (!Runs.empty() && Runs.front().Colour != Red)
    Runs.erase(Runs.begin());
  ASSERT_GE(Runs.size(), 6u) << Describe(Runs);
  const std::string Seen = Describe(Runs);
  RecordProperty("runs", Seen); // the timings seen, in the XML report

  // In order, every colour seen; a 20 ms frame may slip between two looks.
  std::map<std::uint32_t, std::vector<double>> Whole; // complete runs
  const std::map<std::uint32_t, std::uint32_t> Next = {
      {Red, Green}, {Green, Blue}, {Blue, Yellow}, {Yellow, Red}};
  for (std::size_t I = 0; I + 1 < Runs.size(); ++I) {
    const std::uint32_t Now = Runs[I].Colour, After = Runs[I + 1].Colour;
    ASSERT_TRUE(Next.count(Now)) << Seen;
    EXPECT_TRUE(After == Next.at(Now) || (Now == Green && After == Yellow)) << Seen;
    if (I > 0) Whole[Now].push_back(Runs[I].Ms);
  }
  ASSERT_TRUE(Whole.count(Red) && Whole.count(Green) && Whole.count(Blue) && Whole.count(Yellow))
      << Seen;
  const auto Mean = [&](std::uint32_t C) {
    double Sum = 0;
    for (const double Ms : Whole[C])
      Sum += Ms;
    return Sum / static_cast<double>(Whole[C].size());
  };
  EXPECT_GT(Mean(Yellow), 2 * Mean(Red)) << "900 ms against 300 ms: " << Seen;
  EXPECT_LT(Mean(Yellow), 5 * Mean(Red)) << Seen;
  EXPECT_LT(Mean(Green), 0.7 * Mean(Red)) << "100 ms against 300 ms: " << Seen;
  EXPECT_LT(Mean(Blue), 0.7 * Mean(Green)) << "20 ms against 100 ms: " << Seen;
  EXPECT_LT(Runs.front().Ms, 2 * Mean(Red)) << "the first frame, its own 300 ms: " << Seen;

  // Resumed after a pause longer than any delay, the frame on screen stays for
  // its delay before the next.
  const std::map<std::uint32_t, double> Delay = {
      {Red, 300}, {Green, 100}, {Blue, 20}, {Yellow, 900}};
  Key(Id, "space");
  std::this_thread::sleep_for(1500ms);
  Key(Id, "space");
  const std::vector<ColourRun> Resumed = WatchPixel(Id, W / 2, H / 2, 1500ms);
  ASSERT_GE(Resumed.size(), 2u) << Describe(Resumed);
  ASSERT_TRUE(Delay.count(Resumed.front().Colour)) << Describe(Resumed);
  EXPECT_GT(Resumed.front().Ms, 0.5 * Delay.at(Resumed.front().Colour)) << Describe(Resumed);
  EXPECT_TRUE(P.Running()) << P.Errors();
}

// A file plays as often as its looping extension asks and then stays on its
// last frame; L makes it loop for ever, and Space starts a picture that has
// played out again.
TEST_F(ViewerTest, FilesPlayTheirOwnLoopCount) {
  constexpr std::uint32_t Red = 0xFF0000, Blue = 0x0000FF;
  constexpr int W = 240, H = 160;
  const auto Picture = [&](const std::string& Name, int Loop) {
    test::GifBuilder Gif;
    Gif.Screen(W, H, {{255, 0, 0}, {0, 0, 255}});
    if (Loop >= 0) Gif.Loop(Loop);
    for (const int Index : {0, 1})
      Gif.GraphicControl(0x04, 15, 0).Frame(W, H, 2, std::vector<int>(W * H, Index));
    return WriteGif(Dir.Path + "/" + Name, Gif.Trailer());
  };
  // The colours a pixel shows from the first red on.
  const auto Shown = [&](::Window Id, std::chrono::milliseconds For) {
    std::vector<std::uint32_t> Colours;
    for (const ColourRun& R : WatchPixel(Id, W / 2, H / 2, For))
      if (!Colours.empty() || R.Colour == Red) Colours.push_back(R.Colour);
    return Colours;
  };
  const std::vector<std::uint32_t> Once = {Red, Blue}, Twice = {Red, Blue, Red, Blue};
  const struct {
    const char* Name;
    int Loop;                           // -1: no looping extension
    std::vector<std::uint32_t> Colours; // empty: for ever
  } Cases[] = {{"once.gif", -1, Once}, {"twice.gif", 1, Twice}, {"ever.gif", 0, {}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Player P(PLAYER_PATH, {Picture(C.Name, C.Loop)});
    const ::Window Id = FindWindowNamed(P, C.Name);
    ASSERT_NE(Id, 0u) << P.Errors();
    const auto Colours = Shown(Id, 2500ms);
    if (C.Colours.empty())
      EXPECT_GE(Colours.size(), 8u) << testing::PrintToString(Colours);
    else
      EXPECT_EQ(Colours, C.Colours);
    if (C.Loop != -1) continue;

    // Played out: L, then Space, plays it from the start, and for ever.
    Key(Id, "l");
    Key(Id, "space");
    EXPECT_GE(Shown(Id, 2000ms).size(), 6u);
  }
}

// Paused or stepping, the caption tells the frame, the count and the frame's
// delay; a pace other than the normal one is told too.
TEST_F(ViewerTest, CaptionTellsWhereThePausedPictureIs) {
  const std::string Gif = WriteGif(Dir.Path + "/three.gif", ThreeFrames(240, 160));
  Player P(PLAYER_PATH, {Gif});
  const ::Window Id = FindWindowNamed(P, "three.gif");
  ASSERT_NE(Id, 0u) << P.Errors();
  Key(Id, "space");
  Key(Id, "Home");
  EXPECT_EQ(FindWindowNamed(P, "three.gif - frame 1/3 - 2000 ms", 20s), Id);
  Key(Id, "Left");
  EXPECT_EQ(FindWindowNamed(P, "three.gif - frame 3/3 - 2000 ms", 20s), Id);
  Key(Id, "bracketright");
  EXPECT_EQ(FindWindowNamed(P, "three.gif - frame 3/3 - 2000 ms - 2x", 20s), Id);
  Key(Id, "bracketleft");
  Key(Id, "bracketleft");
  Key(Id, "bracketleft");
  Key(Id, "bracketleft");
  EXPECT_EQ(FindWindowNamed(P, "three.gif - frame 3/3 - 2000 ms - 0.25x", 20s), Id)
      << "a quarter, and no slower";
  Key(Id, "equal");
  Key(Id, "space");
  EXPECT_EQ(FindWindowNamed(P, "three.gif", 20s), Id) << "playing at the normal pace";
}

// E writes the frame on screen as a PNG file beside the picture's file, never
// over a file that is there.
TEST_F(ViewerTest, ExportWritesTheFrameOnScreenBesideTheFile) {
  constexpr int W = 240, H = 160;
  const std::string Gif = WriteGif(Dir.Path + "/three.gif", ThreeFrames(W, H));
  Player P(PLAYER_PATH, {Gif});
  const ::Window Id = FindWindowNamed(P, "three.gif");
  ASSERT_NE(Id, 0u) << P.Errors();
  Key(Id, "space");
  Key(Id, "Home");
  Key(Id, "Right");
  ASSERT_NE(FindWindowNamed(P, "three.gif - frame 2/3 - 2000 ms", 20s), 0u);
  Key(Id, "e");
  Key(Id, "e");
  const std::string First = Dir.Path + "/three-frame-002.png";
  const std::string Second = Dir.Path + "/three-frame-002-2.png";
  ASSERT_TRUE(Eventually([&] {
    return std::filesystem::exists(First) && std::filesystem::exists(Second) &&
           !Decoded(Second, W, H).Pixels.empty();
  }));
  Shot Blue;
  Blue.Width = W, Blue.Height = H;
  Blue.Pixels.assign(std::size_t{W} * H, 0x0000FF);
  EXPECT_EQ(Decoded(First, W, H), Blue);
  EXPECT_EQ(Decoded(Second, W, H), Blue);
  EXPECT_TRUE(P.Running()) << P.Errors();
}

// Ctrl+C copies the frame on screen, composed, as the bitmap, and the whole
// picture as GIF data, "GIF Image" and a plain "image/gif" file; it used to
// copy frame 0's own bitmap.
TEST_F(ViewerTest, CopyTakesTheFrameOnScreen) {
  constexpr int W = 240, H = 160;
  const std::string Gif = WriteGif(Dir.Path + "/three.gif", ThreeFrames(W, H));
  Player P(PLAYER_PATH, {Gif});
  const ::Window Id = FindWindowNamed(P, "three.gif");
  ASSERT_NE(Id, 0u) << P.Errors();
  Key(Id, "space");
  Key(Id, "Home");
  Key(Id, "Right");
  Key(Id, "Right");
  ASSERT_TRUE(Eventually([&] {
    const Shot Now = Capture(Id);
    return Now.Width > 0 && Now.At(Now.Width / 2, Now.Height / 2) == 0x0000FF &&
           std::count(Now.Pixels.begin(), Now.Pixels.end(), 0x00FF00u) == 100;
  })) << "frame 2 on screen";
  Key(Id, "ctrl+c");
  std::optional<std::string> Bmp;
  ASSERT_TRUE(Eventually([&] { return (Bmp = ClipboardTarget("image/bmp")).has_value(); }));
  const std::string BmpFile = Dir.Path + "/copied.bmp";
  std::ofstream(BmpFile, std::ios::binary) << *Bmp;
  const Shot Copied = Decoded(BmpFile, W, H);
  ASSERT_EQ(Copied.Width, W);
  for (const auto& [X, Y, Colour] :
       {std::tuple{5, 5, 0x00FF00u}, std::tuple{9, 9, 0x00FF00u}, std::tuple{10, 10, 0x0000FFu},
        std::tuple{W - 1, H - 1, 0x0000FFu}})
    EXPECT_EQ(Copied.At(X, Y), Colour) << X << ", " << Y;

  const auto Data = ClipboardTarget("GIF Image");
  ASSERT_TRUE(Data);
  ASSERT_GT(Data->size(), 10u);
  EXPECT_EQ(Data->substr(4, 6), "GIF89a");
  const std::string Copy = Dir.Path + "/copied.gif";
  std::ofstream(Copy, std::ios::binary) << Data->substr(4);
  test::Child Frames({"identify", "-format", "%s,", Copy});
  EXPECT_EQ(Frames.Finish({}, -1, 60s), "0,1,2,");

  // The same picture as a plain GIF file, and the frame on screen as a PNG
  // file, for other programs.
  const auto File = ClipboardTarget("image/gif");
  ASSERT_TRUE(File);
  EXPECT_EQ(*File, Data->substr(4));
  const auto Png = ClipboardTarget("image/png");
  ASSERT_TRUE(Png);
  const std::string PngFile = Dir.Path + "/copied.png";
  std::ofstream(PngFile, std::ios::binary) << *Png;
  EXPECT_EQ(Decoded(PngFile, W, H), Copied);
}

// A bitmap or a PNG file another program offers pastes into the window; a
// paste that finds nothing to show, or data it cannot read, says why in a
// message box.
TEST_F(ViewerTest, PasteShowsABitmapOfAnotherProgramOrSaysWhyNot) {
  const std::string First = Dir.Path + "/first.gif", Bitmap = Dir.Path + "/offered.bmp";
  ASSERT_TRUE(RunTool({"convert", "-size", "40x30", "xc:red", First}));
  ASSERT_TRUE(RunTool({"convert", "-size", "240x160", "xc:yellow", "-fill", "navy", "-draw",
                       "rectangle 10,10 59,49", "-type", "TrueColor", "BMP3:" + Bitmap}));
  const Shot Expected = Decoded(Bitmap, 240, 160);
  ASSERT_FALSE(Expected.Pixels.empty());

  Player P(PLAYER_PATH, {First});
  const ::Window Id = FindWindowNamed(P, "first.gif");
  ASSERT_NE(Id, 0u) << P.Errors();
  const auto Offer = [&](const std::string& Target, const std::string& File) {
    auto Owner = std::make_unique<test::Child>(std::vector<std::string>{
        "xclip", "-quiet", "-selection", "clipboard", "-t", Target, "-i", File});
    EXPECT_TRUE(Eventually([&] {
      const auto Targets = ClipboardTarget("TARGETS");
      return Targets && Targets->find(Target) != std::string::npos;
    }));
    return Owner;
  };
  {
    const auto Owner = Offer("image/bmp", Bitmap);
    Key(Id, "ctrl+v");
    EXPECT_EQ(FindWindowNamed(P, "Pasted picture", 20s), Id) << P.Errors();
    EXPECT_TRUE(Eventually([&] { return Capture(Id) == Expected; }))
        << Difference(Capture(Id), Expected);
  }
  // A PNG file whose see-through pixels show the window's colour.
  const std::string Png = Dir.Path + "/offered.png";
  ASSERT_TRUE(RunTool({"convert", "-size", "240x160", "xc:none", "-fill", "orange", "-draw",
                       "rectangle 0,0 119,159", Png}));
  {
    const auto Owner = Offer("image/png", Png);
    Key(Id, "ctrl+v");
    EXPECT_TRUE(Eventually([&] {
      const Shot Now = Middle(Capture(Id), 240, 160);
      return !Now.Pixels.empty() && Now.At(10, 10) == 0xFFA500 && Now.At(200, 10) == BtnFace;
    }));
  }
  {
    const auto Owner = Offer("image/bmp", Bitmap);
    Key(Id, "ctrl+v");
    EXPECT_TRUE(Eventually([&] { return Capture(Id) == Expected; }));
  }
  const std::string Text = Dir.Path + "/text.txt", Garbage = Dir.Path + "/garbage.gif";
  std::ofstream(Text) << "no picture";
  std::ofstream(Garbage) << "GIF12a and more";
  for (const auto& [Target, File] :
       {std::pair{"UTF8_STRING", Text}, std::pair{"image/gif", Garbage}}) {
    SCOPED_TRACE(Target);
    const auto Owner = Offer(Target, File);
    Key(Id, "ctrl+v");
    const ::Window Box = FindWindowNamed(P, "rxgif_player", 20s);
    ASSERT_NE(Box, 0u) << P.Errors();
    SendClose(Box);
    ASSERT_TRUE(Eventually([&] { return FindWindowNamed(P, "rxgif_player", 100ms) == 0; }));
    EXPECT_EQ(Capture(Id), Expected) << "the picture stays";
  }
  EXPECT_TRUE(P.Running()) << P.Errors();
}

// A GIF that ImageMagick made, offered by xclip, pastes into the window.
TEST_F(ViewerTest, PasteShowsAGifOfAnotherProgram) {
  const std::string First = Dir.Path + "/first.gif", Offered = Dir.Path + "/offered.gif";
  ASSERT_TRUE(RunTool({"convert", "-size", "40x30", "xc:red", First}));
  ASSERT_TRUE(RunTool({"convert", "-size", "70x50", "xc:lime", "-fill", "magenta", "-draw",
                       "rectangle 5,5 24,34", Offered}));
  const Shot Expected = Decoded(Offered, 70, 50);
  ASSERT_FALSE(Expected.Pixels.empty());

  Player P(PLAYER_PATH, {First});
  const ::Window Id = FindWindowNamed(P, "first.gif");
  ASSERT_NE(Id, 0u) << P.Errors();
  test::Child Owner(
      {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/gif", "-i", Offered});
  ASSERT_TRUE(Eventually([&] {
    test::Child List({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
    const auto Targets = List.Finish({}, -1, 10s);
    return Targets && Targets->find("image/gif") != std::string::npos;
  }));
  Key(Id, "ctrl+v");
  EXPECT_EQ(FindWindowNamed(P, "Pasted picture", 20s), Id) << P.Errors();
  EXPECT_TRUE(Eventually([&] { return Middle(Capture(Id), 70, 50) == Expected; }));
  EXPECT_TRUE(P.Running()) << P.Errors();
}

// ---------------------------------------------------------------- a stream on standard input

// The picture of a stream test: a red 90 x 60 screen, then a blue 40 x 30
// patch at (10, 10) whose rows come one to a sub-block, then a green one at
// (50, 35); 300 ms each, looping.
struct PipedGif {
  test::Bytes Data;
  std::size_t Described = 0; // the end of the blue patch's descriptor
  std::size_t FourRows = 0;  // the end of the blue patch's fourth row
};

PipedGif MakePipedGif() {
  PipedGif Result;
  test::GifBuilder G;
  const std::vector<test::Rgb> Table = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  G.Screen(90, 60, Table).Loop(0);
  const auto Patch = [&](int Left, int Top, int Width, int Height, int Index) {
    // A clear code and the index, 4 bits each: one byte a pixel.
    G.GraphicControl(0x04, 30, 0).Byte(0x2C).Word(Left).Word(Top).Word(Width).Word(Height);
    G.Byte(0);
    if (Index == 3) Result.Described = G.Data().size();
    G.Byte(3);
    if (Index == 3) Result.FourRows = G.Data().size() + 4 * (1 + 40);
    G.Raw(test::SubBlocks(test::UncompressedCodes(3, std::vector<int>(Width * Height, Index)),
                          Width));
  };
  Patch(0, 0, 90, 60, 1);
  Patch(10, 10, 40, 30, 3);
  Patch(50, 35, 30, 20, 2);
  Result.Data = G.Trailer().Data();
  return Result;
}

// A composed frame of the piped picture: the red screen with the first Blue
// rows of the blue patch, and the green patch when Green is set.
Shot PipedFrame(int Blue, bool Green) {
  Shot S;
  S.Width = 90, S.Height = 60;
  for (int Y = 0; Y < 60; ++Y)
    for (int X = 0; X < 90; ++X) {
      std::uint32_t C = 0xFF0000;
      if (X >= 10 && X < 50 && Y >= 10 && Y < 10 + Blue) C = 0x0000FF;
      if (Green && X >= 50 && X < 80 && Y >= 35 && Y < 55) C = 0x00FF00;
      S.Pixels.push_back(C);
    }
  return S;
}

// Writes Bytes into the pipe a few at a time, as a slow network delivers them.
void Trickle(int Pipe, const test::Bytes& Bytes, std::size_t From, std::size_t To) {
  for (std::size_t At = From; At < To;) {
    const ssize_t N = write(Pipe, Bytes.data() + At, std::min<std::size_t>(64, To - At));
    if (N <= 0) return;
    At += static_cast<std::size_t>(N);
    std::this_thread::sleep_for(2ms);
  }
}

// "-" reads the GIF from a pipe and shows each frame as it arrives, while the
// writer is still at it: the first frame, then, while a frame is on its way,
// the caption says so and what shows is the first frame with no more of the
// new one than arrived. When the rest arrives the animation plays by its
// delays; when the writer stops inside the frame, what arrived stays and the
// caption says where it was cut off.
TEST_F(ViewerTest, PipedGifShowsAsItArrives) {
  signal(SIGPIPE, SIG_IGN);
  const PipedGif Gif = MakePipedGif();
  const Shot First = PipedFrame(0, false), Arrived = PipedFrame(4, false);
  const struct {
    const char* Name;
    std::size_t Pause; // the writer pauses here
    bool Rest;         // and then writes the rest; else it stops
    const Shot& Shown; // what arrived
  } Cases[] = {{"the rest arrives", Gif.FourRows + 20, true, Arrived},
               {"the writer stops inside a row", Gif.FourRows + 20, false, Arrived},
               {"the writer stops after the descriptor", Gif.Described, false, First}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    int Pipe[2];
    ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
    Player P(PLAYER_PATH, {"-"}, {}, Pipe[0]);
    close(Pipe[0]);
    ASSERT_NE(FindWindowNamed(P, "standard input - waiting for data"), 0u) << P.Errors();
    Trickle(Pipe[1], Gif.Data, 0, C.Pause);
    const ::Window Id = FindWindowNamed(P, "standard input - frame 2 arriving");
    ASSERT_NE(Id, 0u) << P.Errors();
    Shot Now;
    // The rows that arrived show while the writer waits.
    EXPECT_TRUE(Eventually([&] {
      Now = Middle(Capture(Id), 90, 60);
      return Now == C.Shown;
    })) << Difference(Now, C.Shown);

    if (C.Rest) {
      Trickle(Pipe[1], Gif.Data, C.Pause, Gif.Data.size());
      close(Pipe[1]);
      ASSERT_NE(FindWindowNamed(P, "standard input"), 0u) << P.Errors();
      const std::vector<Shot> Frames = {First, PipedFrame(30, false), PipedFrame(30, true)};
      std::vector<bool> Seen;
      EXPECT_TRUE(ShowsEveryFrame(Id, Frames, Seen))
          << "frames seen: " << testing::PrintToString(Seen);
    } else {
      close(Pipe[1]);
      ASSERT_NE(FindWindowNamed(P, "standard input - cut off in frame 2"), 0u) << P.Errors();
      EXPECT_TRUE(Eventually([&] {
        Now = Middle(Capture(Id), 90, 60);
        return Now == C.Shown;
      })) << Difference(Now, C.Shown);
    }
    EXPECT_TRUE(P.Running()) << P.Errors();
  }
}

} // namespace
