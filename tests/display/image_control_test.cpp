// The image control base: double-buffered painting, PaintImmediately from any
// thread, palette changes through the form, ContentChanged, and the locked
// drawing of bitmaps.
#include "display/Animate.h"
#include "support/Headless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace rx;

namespace {

// An image control that fills the left half of its client area (or runs a
// given rendering) and records how it was rendered.
class TTestImage : public TRxImageControl {
public:
  // No owner is passed, so the control belongs to the test that declares it. As a local of the
  // test body it is gone before TearDown resets the form.
  TTestImage(TWinControl* AParent, TRect R) : TRxImageControl(nullptr) {
    SetBounds(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top);
    SetParent(AParent);
  }
  TColor Fill = clBlue;
  std::function<void()> During; // runs inside RenderImage
  int Renders = 0;
  HDC RenderDC = 0;
  TPoint RenderTarget; // the size of the bitmap rendered into
  DWORD RenderThread = 0;
  bool SawRendering = false;
  int Adjusted = 0;
  // What GetPalette reports. The control only passes the handle on; the test that created it
  // deletes it.
  HPALETTE Palette = 0;

  // Counts the call and still hands it to the base, so sizing goes on as usual.
  void AdjustSize() override {
    ++Adjusted;
    TRxImageControl::AdjustSize();
  }
  HPALETTE GetPalette() override { return Palette; }

protected:
  // PaintContent leads to RenderImage; the design frame comes second so that it lies on top of the
  // rendering.
  void Paint() override {
    PaintContent();
    PaintDesignFrame();
  }
  void RenderImage() override {
    ++Renders;
    // A nested paint overwrites this and the fields below, so after a render they describe the
    // innermost or latest one.
    RenderDC = Canvas()->Handle();
    BITMAP Info{};
    // The bitmap selected into the context tells which surface is being drawn on, and its size
    // tells an off-screen buffer from the window.
    GetObject(GetCurrentBitmap(RenderDC), Info);
    RenderTarget = {Info.bmWidth, Info.bmHeight};
    RenderThread = GetCurrentThreadId();
    SawRendering = Rendering();
    Canvas()->Brush().Color = Fill;
    // Only the left half is filled, so the right half shows what was painted beneath. For a
    // control at x 5 to 25 the form's columns 5 to 14 get Fill and 15 to 24 keep the control's
    // colour.
    Canvas()->FillRect(Rect(0, 0, ClientWidth() / 2, ClientHeight()));
    if (During) During();
  }
};

// A form that counts the palette requests it gets.
class TPaletteForm : public TForm {
public:
  TPaletteForm() : TForm(nullptr) {}
  int Queries = 0;
  void WndProc(TMessage& Message) override {
    // Counted before the form handles it, and then passed on, so the form reacts as it normally
    // would.
    if (Message.Msg == WM_QUERYNEWPALETTE) ++Queries;
    TForm::WndProc(Message);
  }
};

class ImageControlTest : public test::HeadlessTest {
protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    Form.reset(new TPaletteForm);
    Form->SetClientWidth(40);
    Form->SetClientHeight(30);
    Form->SetColor(clYellow);
    Form->Show();
    // Works off the form's first paint, so that a test which looks at the update region starts
    // with nothing pending.
    Application->ProcessMessages();
  }
  void TearDown() override {
    // The form must go while the headless environment still stands, hence before the base's
    // TearDown.
    Form.reset();
    HeadlessTest::TearDown();
  }
  // X and Y are in the form's client area, not the control's: the first pixel of a control at (5,
  // 5) is Pixel(5, 5).
  TColor Pixel(int X, int Y) { return test::SurfacePixel(Form->Handle(), X, Y); }

  ComponentPtr<TPaletteForm> Form;
};

TEST_F(ImageControlTest, ANewControlIsOpaqueSquareAndInItsParentsColour) {
  TTestImage Image(Form.get(), Rect(0, 0, 0, 0));
  TRxImageControl Default(nullptr);
  EXPECT_EQ(Default.Width(), 105);
  EXPECT_EQ(Default.Height(), 105);
  EXPECT_TRUE(Default.ParentColor());
  // Compares only the bits of the mask; other style bits may be set without failing the test.
  EXPECT_EQ(Default.ControlStyle() & 0x08CAu, 0x08CAu);
  EXPECT_EQ(Default.ShownGraphic(), nullptr);
  Default.SetParent(Form.get());
  // The colour was never set here: it comes from the parent, because ParentColor is on.
  EXPECT_EQ(Default.Color(), clYellow);
  Default.SetParent(nullptr);
}

