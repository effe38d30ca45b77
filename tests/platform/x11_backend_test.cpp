// The platform on a real X server through the X11 backend: forms, paints,
// cursors, message boxes and the clipboard as other X clients see them.
#include "platform/ui/Clipboard.h"
#include "platform/ui/Forms.h"
#include "platform/x11/X11Backend.h"
#include "platform/x11/cursor_planes_internal.h"
#include "support/Headless.h"
#include "support/Oracle.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace rx;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Checks the X11 user-interface backend from outside, comparing what it does with what a real X
// server and other X clients report. The fixture installs a fresh backend and opens a second,
// independent connection, through which the tests read windows and pixels. X answers
// asynchronously, so most checks pump the application's loop until a condition holds or a time
// limit runs out. Work that must happen while the loop is busy comes from child programs or from
// threads with display connections of their own. This registration runs during static
// initialisation, so the server environment is known to GoogleTest before the tests start.
const testing::Environment* const Server =
    testing::AddGlobalTestEnvironment(new test::XServerEnvironment);

// Splits at newlines. A final newline adds no empty entry, so "a\nb\n" gives two lines and the
// result can be compared directly with a list of targets.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  std::stringstream In(Text);
  for (std::string Line; std::getline(In, Line);)
    Out.push_back(Line);
  return Out;
}

