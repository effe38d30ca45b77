// The X11 backend against a real server: a private Xvfb when $DISPLAY is unset.
// Other clients are played by xdotool and xclip, and by raw Xlib connections
// where a misbehaving program is needed.
#include "platform/core/Core.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/pixels_internal.h"
#include "support/Oracle.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace x11 = rx::x11;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

using rx::test::Child;
using rx::test::HaveDisplay;
using rx::test::OnPath;
using rx::test::XServer;

// Registered while statics are initialised, which is before main runs the tests. GoogleTest takes
// ownership of the environment, so nothing here deletes it.
const testing::Environment* const Server =
    testing::AddGlobalTestEnvironment(new rx::test::XServerEnvironment);

// The same Size and Seed give the same bytes every time, because the output of mt19937 is fixed by
// the standard. A failing comparison can therefore be repeated exactly.
Bytes Pattern(std::size_t Size, unsigned Seed) {
  std::mt19937 Random(Seed);
  Bytes Out(Size);
  for (auto& B : Out)
    B = static_cast<std::uint8_t>(Random());
  return Out;
}

// ---------------------------------------------------------------- fixture

class X11 : public testing::Test {
protected:
  // Two connections to the same server: D is the backend under test, Raw looks at the results as a
  // separate client would. What D has sent is sure to be visible to Raw only after D->Sync().
  void SetUp() override {
    if (!HaveDisplay()) RXGIF_MISSING_ORACLE() << "no X server (Xvfb is not installed)";
    D = std::make_unique<x11::Display>();
    Raw = XOpenDisplay(nullptr);
    ASSERT_NE(Raw, nullptr);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp stopped early, and Raw is still null then;
    // XCloseDisplay must not be given a null pointer.
    if (Raw) XCloseDisplay(Raw);
  }

  // Seen is not cleared during a test. PumpUntil searches all of it, so an event that came before
  // the call satisfies the wait as well.
  void PumpOnce() {
    for (const x11::Event& E : D->Pump())
      Seen.push_back(E);
  }
  // Pumps until an event of Kind for Window has come (true) or Timeout passes.
  bool PumpUntil(x11::EventKind Kind, x11::WindowId Window,
                 std::chrono::milliseconds Timeout = 5s) {
    // The deadline is tested after pumping and searching, so even a zero Timeout gets one full
    // pass.
    for (const auto End = Clock::now() + Timeout;;) {
      PumpOnce();
      for (const x11::Event& E : Seen)
        if (E.Kind == Kind && E.Window == Window) return true;
      if (Clock::now() > End) return false;
      // Events that Xlib has already read from the socket no longer make the descriptor readable,
      // and polling with some of them queued would sleep for nothing. The 50 ms limit brings the
      // loop back to its deadline when the server stays quiet.
      if (!D->Pending()) {
        pollfd P{D->FileDescriptor(), POLLIN, 0};
        poll(&P, 1, 50);
      }
    }
  }
  // The child may need an answer from this very process, as xclip does when it reads an offer made
  // by D. The pump callback keeps D responding while the child runs; without it each would wait
  // for the other.
  std::optional<std::string> Run(const std::vector<std::string>& Args) {
    Child C(Args);
    return C.Finish([this] { PumpOnce(); }, D->FileDescriptor());
  }
  // Waits for the first Paint, so the window is on screen when the caller reads pixels or sends it
  // input. A missing Paint is recorded as a failure, but the id is still returned.
  x11::WindowId ShownWindow(int X, int Y, int W, int H, const std::string& Caption) {
    const x11::WindowId Id = D->CreateWindow({X, Y, W, H, Caption});
    D->Show(Id);
    EXPECT_TRUE(PumpUntil(x11::EventKind::Paint, Id));
    return Id;
  }
  // Reads through Raw, so the text is what the server holds and not what D remembers. A missing
  // property, or one not made of 8-bit units, gives an empty string.
  std::string Property(x11::WindowId Window, const char* Name) {
    Atom Type;
    int Format;
    unsigned long Count, After;
    unsigned char* Data = nullptr;
    // The length counts 32-bit units: 1 << 20 of them allow for up to 4 MiB of text.
    XGetWindowProperty(Raw, Window, XInternAtom(Raw, Name, False), 0, 1 << 20, False,
                       AnyPropertyType, &Type, &Format, &Count, &After, &Data);
    std::string Text = Data && Format == 8 ? std::string(reinterpret_cast<char*>(Data), Count) : "";
    if (Data) XFree(Data);
    return Text;
  }

  std::unique_ptr<x11::Display> D;
  ::Display* Raw = nullptr;
  std::vector<x11::Event> Seen;
};

// ---------------------------------------------------------------- connection

TEST(X11Open, UnreachableDisplayRaisesNamingIt) {
  try {
    x11::Display Missing(":4999");
    FAIL() << "opened a display that does not exist";
  } catch (const rx::Exception& E) {
    EXPECT_NE(E.Message().find(":4999"), std::string::npos) << E.Message();
  }
}

// ---------------------------------------------------------------- windows