TEST_F(ImageControlTest, EveryPaintIsComposedOffScreenOverTheControlsColour) {
  TTestImage Image(Form.get(), Rect(5, 5, 25, 15));
  Image.SetColor(clRed);
  Application->ProcessMessages();
  ASSERT_EQ(Image.Renders, 1);
  // Rendered into an off-screen bitmap of the client size, not the window.
  EXPECT_EQ(Image.RenderTarget, (TPoint{20, 10}));
  EXPECT_TRUE(Image.SawRendering);
  EXPECT_FALSE(Image.Rendering());
  EXPECT_FALSE(Image.Buffering());
  EXPECT_EQ(Pixel(6, 6), clBlue);    // the rendering
  EXPECT_EQ(Pixel(20, 6), clRed);    // PaintContent's fill beneath it
  EXPECT_EQ(Pixel(30, 6), clYellow); // the form around it
}

TEST_F(ImageControlTest, APaintWithoutContextPaintsNothing) {
  TTestImage Image(Form.get(), Rect(5, 5, 25, 15));
  Application->ProcessMessages();
  // WParam carries the device context of a paint message. With zero there is nothing to draw on,
  // and the count stays at the one paint made by ProcessMessages.
  TMessage Message{WM_PAINT, 0, 0, 0};
  Image.WndProc(Message);
  EXPECT_EQ(Image.Renders, 1);
  EXPECT_EQ(Message.WParam, 0u);
}

TEST_F(ImageControlTest, APaintDuringTheBufferedPaintGoesStraightToTheGivenContext) {
  TTestImage Image(Form.get(), Rect(5, 5, 25, 15));
  TBitmap Other;
  Other.SetWidth(20);
  Other.SetHeight(10);
  const HDC OtherDC = Other.Canvas()->Handle();
  HDC NestedDC = 0;
  Image.During = [&] {
    // The nested paint runs this handler again. The first entry has already stored the outer
    // context in NestedDC, so the second returns here instead of nesting without end.
    if (NestedDC) return;
    NestedDC = Image.RenderDC;
    Image.Perform(WM_PAINT, OtherDC, 0);
    // RenderDC now holds the context of the nested render, which replaces the outer one stored
    // above.
    NestedDC = Image.RenderDC;
  };
  Application->ProcessMessages();
  EXPECT_EQ(NestedDC, OtherDC); // no second off-screen bitmap
  EXPECT_EQ(Image.Renders, 2);
}

TEST_F(ImageControlTest, AFailingRenderLeavesNoFlagLockOrContextBehind) {
  // RenderImage is not overridden, so the base's version raises EAbstractError in the middle of a
  // buffered paint.
  struct TBare : TRxImageControl {
    TBare() : TRxImageControl(nullptr) {}
    void Paint() override { PaintContent(); }
  } Bare;
  TBitmap Target;
  Target.SetWidth(4);
  Target.SetHeight(4);
  TMessage Message{WM_PAINT, Target.Canvas()->Handle(), 0, 0};
  try {
    Bare.WndProc(Message);
    FAIL() << "no exception";
  } catch (const EAbstractError& E) {
    EXPECT_EQ(E.Message(), "Abstract Error");
  }
  // The message came in with the target's context in WParam; zero shows that the cleanup ran
  // although the render threw.
  EXPECT_EQ(Message.WParam, 0u);
  EXPECT_FALSE(Bare.Rendering());
  EXPECT_FALSE(Bare.Buffering());
  EXPECT_EQ(Bare.Canvas()->LockCount(), 0);
  EXPECT_FALSE(Bare.Canvas()->HandleAllocated());
}

TEST_F(ImageControlTest, TheDesignFrameIsADashedOutlineAtDesignTimeOnly) {
  TTestImage Image(Form.get(), Rect(0, 0, 20, 10));
  Image.Fill = clBlue;
  // Rendering and background are both blue, so a black pixel can only come from the frame.
  Image.SetColor(clBlue);
  Application->ProcessMessages();
  EXPECT_EQ(Pixel(0, 0), clBlue);
  Image.SetDesigning(true);
  Image.Repaint();
  EXPECT_EQ(Pixel(0, 0), clBlack);
  EXPECT_EQ(Pixel(6, 0), clBlue); // a gap of the dashes
  EXPECT_EQ(Pixel(5, 5), clBlue); // the brush is clear
}

TEST_F(ImageControlTest, PaintImmediatelyRepaintsOnTheMainThreadWithoutInvalidating) {
  TTestImage Image(Form.get(), Rect(5, 5, 25, 15));
  Application->ProcessMessages();
  // Fill is a plain field and invalidates nothing, so lime can reach the window only through the
  // call below.
  Image.Fill = clLime;
  Image.PaintImmediately();
  EXPECT_EQ(Image.Renders, 2);
  EXPECT_EQ(Pixel(6, 6), clLime);
  TRect Pending;
  EXPECT_FALSE(GetUpdateRect(Form->Handle(), Pending));
}