// A bitmap file of W x H red pixels with one blue pixel at (3, 2).
Bytes BitmapFile(int W, int H) {
  // W must exceed 3 and H must exceed 2 for the blue pixel to fall inside. That single off-centre
  // pixel lets a reader of the file detect flipped or shifted rows, which a plain red picture
  // would hide.
  TBitmap Picture;
  Picture.SetPixelFormat(TPixelFormat::pf24bit);
  Picture.SetWidth(W);
  Picture.SetHeight(H);
  Picture.Canvas()->Brush().Color = clRed;
  Picture.Canvas()->FillRect(Rect(0, 0, W, H));
  Picture.Canvas()->SetPixels(3, 2, clBlue);
  TMemoryStream Stream;
  Picture.SaveToStream(Stream);
  // The bytes are copied out because the stream and its memory end with this function.
  return Bytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// Gives each test a new backend and a clean application state. Backend is a borrowed pointer,
// since the installed backend is owned by the UI layer, while Raw is a connection that this
// fixture opens and closes itself.
class X11BackendTest : public testing::Test {
protected:
  void SetUp() override {
    if (!test::HaveDisplay()) RXGIF_MISSING_ORACLE() << "no X server (Xvfb is not installed)";
    auto Made = std::make_unique<TX11Backend>();
    // The pointer is taken before the move, because Made is empty once ownership has passed to
    // SetUIBackend.
    Backend = Made.get();
    SetUIBackend(std::move(Made));
    THeadlessBackend::ResetApplication();
    // With no handler of its own, the application falls back to its default treatment of an
    // escaped exception, which the message box test relies on.
    Application->OnException = nullptr;
    // A separate connection makes the tests an ordinary foreign client: what Raw sees has reached
    // the server and is not just the backend's own record.
    Raw = XOpenDisplay(nullptr);
    ASSERT_NE(Raw, nullptr);
  }
  void TearDown() override {
    // Both pointers are tested because TearDown also runs when SetUp stopped early, before the
    // backend or the second connection existed.
    if (Backend) {
      Application->ProcessMessages();
      THeadlessBackend::ResetApplication();
    }
    if (Raw) XCloseDisplay(Raw);
  }

  // Returns whether Done became true within Limit. Messages are processed meanwhile, so a
  // condition may depend on events this process has yet to handle.
  static bool Loop(const std::function<bool()>& Done, std::chrono::milliseconds Limit = 10s) {
    return test::PumpUntil(Done, Limit);
  }
  // Runs another program while this process's loop keeps serving the display.
  std::optional<std::string> Run(const std::vector<std::string>& Args) {
    // Serving messages while waiting matters most for clipboard readers: they ask this process for
    // the data, so a plain blocking wait would leave both sides waiting for each other. An empty
    // result means the program gave no usable output, and callers test for that first.
    test::Child C(Args);
    return C.Finish([] { Application->ProcessMessages(); }, Backend->EventFd());
  }
  // A shown form, white, with the given outer bounds and caption.
  ComponentPtr<TForm> NewForm(TRect Bounds, const std::string& Caption) {
    // The bounds are outer ones, so the client area is smaller by the frame: 8 pixels in width and
    // 31 in height. A 258 x 131 form has a 250 x 100 client. The form is not yet shown; callers do
    // that.
    ComponentPtr<TForm> Form(new TForm(nullptr));
    Form->SetBounds(Bounds.Left, Bounds.Top, Bounds.Right - Bounds.Left,
                    Bounds.Bottom - Bounds.Top);
    Form->SetCaption(Caption);
    Form->SetColor(clWhite);
    return Form;
  }
  // An id of 0 counts as not viewable. IsViewable also requires the ancestors to be mapped, so it
  // is a stronger test than the window's own map request.
  bool Viewable(::Window Id) {
    XWindowAttributes Attributes{};
    return Id && XGetWindowAttributes(Raw, Id, &Attributes) && Attributes.map_state == IsViewable;
  }
  // Pixels of the window's client that the screen shows differently from the
  // form's surface.
  int Mismatches(HWND Window, int Width, int Height) {
    const TPixelImage Surface = ReadWindowSurface(Window, Rect(0, 0, Width, Height));
    XImage* Shown = XGetImage(Raw, Backend->XWindow(Window), 0, 0, static_cast<unsigned>(Width),
                              static_cast<unsigned>(Height), AllPlanes, ZPixmap);
    // If either picture is missing or has the wrong size, all pixels count as wrong. A caller
    // waiting for 0 then keeps waiting instead of passing on an empty comparison.
    if (!Shown || Surface.Width != Width || Surface.Height != Height) {
      if (Shown) XDestroyImage(Shown);
      return Width * Height;
    }
    int Wrong = 0;
    for (int Y = 0; Y < Height; ++Y)
      for (int X = 0; X < Width; ++X)
        Wrong += (XGetPixel(Shown, X, Y) & 0xFFFFFF) != Surface.At(X, Y);
    XDestroyImage(Shown);
    return Wrong;
  }

  TX11Backend* Backend = nullptr;
  ::Display* Raw = nullptr;
};

// ---------------------------------------------------------------- windows

TEST_F(X11BackendTest, FormAppearsWhereToldWithItsCaptionAndIconAndFollowsMoves) {
  if (!test::OnPath("xdotool") || !test::OnPath("xprop"))
    RXGIF_MISSING_ORACLE() << "xdotool, xprop";
  auto Form = NewForm(Rect(120, 90, 420, 290), "Backend form");
  TBitmap Color, Mask; // left half red, right half see-through
  for (TBitmap* B : {&Color, &Mask}) {
    B->SetWidth(32);
    B->SetHeight(32);
  }
  // The colour is red all over, so the see-through half can come only from the mask. White in the
  // mask means see-through, and the black rectangle over columns 0 to 15 makes those opaque.
  Color.Canvas()->Brush().Color = clRed;
  Color.Canvas()->FillRect(Rect(0, 0, 32, 32));
  Mask.Canvas()->Brush().Color = clWhite;
  Mask.Canvas()->FillRect(Rect(0, 0, 32, 32));
  Mask.Canvas()->Brush().Color = clBlack;
  Mask.Canvas()->FillRect(Rect(0, 0, 16, 32));
  Form->Icon()->SetImage(Color, Mask);
  Form->Show();
  const ::Window Id = Backend->XWindow(Form->Handle());
  ASSERT_TRUE(Loop([&] { return Viewable(Id); }));
  const std::string IdText = std::to_string(Id);

  // The name is anchored at both ends, and the output must be exactly one id, so a second window
  // with the same caption would fail the check too.
  EXPECT_EQ(Run({"xdotool", "search", "--name", "^Backend form$"}), IdText + "\n");
  // The X window is the client area: the outer top-left, the size inside the frame.
  const auto Geometry = Run({"xdotool", "getwindowgeometry", IdText});
  ASSERT_TRUE(Geometry);
  EXPECT_NE(Geometry->find("Position: 120,90"), std::string::npos) << *Geometry;
  // The outer size is 300 x 200; taking off the frame's 8 and 31 leaves 292 x 169.
  EXPECT_NE(Geometry->find("Geometry: 292x169"), std::string::npos) << *Geometry;

  const auto Icon = Run({"xprop", "-id", IdText, "-notype", "32c", "_NET_WM_ICON"});
  ASSERT_TRUE(Icon);
  std::vector<unsigned long> Values;
  // The property prints as a name, an equals sign and decimal numbers separated by commas, so
  // parsing starts just after the sign.
  std::stringstream Items(Icon->substr(Icon->find('=') + 1));
  for (std::string Item; std::getline(Items, Item, ',');)
    Values.push_back(std::stoul(Item));
  // The icon property holds width and height first, then one ARGB value per pixel, row by row: 2 +
  // 1024 values for 32 x 32.
  ASSERT_EQ(Values.size(), 2u + 32 * 32) << *Icon;
  EXPECT_EQ(Values[0], 32u);
  EXPECT_EQ(Values[1], 32u);
  // Index 2 + 5 * 32 + 3 is row 5, column 3, in the opaque left half. Column 20 of the same row
  // lies in the right half, where only the alpha byte is checked because colour has no effect
  // there.
  EXPECT_EQ(Values[2 + 5 * 32 + 3], 0xFFFF0000u) << "opaque red";
  EXPECT_EQ(Values[2 + 5 * 32 + 20] >> 24, 0u) << "see-through";

  // Moved by the program, then by another client.
  Form->SetBounds(200, 150, 260, 180);
  // The server's own record is polled, since the move takes effect some time after SetBounds
  // returns. The outer 260 x 180 becomes a client of 252 x 149.
  EXPECT_TRUE(Loop([&] {
    return Backend->Connection().ClientRect(Id) == (x11::Rectangle{200, 150, 252, 149});
  }));
  ASSERT_TRUE(Run({"xdotool", "windowmove", IdText, "40", "50"}));
  ASSERT_TRUE(Run({"xdotool", "windowsize", IdText, "200", "100"}));
  // In this direction the client size is given and the form must add the frame: 200 + 8 and 100 +
  // 31 at (40, 50) give the right and bottom edges 248 and 181.
  EXPECT_TRUE(Loop([&] {
    return Form->BoundsRect() == Rect(40, 50, 248, 181) && Form->ClientWidth() == 200 &&
           Form->ClientHeight() == 100;
  })) << Form->Left()
      << "," << Form->Top() << " " << Form->Width() << "x" << Form->Height();
}

TEST_F(X11BackendTest, ControlsPaintsShowOnScreenAndComeBackAfterBeingCovered) {
  auto Form = NewForm(Rect(50, 60, 308, 191), "Paint test"); // client 250 x 100
  test::TSwatch Red(Form.get(), Rect(10, 10, 60, 50), clRed);
  test::TSwatch Blue(Form.get(), Rect(100, 20, 240, 90), clBlue);
  Form->Show();
  const HWND Window = Form->Handle();
  ASSERT_TRUE(Loop([&] { return Mismatches(Window, 250, 100) == 0; }))
      << Mismatches(Window, 250, 100) << " pixels differ";
  // Mismatches only proves that screen and surface agree, which two equally blank pictures would
  // also do. These pixels prove that the swatches were really painted.
  EXPECT_EQ(test::SurfacePixel(Window, 20, 20), clRed);
  EXPECT_EQ(test::SurfacePixel(Window, 200, 50), clBlue);

  // Another client's window lies over it for a while.
  const ::Window Cover =
      XCreateSimpleWindow(Raw, DefaultRootWindow(Raw), 70, 80, 150, 60, 0, 0, 0x00FF00);
  XSetWindowAttributes Attributes{};
  // With override-redirect set before mapping, a window manager leaves the window where it was
  // put, so it surely overlaps the form. Relative to the client it covers x 20 to 170 and y 20 to
  // 80, parts of both swatches.
  Attributes.override_redirect = True;
  XChangeWindowAttributes(Raw, Cover, CWOverrideRedirect, &Attributes);
  XMapRaised(Raw, Cover);
  XSync(Raw, False);
  // The cover must be seen to hide something first; otherwise the later wait for 0 could succeed
  // before the window was ever covered.
  ASSERT_TRUE(Loop([&] { return Mismatches(Window, 250, 100) > 0; })) << "covered";
  XDestroyWindow(Raw, Cover);
  XSync(Raw, False);
  EXPECT_TRUE(Loop([&] { return Mismatches(Window, 250, 100) == 0; }))
      << Mismatches(Window, 250, 100) << " pixels differ after the cover went";

  Blue.Fill = clYellow;
  Blue.Invalidate();
  // The surface colour is tested along with the match, because just after Invalidate the screen
  // and the surface may still agree on the old blue.
  EXPECT_TRUE(Loop([&] {
    return test::SurfacePixel(Window, 200, 50) == clYellow && Mismatches(Window, 250, 100) == 0;
  }));
}

TEST_F(X11BackendTest, ClosingTheMainWindowFromOutsideEndsTheLoop) {
  struct Case {
    const char* Name;
    std::function<void(::Display*, ::Window)> Close;
    bool Busy = false; // messages keep the queue from ever running dry
  };
  // Sends the polite request a window manager makes, unlike the case below that destroys the
  // window without asking.
  const auto Request = [](::Display* X, ::Window Id) { test::SendCloseRequest(X, Id); };
  const Case Cases[] = {
      {"WM_DELETE_WINDOW", Request},
      {"destroyed by another client", [](::Display* X, ::Window Id) { XDestroyWindow(X, Id); }},
      {"WM_DELETE_WINDOW to a busy loop", Request, true},
  };
  for (const Case& C : Cases) {
    // The handler captures nothing, so the window's handle travels in WParam and tells it where to
    // post next. Each message posts another, which keeps the queue from emptying for as long as
    // the loop runs.
    const HWND Chain = AllocateHWnd([](TMessage& Message) {
      if (Message.Msg == WM_USER) PostMessage(Message.WParam, WM_USER, Message.WParam, 0);
    });
    if (C.Busy) PostMessage(Chain, WM_USER, Chain, 0);
    TForm* Main = nullptr;
    Application->CreateForm(Main);
    Main->SetCaption("Main window");
    const ::Window Id = Backend->XWindow(Main->Handle());
    std::atomic<bool> Ended{false}, GaveUp{false};
    // Run blocks the main thread, so the closing has to come from another thread. It uses its own
    // display connection and touches the main window only through its X id.
    std::thread Outside([&] {
      ::Display* X = XOpenDisplay(nullptr);
      const auto End = std::chrono::steady_clock::now() + 10s;
      // Waits up to ten seconds for the window to be on screen, so that the close does not arrive
      // before the window is up.
      for (XWindowAttributes A{}; std::chrono::steady_clock::now() < End;
           std::this_thread::sleep_for(10ms))
        if (XGetWindowAttributes(X, Id, &A) && A.map_state == IsViewable) break;
      C.Close(X, Id);
      XCloseDisplay(X);
      while (!Ended && std::chrono::steady_clock::now() < End + 10s)
        std::this_thread::sleep_for(10ms);
      // If the loop has not ended about ten seconds after the first deadline, it is stopped from
      // here. The test then fails with the case's name instead of hanging.
      if (!Ended) GaveUp = true, Application->Terminate();
    });
    Application->Run();
    // Set as soon as Run returns, so the thread stops waiting and join does not sit out the whole
    // time limit.
    Ended = true;
    Outside.join();
    DeallocateHWnd(Chain);
    EXPECT_FALSE(GaveUp) << C.Name;
    Free(Main);
    THeadlessBackend::ResetApplication();
  }
}

// ---------------------------------------------------------------- cursors

TEST(X11CursorPlanes, EachPixelKeepsItsLookWithinTheSquareXShows) {
  // And and Xor are the input bits of one pixel; Mask and Image are the bits expected for it. A
  // clear AND bit draws the pixel, black or white by its XOR bit; both bits set would invert the
  // screen, which X cursors cannot do, so black is expected.
  struct Case {
    const char* Name;
    int Width, Height, X, Y;
    bool And, Xor;
    bool Mask, Image; // at (X, Y) of the 32 x 32 planes, when inside them
  };
  const Case Cases[] = {
      {"see-through", 32, 32, 0, 0, true, false, false, false},
      {"black", 32, 32, 1, 0, false, false, true, false},
      {"white", 32, 32, 9, 3, false, true, true, true},
      {"inverting becomes black", 32, 32, 31, 31, true, true, true, false},
      {"16 x 16: two-byte rows", 16, 16, 15, 15, false, true, true, true},
      {"48 x 48: cut to 32 x 32", 48, 48, 31, 0, false, true, true, true},
  };
  for (const Case& C : Cases) {
    TCursorImage Cursor;
    Cursor.Width = C.Width;
    Cursor.Height = C.Height;
    // Rows are padded to whole 16-bit words: widths of 16, 32 and 48 give 2, 4 and 6 bytes.
    const int RowBytes = (C.Width + 15) / 16 * 2;
    // All AND bits set and all XOR bits clear is a fully see-through cursor, so the pixel under
    // test is the one thing that can be drawn.
    Cursor.AndMask.assign(static_cast<std::size_t>(RowBytes * C.Height), 0xFF);
    Cursor.XorMask.assign(Cursor.AndMask.size(), 0);
    // The leftmost pixel is the highest bit. For (15, 15) of the 16 x 16 cursor this is byte 15 *
    // 2 + 1 = 31 and bit 0x01.
    const std::size_t At = static_cast<std::size_t>(C.Y * RowBytes + C.X / 8);
    const auto Bit = static_cast<std::uint8_t>(0x80 >> (C.X % 8));
    if (!C.And) Cursor.AndMask[At] &= static_cast<std::uint8_t>(~Bit);
    if (C.Xor) Cursor.XorMask[At] |= Bit;
    if (C.Width == 48) { // a pixel beyond the square is dropped
      // Byte 5 of row 1 holds columns 40 to 47, which become opaque black in the input. If they
      // leaked into the square, the count of drawn pixels below would exceed 1.
      Cursor.AndMask[static_cast<std::size_t>(RowBytes) + 5] = 0;
    }
    const x11::CursorPlanes Planes = x11::ToCursorPlanes(Cursor);
    // The result has 4-byte rows whatever the input width, so the same pixel moves: (15, 15) of
    // the 16 x 16 cursor goes from byte 31 to byte 61.
    const std::size_t Out = static_cast<std::size_t>(C.Y * 4 + C.X / 8);
    EXPECT_EQ((Planes.Mask[Out] & Bit) != 0, C.Mask) << C.Name;
    EXPECT_EQ((Planes.Image[Out] & Bit) != 0, C.Image) << C.Name;
    int Drawn = 0;
    for (std::uint8_t Byte : Planes.Mask)
      Drawn += __builtin_popcount(Byte);
    EXPECT_EQ(Drawn, C.Mask ? 1 : 0) << C.Name << ": nothing else drawn";
  }
  TCursorImage Short; // planes missing: see-through, never read past them
  Short.Width = Short.Height = 32;
  // Four bytes cover just the first of 32 rows. That row comes out fully drawn, while byte 4, the
  // start of the second row, must be see-through.
  Short.AndMask.assign(4, 0);
  Short.XorMask.assign(4, 0xFF);
  const x11::CursorPlanes Planes = x11::ToCursorPlanes(Short);
  EXPECT_EQ(Planes.Mask[0], 0xFF);
  EXPECT_EQ(Planes.Mask[4], 0);
}

TEST_F(X11BackendTest, CursorRegisteredOnTheScreenIsSetOnTheWindow) {
  std::uint8_t And[128], Xor[128] = {};
  std::fill(std::begin(And), std::end(And), 0xFF);
  for (int Y = 0; Y < 16; ++Y) // a black square with a white dot
    And[Y * 4] = And[Y * 4 + 1] = 0;
  // Byte 8 * 4 starts row 8 and its lowest bit is column 7, so the white dot is at (7, 8), inside
  // the 16 x 16 black square.
  Xor[8 * 4] = 0x01;
  const HCURSOR Hand = CreateCursor(3, 4, 32, 32, And, Xor);
  // A 48-pixel row takes 6 bytes, so each plane needs 6 * 48 = 288. The hot spot (40, 40) is valid
  // for this cursor but lies outside the 32 x 32 square that X receives.
  const HCURSOR OffSquare = CreateCursor(40, 40, 48, 48, std::vector<std::uint8_t>(288).data(),
                                         std::vector<std::uint8_t>(288).data());
  ASSERT_TRUE(Hand && OffSquare);
  rx::Screen->SetCursors(14000, Hand);
  rx::Screen->SetCursors(14001, OffSquare);

  auto Form = NewForm(Rect(300, 300, 400, 400), "Cursor test");
  Form->SetCursor(14000);
  Form->Show();
  const HWND Window = Form->Handle();
  EXPECT_NE(Backend->XCursor(Window), 0u);
  Form->SetCursor(14001);
  EXPECT_EQ(Backend->XCursor(Window), 0u) << "hot spot outside what X shows: the default";
  Form->SetCursor(14000);
  EXPECT_NE(Backend->XCursor(Window), 0u);
  Form->SetCursor(crDefault);
  EXPECT_EQ(Backend->XCursor(Window), 0u);
  EXPECT_TRUE(Backend->Connection().Connected());

  // The screen's entries are cleared before the handles are destroyed, so that it does not keep
  // numbers for cursors that are gone.
  rx::Screen->SetCursors(14000, 0);
  rx::Screen->SetCursors(14001, 0);
  DestroyCursor(Hand);
  DestroyCursor(OffSquare);
}

// ---------------------------------------------------------------- message box

// Waits for a window of this exact name; its id, or 0.
::Window FindByName(const std::string& Name, std::chrono::milliseconds Limit = 10s) {
  // The deadline is checked after the search, so a limit of 0 still makes one attempt. That is how
  // the caller below asks whether a box is there right now.
  for (const auto End = std::chrono::steady_clock::now() + Limit;;
       std::this_thread::sleep_for(50ms)) {
    test::Child Search({"xdotool", "search", "--name", "^" + Name + "$"});
    // No messages are pumped here, because this is also called from a thread that does not own the
    // loop. If several ids are printed, stoul stops at the first newline and the first one is
    // returned.
    if (const auto Id = Search.Finish({}, -1); Id && !Id->empty()) return std::stoul(*Id);
    if (std::chrono::steady_clock::now() >= End) return 0;
  }
}

TEST_F(X11BackendTest, ExceptionInTheLoopShowsABoxWhileOtherThreadsAndPaintsAreServed) {
  if (!test::OnPath("xdotool")) RXGIF_MISSING_ORACLE() << "xdotool is not installed";
  Application->SetTitle("Backend test app");
  // Wide enough that the box, centred over it, leaves the swatch in sight.
  auto Form = NewForm(Rect(10, 10, 618, 341), "Box owner");
  test::TSwatch Swatch(Form.get(), Rect(0, 0, 50, 50), clRed);
  Form->Show();
  const HWND Window = Form->Handle();
  ASSERT_TRUE(Loop([&] { return Mismatches(Window, 600, 300) == 0; }));

  // The exception is thrown while a posted message is being handled, so it escapes into the
  // application's loop and not into the test body.
  const HWND Thrower = AllocateHWnd([](TMessage& Message) {
    if (Message.Msg == WM_USER) throw Exception("The frame could not be drawn");
  });
  PostMessage(Thrower, WM_USER, 0, 0);
  std::atomic<bool> Found{false}, Served{false}, Painted{false}, Done{false};
  std::thread User([&] {
    const ::Window Box = FindByName("Backend test app");
    Found = Box != 0;
    if (Found) {
      // A worker's synchronised call runs while the box waits, and its paint shows.
      auto Call = std::async(std::launch::async, [&] {
        TThread::Synchronize(nullptr, [&] {
          Swatch.Fill = clBlue;
          Swatch.Invalidate();
        });
      });
      // Ready means the synchronised call has run on the main thread, although that thread is
      // still inside the box's own loop.
      Served = Call.wait_for(5s) == std::future_status::ready;
      ::Display* X = XOpenDisplay(nullptr);
      const ::Window Id = Backend->XWindow(Window);
      for (const auto End = std::chrono::steady_clock::now() + 5s;
           !Painted && std::chrono::steady_clock::now() < End; std::this_thread::sleep_for(20ms)) {
        if (XImage* Shown = XGetImage(X, Id, 10, 10, 1, 1, AllPlanes, ZPixmap)) {
          // X pixels read here are in RGB order, so blue is 0x0000FF. The point (10, 10) lies
          // within the 50 x 50 swatch.
          Painted = (XGetPixel(Shown, 0, 0) & 0xFFFFFF) == 0x0000FF;
          XDestroyImage(Shown);
        }
      }
      XCloseDisplay(X);
      test::Child Press({"xdotool", "key", "--window", std::to_string(Box), "Return"});
      Press.Finish({}, -1);
      // If the call was not served during the box, it can still finish once the box is closed.
      // Waiting for it before Done is set keeps the main loop pumping until then.
      Call.wait();
    }
    Done = true;
  });
  // The 40 seconds exceed the thread's own limits of 10 for finding the box and 5 each for the
  // call and the paint, so a failing step is reported by its own flag.
  EXPECT_TRUE(Loop([&] { return Done.load(); }, 40s));
  User.join();
  DeallocateHWnd(Thrower);
  EXPECT_TRUE(Found) << "a box titled with the application's title";
  EXPECT_TRUE(Served) << "synchronised call while the box waits";
  EXPECT_TRUE(Painted) << "paint shown while the box waits";
  EXPECT_EQ(FindByName("Backend test app", 0ms), 0u) << "the box is gone";
}

// ---------------------------------------------------------------- clipboard

TEST_F(X11BackendTest, CopiedFormatsAreListedAndReadByOtherPrograms) {
  if (!test::OnPath("xclip") || !test::OnPath("identify"))
    RXGIF_MISSING_ORACLE() << "xclip, identify";
  const UINT Gif = RegisterClipboardFormat("GIF Image");
  Bytes Data(300);
  for (std::size_t I = 0; I < Data.size(); ++I)
    Data[I] = static_cast<std::uint8_t>(I * 7); // zeros included
  TBitmap Picture;
  {
    const Bytes File = BitmapFile(7, 5);
    TMemoryStream Stream;
    Stream.WriteBuffer(File.data(), static_cast<std::int64_t>(File.size()));
    // Writing leaves the position at the end, so it goes back to the start before loading.
    Stream.SetPosition(0);
    Picture.LoadFromStream(Stream);
  }
  ASSERT_TRUE(OpenClipboard(0));
  EmptyClipboard();
  const HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Data.size());
  std::memcpy(GlobalLock(Block), Data.data(), Data.size());
  GlobalUnlock(Block);
  // After this succeeds the block belongs to the clipboard, so the test does not free it.
  EXPECT_EQ(SetClipboardData(Gif, Block), Block);
  unsigned Format = 0;
  THandle Handle = 0;
  HPALETTE Palette = 0;
  Picture.SaveToClipboardFormat(Format, Handle, Palette);
  if (Palette) DeleteObject(Palette);
  EXPECT_NE(SetClipboardData(CF_BITMAP, Handle), 0u);
  CloseClipboard();

  const auto Targets = Run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
  ASSERT_TRUE(Targets);
  auto Listed = Lines(*Targets);
  // The order in which targets are listed is not part of the check. Sorting by byte value puts
  // capitals first, so image/bmp comes last.
  std::sort(Listed.begin(), Listed.end());
  EXPECT_EQ(Listed, (std::vector<std::string>{"GIF Image", "TARGETS", "TIMESTAMP", "image/bmp"}));

  const auto Gifs = Run({"xclip", "-selection", "clipboard", "-t", "GIF Image", "-o"});
  ASSERT_TRUE(Gifs);
  EXPECT_EQ(Bytes(Gifs->begin(), Gifs->end()), Data);

  const auto Bmp = Run({"xclip", "-selection", "clipboard", "-t", "image/bmp", "-o"});
  ASSERT_TRUE(Bmp);
  const test::TempFile Saved(Bytes(Bmp->begin(), Bmp->end()));
  const auto Identified = Run({"identify", Saved.Path()});
  ASSERT_TRUE(Identified);
  EXPECT_NE(Identified->find(" BMP"), std::string::npos) << *Identified;
  EXPECT_NE(Identified->find(" 7x5 "), std::string::npos) << *Identified;
  EXPECT_FALSE(Backend->ForeignClipboard());
}