TEST_F(X11, WindowOpensWhereToldWithItsCaption) {
  if (!OnPath("xdotool")) RXGIF_MISSING_ORACLE() << "xdotool is not installed";
  const x11::WindowId W = ShownWindow(100, 120, 320, 200, "RxGif window test");
  EXPECT_EQ(D->ClientRect(W), (x11::Rectangle{100, 120, 320, 200}));

  const auto Found = Run({"xdotool", "search", "--name", "^RxGif window test$"});
  ASSERT_TRUE(Found);
  // xdotool prints one decimal id per line, so equality also shows that no second window bears
  // this caption.
  EXPECT_EQ(*Found, std::to_string(W) + "\n");
  const auto Geometry = Run({"xdotool", "getwindowgeometry", std::to_string(W)});
  ASSERT_TRUE(Geometry);
  EXPECT_NE(Geometry->find("Position: 100,120"), std::string::npos) << *Geometry;
  EXPECT_NE(Geometry->find("Geometry: 320x200"), std::string::npos) << *Geometry;

  // Captions are UTF-8; the core protocol's name gets the Latin-1 form.
  D->SetCaption(W, "Gr\xC3\xBC\xC3\x9F"
                   "e \xE2\x9C\x93");
  // The caption may still be on its way on D's connection, and requests from different connections
  // have no order between them. Sync makes the server handle it before Raw asks.
  D->Sync();
  // The literal is split before the e because a hex escape swallows every hex digit after it, and
  // e is one.
  EXPECT_EQ(Property(W, "_NET_WM_NAME"), "Gr\xC3\xBC\xC3\x9F"
                                         "e \xE2\x9C\x93");
  // C3 BC becomes FC and C3 9F becomes DF. The check mark, U+2713, has no place in Latin-1 and
  // turns into a question mark.
  EXPECT_EQ(Property(W, "WM_NAME"), "Gr\xFC\xDF"
                                    "e ?");

  ASSERT_TRUE(Run({"xdotool", "windowfocus", std::to_string(W)}));
  EXPECT_TRUE(PumpUntil(x11::EventKind::Activated, W));

  D->MoveResize(W, 200, 150, 300, 180);
  ASSERT_TRUE(PumpUntil(x11::EventKind::Configure, W));
  // Searched from the back, since showing the window may have left older Configure events in Seen.
  // The assertion above guarantees a match, and the reference points into Seen, so nothing may
  // pump while Moved is in use.
  const x11::Event& Moved = *std::find_if(Seen.rbegin(), Seen.rend(), [](const x11::Event& E) {
    return E.Kind == x11::EventKind::Configure;
  });
  EXPECT_EQ((x11::Rectangle{Moved.X, Moved.Y, Moved.Width, Moved.Height}),
            (x11::Rectangle{200, 150, 300, 180}));
  EXPECT_EQ(D->ClientRect(W), (x11::Rectangle{200, 150, 300, 180}));

  D->Hide(W);
  D->Sync();
  XWindowAttributes Attributes;
  ASSERT_TRUE(XGetWindowAttributes(Raw, W, &Attributes));
  EXPECT_EQ(Attributes.map_state, IsUnmapped);
}

TEST_F(X11, CloseRequestAndOutsideDestructionArriveAsEvents) {
  if (!OnPath("xdotool")) RXGIF_MISSING_ORACLE() << "xdotool is not installed";
  const x11::WindowId Closed = ShownWindow(10, 10, 50, 50, "close me");
  rx::test::SendCloseRequest(Raw, static_cast<::Window>(Closed));
  EXPECT_TRUE(PumpUntil(x11::EventKind::CloseRequest, Closed));
  EXPECT_TRUE(D->ClientRect(Closed)) << "a close request leaves the window to its owner";

  const x11::WindowId Killed = ShownWindow(70, 10, 50, 50, "destroy me");
  // windowclose destroys the window from another connection without asking its owner, unlike the
  // polite request tested above.
  ASSERT_TRUE(Run({"xdotool", "windowclose", std::to_string(Killed)}));
  EXPECT_TRUE(PumpUntil(x11::EventKind::Destroyed, Killed));
  const std::uint32_t Pixel = 0;
  // One pixel with a stride of 4 bytes is otherwise a valid put, so the refusal can only come from
  // the window being gone.
  EXPECT_FALSE(D->Put(Killed, &Pixel, 4, 1, 1, 0, 0));
  EXPECT_FALSE(D->ClientRect(Killed));
}

// ---------------------------------------------------------------- image output

class X11Put : public X11, public testing::WithParamInterface<bool> {};