TEST_F(ImageControlTest, PaintImmediatelyFromAWorkerPaintsThroughTheParentsContext) {
  TTestImage Image(Form.get(), Rect(5, 5, 25, 15));
  Application->ProcessMessages();
  Image.Fill = clLime;
  std::thread Worker([&] { Image.PaintImmediately(); });
  // The main thread is blocked here and pumps no messages, so the worker has to finish the paint
  // by itself. The join also makes the fields it wrote readable below.
  Worker.join();
  EXPECT_EQ(Image.Renders, 2);
  EXPECT_NE(Image.RenderThread, MainThreadID());
  EXPECT_EQ(Pixel(5, 5), clLime);
  EXPECT_EQ(Pixel(24, 14), clYellow); // the control's own colour, right half
  EXPECT_EQ(Pixel(4, 4), clYellow);   // outside: untouched
  TRect Pending;
  EXPECT_FALSE(GetUpdateRect(Form->Handle(), Pending));
}

TEST_F(ImageControlTest, PaintsFromTwoThreadsTakeTurns) {
  TTestImage Image(Form.get(), Rect(5, 5, 25, 15));
  std::atomic<int> Inside{0};
  std::atomic<bool> Overlapped{false};
  Image.During = [&] {
    // A second thread inside the render at the same moment would raise the count to 2. The yield
    // below gives it the chance to get in.
    if (++Inside > 1) Overlapped = true;
    std::this_thread::yield();
    --Inside;
  };
  std::thread Worker([&] {
    for (int I = 0; I < 50; ++I)
      Image.PaintImmediately();
  });
  for (int I = 0; I < 50; ++I)
    Image.PaintImmediately();
  Worker.join();
  EXPECT_FALSE(Overlapped);
  // 50 from each thread. No messages are processed in this test, so the control's own pending
  // paint does not add to the count.
  EXPECT_EQ(Image.Renders, 100); // both threads' paints ran
}

// ---------------------------------------------------------------- palettes

struct PaletteCase {
  const char* Name;
  // Runs on a setup that meets every condition, and takes away the one its case is about.
  std::function<void(TTestImage&, TPaletteForm&, TBitmap&)> Arrange;
  bool Applied;
  // Whether the graphic's PaletteModified flag is still set afterwards. A refused change normally
  // keeps it for a later try, but a control without a palette clears it although nothing was
  // applied.
  bool StillModified;
};