TEST_F(X11BackendTest, WhatOtherProgramsOfferIsReadAsUntrustedBytes) {
  if (!test::OnPath("xclip")) RXGIF_MISSING_ORACLE() << "xclip is not installed";
  const UINT Gif = RegisterClipboardFormat("GIF Image");
  Bytes Garbage = BitmapFile(7, 5);
  // Five rows of seven 24-bit pixels need at least 105 bytes, more than the whole 60 that are
  // left.
  Garbage.resize(60);       // the header promises rows that are not there
  Bytes Block(70000, 0x5A); // more than one piece
  Block[0] = 0;
  struct Case {
    const char* Name;
    std::string Target;
    Bytes Offered;
    UINT Format;
    bool Available;
  };
  const Case Cases[] = {
      {"a bitmap file", "image/bmp", BitmapFile(7, 5), CF_BITMAP, true},
      {"a registered format", "GIF Image", Block, Gif, true},
      {"a bitmap file cut short", "image/bmp", Garbage, CF_BITMAP, false},
  };
  for (const Case& C : Cases) {
    const test::TempFile File(C.Offered);
    // With -quiet xclip stays in the foreground, so this child process itself owns the clipboard
    // while the case runs.
    test::Child Offer(
        {"xclip", "-quiet", "-selection", "clipboard", "-t", C.Target, "-i", File.Path()});
    // Waits for this case's own target, since the previous owner may still be in place.
    // Neighbouring cases offer different targets, so an old list cannot be mistaken for the new
    // one; keep that when adding cases.
    ASSERT_TRUE(Loop([&] {
      const auto Targets = Backend->Connection().ListTargets();
      return Backend->ForeignClipboard() &&
             std::find(Targets.begin(), Targets.end(), C.Target) != Targets.end();
    })) << C.Name;
    EXPECT_EQ(IsClipboardFormatAvailable(C.Format), C.Available) << C.Name;
    ASSERT_TRUE(OpenClipboard(0));
    const HANDLE Data = GetClipboardData(C.Format);
    if (!C.Available) {
      EXPECT_EQ(Data, 0u) << C.Name;
    } else if (C.Format == CF_BITMAP) {
      BITMAP Info{};
      ASSERT_TRUE(GetObject(Data, Info)) << C.Name;
      EXPECT_EQ(Info.bmWidth, 7);
      EXPECT_EQ(Info.bmHeight, 5);
      const HDC DC = CreateCompatibleDC(0);
      const HGDIOBJ Former = SelectObject(DC, Data);
      EXPECT_EQ(GetPixel(DC, 3, 2), static_cast<COLORREF>(clBlue));
      EXPECT_EQ(GetPixel(DC, 0, 0), static_cast<COLORREF>(clRed));
      // The bitmap belongs to the clipboard, so it is taken out of the device context before that
      // is deleted, and it is not deleted here.
      SelectObject(DC, Former);
      DeleteDC(DC);
    } else {
      // The size has to match first, because the comparison below reads as many bytes from the
      // block as were offered.
      ASSERT_EQ(GlobalSize(Data), C.Offered.size()) << C.Name;
      const auto* Bytes = static_cast<const std::uint8_t*>(GlobalLock(Data));
      EXPECT_TRUE(std::equal(C.Offered.begin(), C.Offered.end(), Bytes)) << C.Name;
      GlobalUnlock(Data);
    }
    CloseClipboard();
  }
}