TEST_P(X11Put, PixelsShowAsPutAndClipAtTheEdges) {
  D->SetSharedMemory(GetParam());
  ASSERT_EQ(D->SharedMemory(), GetParam()) << "Xvfb offers shared memory";
  const x11::WindowId W = ShownWindow(30, 40, 64, 48, "put test");

  // 40 x 30 pixels with rows 3 pixels longer than the picture and junk in X.
  constexpr int Width = 40, Height = 30, Pitch = Width + 3;
  // Each position gets a colour that betrays shifted rows or swapped channels. X 10, Y 5 gives red
  // 60, green 40 and blue 70 + 15 = 85, that is 0x3C2855. Red and green stay below 256 at this
  // size (39 * 6 = 234, 29 * 8 = 232); blue can reach 360 and is masked.
  const auto Expected = [](int X, int Y) -> std::uint32_t {
    return (static_cast<std::uint32_t>(X * 6) << 16) | (static_cast<std::uint32_t>(Y * 8) << 8) |
           static_cast<std::uint32_t>((X * 7 + Y * 3) & 0xFF);
  };
  // The three spare pixels at the end of each row keep this filler, which would show up in the
  // window if the stride were taken for the width.
  std::vector<std::uint32_t> Rows(Pitch * Height, 0xDEADBEEF);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X)
      Rows[Y * Pitch + X] = 0xAB000000 | Expected(X, Y); // B, G, R, X in memory
  const auto Check = [&](int PutX, int PutY) {
    // A failed ASSERT leaves only this lambda; the checks after it still run.
    ASSERT_TRUE(D->Put(W, Rows.data(), Pitch * 4, Width, Height, PutX, PutY));
    D->Sync();
    XImage* Shown = XGetImage(Raw, W, 0, 0, 64, 48, AllPlanes, ZPixmap);
    ASSERT_NE(Shown, nullptr);
    int Wrong = 0;
    // Only the overlap of picture and window is compared. For a put at -20,-10 that is X 0 to 19
    // and Y 0 to 19, where window pixel 0,0 must show picture pixel 20,10.
    for (int Y = std::max(0, PutY); Y < std::min(48, PutY + Height); ++Y)
      for (int X = std::max(0, PutX); X < std::min(64, PutX + Width); ++X)
        Wrong += (XGetPixel(Shown, X, Y) & 0xFFFFFF) != Expected(X - PutX, Y - PutY);
    XDestroyImage(Shown);
    EXPECT_EQ(Wrong, 0) << "put at " << PutX << "," << PutY;
  };
  Check(10, 8);
  Check(-20, -10); // only the lower right part lands
  Check(50, 40);   // only the upper left part lands

  // Puts in a row, with nothing read from the server in between: each lands
  // with its own pixels, though the later ones reuse the memory of the first.
  const std::uint32_t Colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
  // Block is freed at the end of each turn, so Put has to be finished with the caller's memory
  // when it returns. The blocks land side by side at X 0, 16 and 32.
  for (int I = 0; I < 3; ++I) {
    const std::vector<std::uint32_t> Block(16 * 16, Colours[I]);
    ASSERT_TRUE(D->Put(W, Block.data(), 64, 16, 16, I * 16, 0));
  }
  D->Sync();
  XImage* Shown = XGetImage(Raw, W, 0, 0, 48, 16, AllPlanes, ZPixmap);
  ASSERT_NE(Shown, nullptr);
  // Samples the middle of each block, at X 8, 24 and 40. If a later put overwrote memory the
  // server had yet to read, an earlier block would show a later colour.
  for (int I = 0; I < 3; ++I)
    EXPECT_EQ(XGetPixel(Shown, I * 16 + 8, 8) & 0xFFFFFF, Colours[I]) << "put " << I;
  XDestroyImage(Shown);
}