class PaletteChangeTest : public ImageControlTest,
                          public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(PaletteChangeTest, APaletteChangeReachesOnlyAnActiveForm) {
  const auto& Case = GetParam();
  TTestImage Image(Form.get(), Rect(0, 0, 10, 10));
  TBitmap Shown;
  Shown.SetPaletteModified(true);
  Image.SetShownGraphic(&Shown);
  const HPALETTE Palette = CreatePalette({{255, 0, 0, 0}});
  Image.Palette = Palette;
  // Must come after the setup above, since a case may undo part of it: NoPalette sets
  // Image.Palette back to 0.
  Case.Arrange(Image, *Form, Shown);
  EXPECT_EQ(Image.ApplyPaletteChange(), Case.Applied);
  EXPECT_EQ(Shown.PaletteModified(), Case.StillModified);
  // Outside a paint the form is asked through its queue.
  EXPECT_EQ(Form->Queries, 0);
  Application->ProcessMessages();
  EXPECT_EQ(Form->Queries, Case.Applied ? 1 : 0);
  DeleteObject(Palette);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaletteChangeTest,
    ::testing::Values(
        PaletteCase{"Applied", [](auto&, auto&, auto&) {}, true, false},
        PaletteCase{"Hidden", [](auto& I, auto&, auto&) { I.Hide(); }, false, true},
        PaletteCase{"Loading", [](auto& I, auto&, auto&) { I.BeginLoading(); }, false, true},
        PaletteCase{"NoGraphic", [](auto& I, auto&, auto&) { I.SetShownGraphic(nullptr); }, false,
                    true},
        PaletteCase{"NotModified", [](auto&, auto&, auto& G) { G.SetPaletteModified(false); },
                    false, false},
        PaletteCase{"NoPalette", [](auto& I, auto&, auto&) { I.Palette = 0; }, false, false},
        PaletteCase{"NoForm", [](auto& I, auto&, auto&) { I.SetParent(nullptr); }, false, true},
        PaletteCase{"InactiveForm",
                    [](auto&, auto& F, auto&) { BackendWindowActivated(F.Handle(), false); }, false,
                    true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ImageControlTest, ContentChangedSizesAndInvalidatesOutsideAPaint) {
  TTestImage Image(Form.get(), Rect(5, 5, 25, 15));
  Application->ProcessMessages();
  Image.ContentChanged();
  EXPECT_EQ(Image.Adjusted, 1);
  TRect Pending;
  ASSERT_TRUE(GetUpdateRect(Form->Handle(), Pending));
  // The update region is in the form's coordinates and covers exactly the control's bounds.
  EXPECT_EQ(Pending, Rect(5, 5, 25, 15));
}

TEST_F(ImageControlTest, ContentChangedDuringAPaintUpdatesOnlyAfterAPaletteChange) {
  TTestImage Image(Form.get(), Rect(5, 5, 25, 15));
  TBitmap Shown;
  Image.SetShownGraphic(&Shown);
  Application->ProcessMessages();
  // A marker outside the control's 5..25 by 5..15. While it alone is pending, the paint neither
  // invalidated the control nor updated the form; once it is gone, an update has run.
  const TRect Elsewhere = Rect(30, 20, 35, 25);
  InvalidateRect(Form->Handle(), &Elsewhere, true);
  Image.During = [&] { Image.ContentChanged(); };
  Image.Repaint(); // no palette change: nothing more happens
  TRect Pending;
  ASSERT_TRUE(GetUpdateRect(Form->Handle(), Pending));
  EXPECT_EQ(Pending, Elsewhere); // not invalidated by the change during the paint

  const HPALETTE Palette = CreatePalette({{255, 0, 0, 0}});
  Image.Palette = Palette;
  Shown.SetPaletteModified(true);
  Image.During = [&] {
    Image.During = nullptr; // the update paints the control once more
    Image.ContentChanged();
  };
  Image.Repaint();
  // No messages are processed between the repaint and this check, so the request cannot have come
  // through the queue as it does outside a paint.
  EXPECT_EQ(Form->Queries, 1);                          // asked at once, from inside the paint
  EXPECT_FALSE(GetUpdateRect(Form->Handle(), Pending)); // Update painted what waited
  DeleteObject(Palette);
}

TEST_F(ImageControlTest, ContentChangedDoesNothingWhileTheControlIsDestroyed) {
  TTestImage Image(Form.get(), Rect(5, 5, 25, 15));
  Application->ProcessMessages();
  Image.Destroying();
  Image.ContentChanged();
  // Neither sizing nor invalidation happens once destruction has begun.
  EXPECT_EQ(Image.Adjusted, 0);
  TRect Pending;
  EXPECT_FALSE(GetUpdateRect(Form->Handle(), Pending));
}

// ---------------------------------------------------------------- locked bitmap drawing

// The canvas lock of Source as seen while Source is drawn onto a canvas.
int LockCountDuringDraw(TBitmap& Source) {
  TBitmap Dest;
  Dest.SetWidth(4);
  Dest.SetHeight(4);
  TControlCanvas Canvas;
  Canvas.SetHandle(Dest.Canvas()->Handle());
  // Stays -1 if the handler never runs, which matches neither of the counts the test expects.
  int Seen = -1;
  // The canvas reports a change while Draw is still at work, which is the moment to read the
  // source's lock count.
  Canvas.OnChange = [&](TObject*) { Seen = Source.Canvas()->LockCount(); };
  Canvas.Draw(0, 0, &Source);
  // The context belongs to Dest's canvas and was only borrowed, so it is detached before both go.
  Canvas.SetHandle(0);
  return Seen;
}

TEST(LockedBitmapDraw, FromInstallationOnPlainBitmapsDrawUnderTheirCanvasLock) {
  // Adds nothing to TBitmap, so a difference in the results can come only from the class itself.
  struct TDerived : TBitmap {};
  TBitmap Plain;
  TDerived Derived;
  for (TBitmap* B : {&Plain, static_cast<TBitmap*>(&Derived)}) {
    B->SetWidth(2);
    B->SetHeight(2);
  }
  // The patch lasts beyond one test. If something installed it earlier in the process, the
  // unpatched state can no longer be observed and this check is skipped.
  if (!BitmapDrawPatched()) {
    EXPECT_EQ(LockCountDuringDraw(Plain), 0);
  }
  InstallLockedBitmapDraw();
  InstallLockedBitmapDraw(); // a second call changes nothing
  EXPECT_TRUE(BitmapDrawPatched());
  EXPECT_EQ(LockCountDuringDraw(Plain), 1);
  // The lock is held only for the draw and released afterwards.
  EXPECT_EQ(Plain.Canvas()->LockCount(), 0);
  EXPECT_EQ(LockCountDuringDraw(Derived), 0); // derived classes keep the platform's drawing
}

} // namespace