// Another program holding the clipboard, on a connection and thread of its own:
// it lists its targets and sends each whole, or, with Trickle set, in pieces of
// one byte that far apart. It counts the requests for each target.
class ForeignOwner {
public:
  explicit ForeignOwner(std::map<std::string, Bytes> Offer, std::chrono::milliseconds Trickle = 0ms)
      : FOffer(std::move(Offer)), FTrickle(Trickle) {
    // The thread starts in the constructor's body because it uses members declared after FThread,
    // which are not yet constructed while the initialiser list reaches that one. The constructor
    // returns once the selection is owned, so a test can paste at once.
    FThread = std::thread([this] { Run(); });
    while (!FReady)
      std::this_thread::sleep_for(5ms);
  }
  ~ForeignOwner() {
    // The thread looks at FStop at least about every 10 ms, the poll's time limit, so the join is
    // short even in the middle of a trickled transfer.
    FStop = true;
    FThread.join();
  }
  int Requests(const std::string& Target) {
    // The count is written by the owner's thread, hence the lock. A target nobody asked for gives
    // 0.
    std::lock_guard Guard(FLock);
    return FRequests[Target];
  }

private:
  // Answers selection requests in the inner loop and sends at most one due piece per outer turn.
  // Nothing here sleeps between pieces, so other requests are still answered during a slow
  // transfer.
  void Run() {
    ::Display* X = XOpenDisplay(nullptr);
    const ::Window W = XCreateSimpleWindow(X, DefaultRootWindow(X), 0, 0, 1, 1, 0, 0, 0);
    const Atom Targets = XInternAtom(X, "TARGETS", False);
    const Atom Incr = XInternAtom(X, "INCR", False);
    XSetSelectionOwner(X, XInternAtom(X, "CLIPBOARD", False), W, CurrentTime);
    // The server has processed the ownership request when this returns, so FReady is not set too
    // early.
    XSync(X, False);
    FReady = true;
    // The one transfer in pieces under way.
    ::Window To = 0;
    Atom Property = 0, Type = 0;
    const Bytes* Sending = nullptr;
    std::size_t Sent = 0;
    bool Asked = false;
    auto Next = std::chrono::steady_clock::now();
    while (!FStop) {
      while (XPending(X)) {
        XEvent E;
        XNextEvent(X, &E);
        // In an incremental transfer the reader deletes the property to ask for the next piece.
        // Window, atom and state are all compared so that other property changes do not count as a
        // request.
        if (E.type == PropertyNotify && E.xproperty.window == To && E.xproperty.atom == Property &&
            E.xproperty.state == PropertyDelete)
          Asked = true;
        if (E.type != SelectionRequest) continue;
        const XSelectionRequestEvent& R = E.xselectionrequest;
        XEvent Reply{};
        // The reply repeats the request's own fields, and the property name tells the requestor
        // where its data is. A refusal below replaces that name with None.
        Reply.xselection = {SelectionNotify, 0,        True,       X,     R.requestor,
                            R.selection,     R.target, R.property, R.time};
        char* Name = XGetAtomName(X, R.target);
        const std::string Target = Name ? Name : "";
        if (Name) XFree(Name);
        {
          std::lock_guard Guard(FLock);
          ++FRequests[Target];
        }
        const auto It = FOffer.find(Target);
        if (R.target == Targets) {
          // Xlib takes 32-bit property items as an array of long, even where long has 64 bits,
          // hence the element type.
          std::vector<long> List{static_cast<long>(Targets)};
          for (const auto& Entry : FOffer)
            List.push_back(static_cast<long>(XInternAtom(X, Entry.first.c_str(), False)));
          XChangeProperty(X, R.requestor, R.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(List.data()),
                          static_cast<int>(List.size()));
        } else if (It == FOffer.end()) {
          Reply.xselection.property = None;
        } else if (FTrickle == 0ms) {
          XChangeProperty(X, R.requestor, R.property, R.target, 8, PropModeReplace,
                          It->second.data(), static_cast<int>(It->second.size()));
        } else {
          To = R.requestor, Property = R.property, Type = R.target;
          Sending = &It->second, Sent = 0, Asked = false;
          // Deletions must be selected before the first property is written, or a quick reader
          // could delete it unnoticed and the transfer would stall.
          XSelectInput(X, To, PropertyChangeMask);
          const long Size = static_cast<long>(Sending->size());
          // The INCR property announces a transfer in pieces and carries the total size. The data
          // itself follows only after the reader deletes this property.
          XChangeProperty(X, To, Property, Incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&Size), 1);
          Next = std::chrono::steady_clock::now() + FTrickle;
        }
        XSendEvent(X, R.requestor, False, NoEventMask, &Reply);
      }
      // A piece needs both the reader's request and the elapsed delay, so a reader that is quick
      // to ask still gets one byte per FTrickle.
      if (Sending && Asked && std::chrono::steady_clock::now() >= Next) {
        // One byte is sent while any remain, then an empty piece, which marks the end of an
        // incremental transfer. 24 bytes therefore take 25 pieces.
        const int N = Sent < Sending->size() ? 1 : 0;
        XChangeProperty(X, To, Property, Type, 8, PropModeReplace, Sending->data() + Sent, N);
        Sent += static_cast<std::size_t>(N);
        Asked = false;
        Next = std::chrono::steady_clock::now() + FTrickle;
        if (N == 0) Sending = nullptr;
      }
      XFlush(X);
      // The short time limit lets the loop notice FStop and a piece falling due even when no X
      // event arrives.
      pollfd P{ConnectionNumber(X), POLLIN, 0};
      poll(&P, 1, 10);
    }
    XDestroyWindow(X, W);
    XCloseDisplay(X);
  }

  std::map<std::string, Bytes> FOffer;
  std::chrono::milliseconds FTrickle;
  std::thread FThread;
  std::atomic<bool> FReady{false}, FStop{false};
  std::mutex FLock;
  std::map<std::string, int> FRequests;
};