// Runs the suite over both transports and names them in the test output, Shm for shared memory and
// Request for plain requests.
INSTANTIATE_TEST_SUITE_P(Transport, X11Put, testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Shm" : "Request"; });

TEST_F(X11, PutRejectsArgumentsOutOfRange) {
  const x11::WindowId W = D->CreateWindow({0, 0, 16, 16, "bad put"});
  std::vector<std::uint32_t> Pixels(64 * 64);
  struct Case {
    const char* Name;
    x11::WindowId Window;
    const std::uint32_t* Pixels;
    std::ptrdiff_t Stride;
    int Width, Height, X, Y;
  };
  // Each case spoils one argument of the call accepted at the end, so a refusal can be traced to
  // it. A row needs 16 * 4 = 64 bytes, hence 60 is too short, and 40000 is above 32767, the
  // largest 16-bit signed position. The case with 40000 rows has to be refused before any pixel is
  // read, since the buffer holds 256 rows of that stride.
  const Case Cases[] = {
      {"no pixels", W, nullptr, 64, 16, 16, 0, 0},
      {"stride shorter than a row", W, Pixels.data(), 60, 16, 16, 0, 0},
      {"empty", W, Pixels.data(), 64, 0, 16, 0, 0},
      {"too high", W, Pixels.data(), 64, 16, 40000, 0, 0},
      {"beyond 16-bit positions", W, Pixels.data(), 64, 16, 16, 40000, 0},
      {"unknown window", W + 999, Pixels.data(), 64, 16, 16, 0, 0},
  };
  for (const Case& C : Cases)
    EXPECT_FALSE(D->Put(C.Window, C.Pixels, C.Stride, C.Width, C.Height, C.X, C.Y)) << C.Name;
  // The window was never shown, yet the put succeeds: being unmapped is no reason for refusal.
  EXPECT_TRUE(D->Put(W, Pixels.data(), 64, 16, 16, 0, 0));
}

TEST(X11Pixels, VisualLayoutsGetTheirChannelsScaledAndPlaced) {
  struct Case {
    const char* Name;
    std::uint32_t Red, Green, Blue;
    int Depth;
    bool Native;
    std::uint32_t Orange; // R 255, G 128, B 0
  };
  // Channels are scaled to the width of their mask and rounded. Green 128 becomes 128 * 1023 / 255
  // = 513.5, so 514, in ten bits, and 128 * 63 / 255 = 31.6, so 32, in six. With depth 32 the
  // eight bits outside the masks are set to ones, which is why that layout is not native although
  // its masks equal those of RGB 24.
  const Case Cases[] = {
      {"RGB 24", 0xFF0000, 0xFF00, 0xFF, 24, true, 0xFF8000},
      {"BGR 24", 0xFF, 0xFF00, 0xFF0000, 24, false, 0x0080FF},
      {"ARGB 32: opaque", 0xFF0000, 0xFF00, 0xFF, 32, false, 0xFFFF8000},
      {"10 bits a channel", 0x3FF00000, 0xFFC00, 0x3FF, 30, false, 0x3FF00000 | (514 << 10)},
      {"5-6-5", 0xF800, 0x7E0, 0x1F, 16, false, 0xF800 | (32 << 5)},
  };
  for (const Case& C : Cases) {
    const x11::PixelLayout Layout(C.Red, C.Green, C.Blue, C.Depth);
    EXPECT_EQ(Layout.Native(), C.Native) << C.Name;
    // Seven pixels: a block of four and a tail, orange and white by turns,
    // with X bytes that must not show.
    std::uint8_t Bgrx[7 * 4];
    for (int I = 0; I < 7; ++I) {
      const std::uint8_t Orange[4] = {0, 128, 255, static_cast<std::uint8_t>(0x5A + I)};
      const std::uint8_t White[4] = {255, 255, 255, static_cast<std::uint8_t>(I)};
      std::memcpy(Bgrx + 4 * I, I % 2 ? White : Orange, 4);
    }
    std::uint32_t Out[7];
    Layout.ConvertRow(Bgrx, Out, 7);
    // Orange is compared with fixed values from the table, white with what Pixel gives, so
    // ConvertRow and Pixel are also held to agree with each other.
    for (int I = 0; I < 7; ++I)
      EXPECT_EQ(Out[I], I % 2 ? Layout.Pixel(255, 255, 255) : C.Orange) << C.Name << " pixel " << I;
  }
}

// ---------------------------------------------------------------- icon, cursors

TEST_F(X11, IconGoesToNetWmIcon) {
  const x11::WindowId W = D->CreateWindow({0, 0, 16, 16, "icon"});
  std::vector<std::uint32_t> Argb(32 * 32);
  // Every pixel differs and so do its bytes, pixel 1 being 0x80010203, so a swapped byte order or
  // a shifted row would be noticed.
  for (std::size_t I = 0; I < Argb.size(); ++I)
    Argb[I] = 0x80000000u | static_cast<std::uint32_t>(I * 0x010203);
  ASSERT_TRUE(D->SetIcon(W, Argb.data(), 32, 32));
  // The refused calls come after the good one, so the property read below also shows that they
  // left the icon alone.
  EXPECT_FALSE(D->SetIcon(W, Argb.data(), 0, 32));
  EXPECT_FALSE(D->SetIcon(W, Argb.data(), 32, 129));
  D->Sync();

  Atom Type;
  int Format;
  unsigned long Count, After;
  unsigned char* Data = nullptr;
  // Room for 4096 values; two for the size and 32 * 32 for the pixels make 1026.
  XGetWindowProperty(Raw, W, XInternAtom(Raw, "_NET_WM_ICON", False), 0, 4096, False, XA_CARDINAL,
                     &Type, &Format, &Count, &After, &Data);
  ASSERT_NE(Data, nullptr);
  // Xlib hands out 32-bit properties as an array of unsigned long, which is 64 bits wide on common
  // Unix systems. Reading the data as 32-bit integers would find a zero after each value there.
  const auto* Values = reinterpret_cast<const unsigned long*>(Data);
  std::vector<std::uint32_t> Got(Values, Values + Count);
  XFree(Data);
  // The property holds width, height and then the pixels row by row.
  ASSERT_EQ(Got.size(), 2u + 32 * 32);
  EXPECT_EQ(Got[0], 32u);
  EXPECT_EQ(Got[1], 32u);
  EXPECT_TRUE(std::equal(Argb.begin(), Argb.end(), Got.begin() + 2));
}

TEST_F(X11, CursorIsMadeAndSetAndThePointerIsSeenEntering) {
  if (!OnPath("xdotool")) RXGIF_MISSING_ORACLE() << "xdotool is not installed";
  // 32 by 32 pixels at one bit each: 4 bytes a row, 128 in all, with the leftmost pixel in the top
  // bit. X 9, Y 12 is byte 12 * 4 + 1 = 49, bit 0x80 >> 1 = 0x40. A bit in Mask makes the pixel
  // visible, a bit in Image makes it white.
  std::uint8_t Image[128] = {}, Mask[128] = {};
  for (int Y = 0; Y < 16; ++Y) { // a filled triangle, white inside a black rim
    for (int X = 0; X <= Y; ++X) {
      Mask[Y * 4 + X / 8] |= static_cast<std::uint8_t>(0x80 >> (X % 8));
      if (X > 0 && X < Y) Image[Y * 4 + X / 8] |= static_cast<std::uint8_t>(0x80 >> (X % 8));
    }
  }
  EXPECT_EQ(D->CreateCursor(Image, Mask, 32, 0), 0u) << "hot spot outside";
  const x11::CursorId Cursor = D->CreateCursor(Image, Mask, 0, 0);
  ASSERT_NE(Cursor, 0u);
  const x11::WindowId W = ShownWindow(300, 300, 80, 80, "cursor");
  D->SetCursor(W, Cursor);
  ASSERT_TRUE(Run({"xdotool", "mousemove", "--window", std::to_string(W), "5", "7"}));
  ASSERT_TRUE(PumpUntil(x11::EventKind::MouseEnter, W));
  const auto Entered = std::find_if(Seen.begin(), Seen.end(), [](const x11::Event& E) {
    return E.Kind == x11::EventKind::MouseEnter;
  });
  EXPECT_EQ(Entered->X, 5);
  EXPECT_EQ(Entered->Y, 7);
  // The window lets go of the cursor before it is freed, and Sync has the server handle both
  // requests before the connection is asked about.
  D->SetCursor(W, 0);
  D->FreeCursor(Cursor);
  D->Sync();
  EXPECT_TRUE(D->Connected());
}

// ---------------------------------------------------------------- clipboard

TEST_F(X11, OfferIsListedAndReadByOtherClientsAndByItself) {
  if (!OnPath("xclip")) RXGIF_MISSING_ORACLE() << "xclip is not installed";
  Bytes Gif = Pattern(300, 1);
  Gif[0] = Gif[100] = 0; // binary, zeros included
  ASSERT_TRUE(D->Own({{"GIF Image", Gif}, {"UTF8_STRING", {'h', 'i'}}}));
  EXPECT_TRUE(D->Owns());

  const auto Targets = Run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
  ASSERT_TRUE(Targets);
  std::vector<std::string> Listed;
  std::stringstream Lines(*Targets);
  // Read line by line and not word by word, because a target name such as GIF Image contains a
  // space.
  for (std::string Line; std::getline(Lines, Line);)
    Listed.push_back(Line);
  std::sort(Listed.begin(), Listed.end());
  // TARGETS and TIMESTAMP were not passed to Own; the backend adds them to whatever is offered.
  // The order of targets means nothing, so both lists are sorted before comparing.
  EXPECT_EQ(Listed, (std::vector<std::string>{"GIF Image", "TARGETS", "TIMESTAMP", "UTF8_STRING"}));
  const auto Data = Run({"xclip", "-selection", "clipboard", "-t", "GIF Image", "-o"});
  ASSERT_TRUE(Data);
  EXPECT_EQ(Bytes(Data->begin(), Data->end()), Gif);

  // Its own offer is answered from memory.
  EXPECT_EQ(D->Read("GIF Image"), Gif);
  EXPECT_EQ(D->Read("UTF8_STRING"), (Bytes{'h', 'i'}));
  EXPECT_FALSE(D->Read("image/png"));
  auto Own = D->ListTargets();
  std::sort(Own.begin(), Own.end());
  EXPECT_EQ(Own, Listed);

  D->Disown();
  EXPECT_FALSE(D->Owns());
  EXPECT_FALSE(D->Read("GIF Image"));
}

TEST_F(X11, LargeOfferReachesAReaderIntactInPieces) {
  if (!OnPath("xclip")) RXGIF_MISSING_ORACLE() << "xclip is not installed";
  const Bytes Big = Pattern(2 << 20, 2);
  ASSERT_TRUE(D->Own({{"GIF Image", Big}}));
  const auto Data = Run({"xclip", "-selection", "clipboard", "-t", "GIF Image", "-o"});
  ASSERT_TRUE(Data);
  EXPECT_TRUE(Bytes(Data->begin(), Data->end()) == Big) << "got " << Data->size() << " bytes";

  // Not in one property, which a server without big requests would refuse: the
  // first answer announces the size (INCR), pieces follow on request.
  const Window Requestor = XCreateSimpleWindow(Raw, DefaultRootWindow(Raw), 0, 0, 1, 1, 0, 0, 0);
  const Atom Into = XInternAtom(Raw, "RXGIF_TEST", False);
  // Raw plays the reader here, in the same thread as the owner.
  XConvertSelection(Raw, XInternAtom(Raw, "CLIPBOARD", False), XInternAtom(Raw, "GIF Image", False),
                    Into, Requestor, CurrentTime);
  XFlush(Raw);
  XEvent Notify;
  bool Answered = false;
  // Blocking on Raw would hang, as the answer is only produced when D is pumped. The loop
  // alternates between the two until the notice arrives or five seconds pass.
  for (const auto End = Clock::now() + 5s; !Answered && Clock::now() < End;) {
    PumpOnce();
    Answered = XCheckTypedWindowEvent(Raw, Requestor, SelectionNotify, &Notify);
    if (!Answered) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(Answered);
  Atom Type;
  int Format;
  unsigned long Count, After;
  unsigned char* Size = nullptr;
  // The property is read without being deleted. Deletion is the reader's signal to go on, so the
  // transfer stays at its announcement.
  XGetWindowProperty(Raw, Requestor, Into, 0, 1, False, AnyPropertyType, &Type, &Format, &Count,
                     &After, &Size);
  ASSERT_NE(Size, nullptr);
  const bool Incr = Type == XInternAtom(Raw, "INCR", False) && Format == 32 && Count == 1;
  EXPECT_TRUE(Incr);
  if (Incr) {
    EXPECT_EQ(*reinterpret_cast<const unsigned long*>(Size), Big.size());
  }
  XFree(Size);
}

// Another program reading the offer in pieces, as ICCCM has it, through a
// window of its own connection; the owner's display is pumped meanwhile.
class PieceReader {
public:
  // The connection is borrowed and must outlive the reader. Pump is called in every wait, since
  // the owner that has to answer lives in the same thread.
  PieceReader(::Display* X, std::function<void()> Pump) : FX(X), FPump(std::move(Pump)) {}

  // A window for the reader, under Id when it is given: a client reuses the
  // ids of its destroyed windows as the server lets it, and so may the next
  // reader that gets the same id range.
  Window NewWindow(Window Id = 0) {
    // Xlib takes the id of each new resource from the resource_alloc hook of its display. Swapping
    // that hook for one call is what lets a window be created under a chosen id, which must belong
    // to this connection and be free again.
    auto* Priv = reinterpret_cast<_XPrivDisplay>(FX);
    const auto Former = Priv->resource_alloc;
    // The hook is a plain function pointer, so the lambda cannot capture Id and reads it from
    // static storage instead.
    static thread_local Window Wanted = 0;
    // Puts the usual allocator back on leaving the function. If it stayed replaced, every later
    // resource would be given the same id.
    struct Restore {
      _XPrivDisplay P;
      decltype(Former) F;
      ~Restore() { P->resource_alloc = F; }
    } Guard{Priv, Former};
    if (Id) {
      Wanted = Id;
      Priv->resource_alloc = [](::Display*) -> XID { return Wanted; };
    }
    const Window W = XCreateSimpleWindow(FX, DefaultRootWindow(FX), 0, 0, 1, 1, 0, 0, 0);
    // New pieces are announced only by PropertyNotify, so the mask has to be in place before the
    // first request.
    XSelectInput(FX, W, PropertyChangeMask);
    XSync(FX, False);
    return W;
  }

  // Asks for Target into Property (None: the obsolete form) and waits for the
  // answer; the property's type, or None when there was none in time.
  Atom Ask(Window W, Atom Target, Atom Property) {
    XConvertSelection(FX, XInternAtom(FX, "CLIPBOARD", False), Target, Property, W, CurrentTime);
    XFlush(FX);
    XEvent E;
    // A property of None in the answer means that the owner refused.
    if (!WaitFor(W, SelectionNotify, E) || E.xselection.property == None) return None;
    Atom Type = None;
    // Reads the property named in the answer and not the one asked for: in the obsolete form the
    // owner picks it. It is left undeleted, so after an INCR answer the owner has been given no
    // signal to send the first piece.
    Take(W, E.xselection.property, Type, false);
    return Type;
  }

  // The whole offer in pieces after an INCR answer; nothing when a piece does
  // not come within Patience.
  std::optional<Bytes> Read(Window W, Atom Target, Atom Property,
                            std::chrono::milliseconds Patience = 3s) {
    if (Ask(W, Target, Property) != XInternAtom(FX, "INCR", False)) return std::nullopt;
    Atom Type = None;
    XEvent E;
    // The owner writes the property before it sends its notice, so this event is already queued by
    // now. Left there, it would pass for the arrival of the first piece.
    while (XCheckTypedWindowEvent(FX, W, PropertyNotify, &E)) {
    }                              // the INCR answer's own
    Take(W, Property, Type, true); // the deletion asks for the first piece
    Bytes All;
    for (;;) {
      // Each Take that deletes causes a PropertyNotify of its own, with state PropertyDelete. Only
      // PropertyNewValue means that a piece has arrived.
      do {
        if (!WaitFor(W, PropertyNotify, E, Patience)) return std::nullopt;
      } while (E.xproperty.atom != Property || E.xproperty.state != PropertyNewValue);
      // Taking a piece deletes it, which asks the owner for the next one. An empty piece marks the
      // end of the transfer.
      const Bytes Piece = Take(W, Property, Type, true);
      if (Piece.empty()) return All;
      All.insert(All.end(), Piece.begin(), Piece.end());
    }
  }

private:
  // An INCR announcement has 32-bit format, so it yields no bytes and only sets Type. The server
  // carries out a deletion only if the read reaches the end of the property; 1 << 20 units of four
  // bytes leave ample room for a piece.
  Bytes Take(Window W, Atom Property, Atom& Type, bool Delete) {
    int Format;
    unsigned long Count, After;
    unsigned char* Data = nullptr;
    XGetWindowProperty(FX, W, Property, 0, 1 << 20, Delete, AnyPropertyType, &Type, &Format, &Count,
                       &After, &Data);
    Bytes Out;
    if (Data && Format == 8) Out.assign(Data, Data + Count);
    if (Data) XFree(Data);
    XFlush(FX);
    return Out;
  }
  // The owner is pumped before each look at the queue. Limit applies to one wait, so a long
  // transfer may take longer in total as long as its pieces keep coming.
  bool WaitFor(Window W, int Type, XEvent& E, std::chrono::milliseconds Limit = 3s) {
    for (const auto End = Clock::now() + Limit; Clock::now() < End;) {
      FPump();
      if (XCheckTypedWindowEvent(FX, W, Type, &E)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  ::Display* FX;
  std::function<void()> FPump;
};

// A reader that leaves halfway and is gone takes its transfer with it: the next
// reader, even one under the same window id and whatever property it names,
// gets every piece.
TEST_F(X11, ReaderThatVanishesMidTransferLeavesTheOfferServed) {
  const Bytes Big = Pattern(300000, 5);
  ASSERT_TRUE(D->Own({{"GIF Image", Big}}));
  const Atom Target = XInternAtom(Raw, "GIF Image", False);
  const Atom First = XInternAtom(Raw, "RXGIF_FIRST", False);
  const Atom Second = XInternAtom(Raw, "RXGIF_SECOND", False);
  PieceReader Reader(Raw, [this] { PumpOnce(); });
  const struct {
    const char* Name;
    Atom Left; // the property the reader that leaves asked for
    Atom Next; // the property the next reader asks for
  } Cases[] = {
      {"another property", First, Second},
      {"the same property", First, First},
      {"no property, then one", None, Second},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const Window Gone = Reader.NewWindow();
    ASSERT_EQ(Reader.Ask(Gone, Target, C.Left), XInternAtom(Raw, "INCR", False));
    XDestroyWindow(Raw, Gone);
    // D is not pumped between this destruction and the next reader's request. Whatever the owner
    // is told about the old window's end is still in its queue when the id is in use again.
    XSync(Raw, False);
    const Window Next = Reader.NewWindow(Gone);
    ASSERT_EQ(Next, Gone);
    const auto Start = Clock::now();
    const auto Got = Reader.Read(Next, Target, C.Next);
    ASSERT_TRUE(Got) << "no piece came";
    EXPECT_TRUE(*Got == Big) << Got->size() << " bytes";
    // Read allows three seconds for each piece; this holds the whole transfer to that time, so a
    // stall that resolves itself late also fails.
    EXPECT_LT(Clock::now() - Start, 3s);
    XDestroyWindow(Raw, Next);
  }
}

class X11ReadOther : public X11, public testing::WithParamInterface<std::size_t> {};

TEST_P(X11ReadOther, ReadsWhatAnotherClientOffersAndLosesItsOwnOffer) {
  if (!OnPath("xclip")) RXGIF_MISSING_ORACLE() << "xclip is not installed";
  // There has to be an offer of its own first, or there would be nothing to lose when xclip takes
  // over.
  ASSERT_TRUE(D->Own({{"text/plain", {'x'}}}));
  const Bytes Bmp = Pattern(GetParam(), 3);
  // mkstemp writes the final name over the six X characters, so this must be a writable array and
  // not a pointer to a literal.
  char Path[] = "/tmp/rxgif_x11_XXXXXX";
  const int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(write(Fd, Bmp.data(), Bmp.size()), static_cast<ssize_t>(Bmp.size()));
  close(Fd);
  // With -quiet xclip stays in the foreground. Otherwise it would fork, and Offer would no longer
  // stand for the process that serves the data.
  Child Offer({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/bmp", "-i", Path});
  // Losing the clipboard concerns no particular window, so the event carries window 0.
  EXPECT_TRUE(PumpUntil(x11::EventKind::ClipboardLost, 0));
  EXPECT_FALSE(D->Owns());

  const auto Targets = D->ListTargets();
  EXPECT_NE(std::find(Targets.begin(), Targets.end(), "image/bmp"), Targets.end());
  const auto Data = D->Read("image/bmp");
  ASSERT_TRUE(Data);
  EXPECT_TRUE(*Data == Bmp) << "got " << Data->size() << " bytes";
  unlink(Path);
}

INSTANTIATE_TEST_SUITE_P(Sizes, X11ReadOther, testing::Values(1000, 3 << 20));

// A clipboard owner on its own connection and thread that behaves as told.
enum class Owner { Absent, Silent, Refuses, Oversized, Pieces, StallsInPieces, Floods };

class FakeOwner {
public:
  FakeOwner(Owner How, Bytes Data) : FHow(How), FData(std::move(Data)) {
    if (How == Owner::Absent) {
      ::Display* X = XOpenDisplay(nullptr);
      // Setting the owner to None clears whatever an earlier case left behind. No thread is
      // needed, since nobody is there to answer.
      XSetSelectionOwner(X, XInternAtom(X, "CLIPBOARD", False), None, CurrentTime);
      XCloseDisplay(X);
      return;
    }
    FThread = std::thread([this] { Run(); });
    // The constructor returns only once the selection is taken; a read started earlier could still
    // find no owner or the previous one.
    while (!FReady)
      std::this_thread::sleep_for(5ms);
  }
  ~FakeOwner() {
    // The thread looks at the flag after at most about 20 ms of polling. It must be joined before
    // the members it uses are destroyed.
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }

private:
  // The connection is opened, used and closed on this thread alone, so its Xlib calls need no
  // locking against the test's own.
  void Run() {
    ::Display* X = XOpenDisplay(nullptr);
    const Window W = XCreateSimpleWindow(X, DefaultRootWindow(X), 0, 0, 1, 1, 0, 0, 0);
    const Atom Clipboard = XInternAtom(X, "CLIPBOARD", False);
    const Atom Incr = XInternAtom(X, "INCR", False);
    XSetSelectionOwner(X, Clipboard, W, CurrentTime);
    XSync(X, False);
    FReady = true;
    Window To = 0;
    Atom Property = 0, Type = 0;
    std::size_t Sent = 0;
    while (!FStop) {
      while (XPending(X)) {
        XEvent E;
        XNextEvent(X, &E);
        if (E.type == SelectionRequest) {
          const XSelectionRequestEvent& R = E.xselectionrequest;
          XEvent Reply{};
          Reply.xselection = {SelectionNotify, 0,        True,       X,     R.requestor,
                              R.selection,     R.target, R.property, R.time};
          // The request is consumed without a reply, which leaves the reader to its own time
          // limit.
          if (FHow == Owner::Silent) continue;
          if (FHow == Owner::Refuses) Reply.xselection.property = None;
          if (FHow == Owner::Oversized)
            XChangeProperty(X, R.requestor, R.property, R.target, 8, PropModeReplace, FData.data(),
                            static_cast<int>(FData.size()));
          if (FHow == Owner::Pieces || FHow == Owner::StallsInPieces || FHow == Owner::Floods) {
            To = R.requestor, Property = R.property, Type = R.target, Sent = 0;
            // Selected on the reader's window and before the announcement, so the deletion that
            // asks for the first piece cannot be missed.
            XSelectInput(X, To, PropertyChangeMask);
            // Xlib expects 32-bit property data as an array of long, whatever the width of long.
            const long Size = static_cast<long>(FData.size());
            XChangeProperty(X, To, Property, Incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&Size), 1);
          }
          XSendEvent(X, R.requestor, False, NoEventMask, &Reply);
        } else if (E.type == PropertyNotify && E.xproperty.window == To &&
                   E.xproperty.atom == Property && E.xproperty.state == PropertyDelete) {
          // One piece goes out and later deletions are ignored, so the reader has part of the data
          // and waits for more.
          if (FHow == Owner::StallsInPieces && Sent > 0) continue;
          const std::size_t Piece = 4096;
          // 300000 bytes make 73 full pieces, 299008 bytes, and one of 992. The next deletion
          // finds nothing left, N is 0, and the empty property ends the transfer.
          std::size_t N = std::min(Piece, FData.size() - Sent);
          // Sent returns to 0 each time, so the same 4096 bytes are sent without end and never an
          // empty piece. The read stays inside FData, which has to hold at least one piece.
          if (FHow == Owner::Floods) N = Piece, Sent = 0;
          XChangeProperty(X, To, Property, Type, 8, PropModeReplace, FData.data() + Sent,
                          static_cast<int>(N));
          Sent += N;
          // Forgets the reader after the empty piece; the deletion of that one asks for nothing
          // more.
          if (N == 0) To = 0;
        }
      }
      XFlush(X);
      pollfd P{ConnectionNumber(X), POLLIN, 0};
      poll(&P, 1, 20);
    }
    XDestroyWindow(X, W);
    XCloseDisplay(X);
  }

  Owner FHow;
  Bytes FData;
  std::thread FThread;
  std::atomic<bool> FReady{false}, FStop{false};
};

TEST_F(X11, ReadingFromOwnersThatMisbehaveEndsInTime) {
  struct Case {
    const char* Name;
    Owner How;
    std::size_t Size;
    bool Succeeds;
  };
  const Case Cases[] = {
      {"no owner", Owner::Absent, 0, false},
      {"never answers", Owner::Silent, 0, false},
      {"refuses", Owner::Refuses, 0, false},
      {"one property over the cap", Owner::Oversized, 2 << 20, false},
      {"in pieces, complete", Owner::Pieces, 300000, true},
      {"in pieces, stops halfway", Owner::StallsInPieces, 300000, false},
      {"in pieces, never ends", Owner::Floods, 300000, false},
  };
  // A cap of 1 MiB and a limit of 400 ms. The oversized offer of 2 MiB is above the cap, the
  // 300000 bytes are well below it, and the flood passes it after 256 pieces of 4096 bytes.
  D->SetClipboardLimits({1 << 20, 400ms});
  for (const Case& C : Cases) {
    const Bytes Data = Pattern(C.Size, 4);
    FakeOwner Fake(C.How, Data);
    const auto Start = Clock::now();
    const auto Got = D->Read("GIF Image");
    const auto Took = Clock::now() - Start;
    EXPECT_EQ(Got.has_value(), C.Succeeds) << C.Name;
    if (Got) {
      EXPECT_TRUE(*Got == Data) << C.Name;
    }
    // Well above the 400 ms limit to allow for a slow machine, yet short enough to catch a read
    // that hangs.
    EXPECT_LT(Took, 2s) << C.Name;
  }
  // Still fit for work.
  ASSERT_TRUE(D->Own({{"GIF Image", {1, 2, 3}}}));
  EXPECT_EQ(D->Read("GIF Image"), (Bytes{1, 2, 3}));
}

// ---------------------------------------------------------------- message box

// Waits for a window with this exact name and sends it a key.
void PressOnWindow(const std::string& DisplayName, const std::string& Title, const std::string& Key,
                   const std::function<void()>& Before = {}) {
  for (const auto End = Clock::now() + 10s; Clock::now() < End;) {
    Child Search({"xdotool", "search", "--name", "^" + Title + "$"}, DisplayName);
    // No pump is passed, because this function runs on a helper thread while the test's display is
    // busy on another.
    const auto Id = Search.Finish({}, -1);
    if (Id && !Id->empty()) {
      // Before runs once the window exists and ahead of the key. With an empty Key it is the only
      // action taken.
      if (Before) Before();
      if (!Key.empty()) {
        // The search may print several ids, one per line; the key goes to the first.
        Child Press({"xdotool", "key", "--window", Id->substr(0, Id->find('\n')), Key},
                    DisplayName);
        Press.Finish({}, -1);
      }
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(X11, MessageBoxShowsAndClosesOnEnterOrEscape) {
  if (!OnPath("xdotool")) RXGIF_MISSING_ORACLE() << "xdotool is not installed";
  for (const char* Key : {"Return", "Escape"}) {
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    bool Woken = false;
    x11::ModalHooks Hooks;
    Hooks.ExtraFd = Pipe[0];
    Hooks.OnExtraFd = [&] {
      char C;
      Woken = read(Pipe[0], &C, 1) == 1;
    };
    // MessageBox blocks its caller until the box is closed, so the key has to come from another
    // thread.
    std::thread User(PressOnWindow, std::string(std::getenv("DISPLAY")), "RxGif message", Key,
                     [&] { EXPECT_EQ(write(Pipe[1], "!", 1), 1); });
    const auto Start = Clock::now();
    D->MessageBox("RxGif message",
                  "Something went wrong while the frame was painted. This line is long enough "
                  "to be wrapped onto a second line of the box.");
    // Joined before the pipe is closed, as the thread writes to its other end.
    User.join();
    close(Pipe[0]);
    close(Pipe[1]);
    EXPECT_LT(Clock::now() - Start, 10s) << Key;
    EXPECT_TRUE(D->Connected());
    const auto Left = Run({"xdotool", "search", "--name", "^RxGif message$"});
    // A search without a match may give no result or empty output; both count as gone.
    EXPECT_FALSE(Left && !Left->empty()) << "the box is gone after " << Key;
  }
}

TEST(X11MessageBox, ReturnsWhenTheDisplayDies) {
  if (!OnPath("xdotool")) RXGIF_MISSING_ORACLE() << "xdotool is not installed";
  // A server of its own, since killing the shared one would take the other tests down with it.
  XServer Private;
  if (Private.Name().empty()) RXGIF_MISSING_ORACLE() << "Xvfb is not installed";
  x11::Display D(Private.Name());
  // The empty key means that nothing is pressed: once the box is found, the server is killed under
  // it.
  std::thread Killer(PressOnWindow, Private.Name(), "Doomed", "", [&] { Private.Kill(); });
  D.MessageBox("Doomed", "The server goes away while this is shown.");
  Killer.join();
  // By default Xlib ends the process when its connection breaks, so reaching this line is part of
  // the result. The calls below must then give empty answers instead of raising or hanging.
  EXPECT_FALSE(D.Connected());
  EXPECT_TRUE(D.Pump().empty());
  EXPECT_FALSE(D.Read("GIF Image"));
  EXPECT_EQ(D.CreateWindow({0, 0, 10, 10, "late"}), 0u);
}

} // namespace