// An owner that hands over one byte in less than the time allowed for each
// step still cannot hold a paste for longer than its one deadline; a read
// later in the same paste finds the time spent.
TEST_F(X11BackendTest, PasteFromAnOwnerThatTricklesFailsWithinSeconds) {
  const UINT Gif = RegisterClipboardFormat("GIF Image");
  // 24 bytes and the closing empty piece at 2.5 seconds each would take over a minute, far beyond
  // the 8 seconds allowed below.
  const ForeignOwner Owner({{"GIF Image", Bytes(24, 0x47)}}, 2500ms);
  ASSERT_TRUE(Backend->ForeignClipboard());
  ASSERT_TRUE(OpenClipboard(0));
  // Closes the clipboard on whichever path leaves the test, and before Owner is destroyed, since
  // locals go in reverse order.
  struct Close {
    ~Close() { CloseClipboard(); }
  } Closing;
  const auto Failure = [&] {
    try {
      GetClipboardData(Gif);
    } catch (const Exception& E) {
      return E.Message();
    }
    return std::string("no error");
  };
  auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Failure(), "Stream read error");
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 8s);
  Start = std::chrono::steady_clock::now();
  EXPECT_EQ(Failure(), "Stream read error");
  // One second is less than the wait for a single piece, so the second read must fail without
  // starting a new wait.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 1s);
}

// Checking for a bitmap reads it whole; the paste that follows, and a second
// look in it, use what was read. Another owner's bitmap is read anew, though
// its window comes under the id of the first one's, which is gone.
TEST_F(X11BackendTest, BitmapOfferIsTransferredOncePerOwner) {
  // Turns a bitmap handle into text such as "7x5"; a handle that is not a bitmap gives "none", so
  // a failed paste shows up as a plain text difference.
  const auto Size = [](HANDLE Bitmap) {
    BITMAP Info{};
    return GetObject(Bitmap, Info)
               ? std::to_string(Info.bmWidth) + "x" + std::to_string(Info.bmHeight)
               : std::string("none");
  };
  {
    ForeignOwner Owner({{"image/bmp", BitmapFile(7, 5)}});
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_EQ(Size(GetClipboardData(CF_BITMAP)), "7x5");
    EXPECT_EQ(Size(GetClipboardData(CF_BITMAP)), "7x5");
    CloseClipboard();
    // The availability check and the two reads together caused one request. Requests for TARGETS
    // are counted under their own name and do not disturb this number.
    EXPECT_EQ(Owner.Requests("image/bmp"), 1);
  }
  // The first owner has left its scope, so its window is already destroyed. The different size, 9
  // x 4, shows whether the old bitmap was served again.
  ForeignOwner Next({{"image/bmp", BitmapFile(9, 4)}});
  ASSERT_TRUE(OpenClipboard(0));
  EXPECT_EQ(Size(GetClipboardData(CF_BITMAP)), "9x4");
  CloseClipboard();
  EXPECT_EQ(Next.Requests("image/bmp"), 1);
}

// ---------------------------------------------------------------- the connection

TEST(X11BackendInstall, NoDisplayIsReportedNamingIt) {
  std::string Why;
  EXPECT_FALSE(InstallX11Backend(&Why, ":4999"));
  EXPECT_NE(Why.find(":4999"), std::string::npos) << Why;
}

TEST(X11BackendLoss, LosingTheServerEndsTheLoop) {
  // A server of its own is needed because the test kills it, and the shared one must survive for
  // the other tests.
  test::XServer Private;
  if (Private.Name().empty()) RXGIF_MISSING_ORACLE() << "Xvfb is not installed";
  auto Former = SetUIBackend(std::make_unique<TX11Backend>(Private.Name()));
  THeadlessBackend::ResetApplication();
  {
    // The inner scope destroys the form while the backend it was made with is still installed; the
    // previous backend comes back only afterwards.
    ComponentPtr<TForm> Form(new TForm(nullptr));
    Form->Show();
    // Lets the form's window requests go out before the server dies, so the loss hits a connection
    // that is in use.
    Application->ProcessMessages();
    Private.Kill();
    EXPECT_TRUE(test::PumpUntil([] { return Application->Terminated(); }, 10s));
    EXPECT_EQ(UIBackend().EventFd(), -1) << "nothing left to wait on";
  }
  THeadlessBackend::ResetApplication();
  SetUIBackend(std::move(Former));
}

} // namespace
