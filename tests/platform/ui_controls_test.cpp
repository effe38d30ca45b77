// Controls and forms on the headless backend: windows, painting order,
// invalidation, window device contexts, layout and colours.
#include "support/Headless.h"

#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace rx;

namespace {

using Log = test::PaintLog;
using test::TSwatch;

// A windowed child that logs its erasing and painting.
class TPanel : public TWinControl {
public:
  // The parent is set last, so the panel joins it with its bounds and colour already in place. R
  // holds edges while SetBounds wants a size, hence the subtractions: Rect(8, 0, 12, 4) gives a
  // width of 4 and a height of 4.
  TPanel(TWinControl* AParent, TRect R, TColor Fill, Log* Paints)
      : TWinControl(nullptr), FLog(Paints) {
    SetBounds(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top);
    SetColor(Fill);
    SetParent(AParent);
  }
  // Logs the erase before passing the message on. The inherited handling must still run, because
  // it fills the panel with its colour.
  void WndProc(TMessage& Message) override {
    if (Message.Msg == WM_ERASEBKGND && FLog) FLog->push_back("panel erase");
    TWinControl::WndProc(Message);
  }
  // Draws nothing, so the colour seen on a panel comes from its erasing alone.
  void PaintWindow(HDC) override {
    if (FLog) FLog->push_back("panel");
  }

private:
  // Not owned, and null for panels whose painting need not be logged.
  Log* FLog;
};

class ControlsTest : public test::HeadlessTest {};

TEST_F(ControlsTest, AFormIsABackendWindowWithCaptionBoundsIconAndCursor) {
  ComponentPtr<TForm> Form(new TForm(nullptr));
  Form->SetCaption("Form1");
  Form->SetBounds(341, 130, 580, 562);
  // The bounds include the frame, so the client area loses a frame on both sides, and in height
  // the caption as well.
  EXPECT_EQ(Form->ClientWidth(), 580 - 2 * TForm::FrameWidth);
  EXPECT_EQ(Form->ClientHeight(), 562 - 2 * TForm::FrameWidth - TForm::CaptionHeight);
  Form->Show();
  // The backend's record is read again after each change below. It is not used once the form is
  // gone; the saved handle serves there.
  const auto* Window = Backend->Window(Form->Handle());
  ASSERT_NE(Window, nullptr);
  EXPECT_EQ(Window->Params.Caption, "Form1");
  EXPECT_EQ(Window->Params.Bounds, Bounds(341, 130, 580, 562));
  EXPECT_EQ(Window->Params.ClientWidth, Form->ClientWidth());
  EXPECT_TRUE(Window->Visible);
  EXPECT_TRUE(Form->Active());

  Form->SetCaption("Renamed");
  EXPECT_EQ(Window->Params.Caption, "Renamed");

  // An icon: a red square with a see-through corner.
  TBitmap Colour, Mask;
  Colour.SetWidth(2);
  Colour.SetHeight(2);
  Colour.Canvas()->Brush().Color = clRed;
  Colour.Canvas()->FillRect(Rect(0, 0, 2, 2));
  Mask.SetMonochrome(true);
  Mask.SetWidth(2);
  Mask.SetHeight(2);
  // In an icon's mask black keeps the colour pixel and white lets the background through, so only
  // the pixel at (1, 1) becomes transparent.
  Mask.Canvas()->Brush().Color = clBlack;
  Mask.Canvas()->FillRect(Rect(0, 0, 2, 2));
  Mask.Canvas()->SetPixels(1, 1, clWhite);
  Form->Icon()->SetImage(Colour, Mask);
  ASSERT_EQ(Window->Icon.Width, 2);
  // The top byte is the opacity: 0xFFFF0000 is fully opaque red. Shifting the other pixel right by
  // 24 leaves just its opacity, 0.
  EXPECT_EQ(Window->Icon.At(0, 0), 0xFFFF0000u);
  EXPECT_EQ(Window->Icon.At(1, 1) >> 24, 0u);

  // Cursors by number; numbers without one show the default pointer.
  const std::vector<std::uint8_t> And(4 * 32, 0xFF), Xor(4 * 32, 0x00);
  // A 32 x 32 plane with one bit a pixel takes 4 bytes a row, so 4 * 32 bytes in all. Ones in the
  // first plane with zeros in the second leave the screen as it is, an invisible pointer.
  const HCURSOR Hand = CreateCursor(6, 16, 32, 32, And.data(), Xor.data());
  ASSERT_NE(Hand, 0u);
  Screen->SetCursors(14000, Hand);
  EXPECT_EQ(Screen->Cursors(14000), Hand);
  EXPECT_EQ(Screen->Cursors(14001), Screen->Cursors(crDefault));
  Form->SetCursor(14000);
  ASSERT_TRUE(Window->Cursor.has_value());
  EXPECT_EQ(Window->Cursor->HotSpot, (TPoint{6, 16}));
  Form->SetCursor(14001);
  EXPECT_FALSE(Window->Cursor.has_value());
  // The number is released before the cursor is destroyed, so that Screen does not keep a handle
  // to a destroyed cursor.
  Screen->SetCursors(14000, 0);
  DestroyCursor(Hand);

  // Saved first, since the form cannot be asked for its handle after the reset.
  const HWND Handle = Form->Handle();
  Form.reset();
  EXPECT_TRUE(Backend->Destroyed(Handle));
  EXPECT_FALSE(IsWindow(Handle));
}

TEST_F(ControlsTest, ScreenCentredFormsArePlacedWhenFirstShown) {
  Backend->SetScreenSize({1000, 800});
  ComponentPtr<TForm> Form(new TForm(nullptr));
  Form->SetBounds(0, 0, 200, 100);
  Form->SetPosition(poScreenCenter);
  Form->Show();
  // Half of the space left over on each axis: (1000 - 200) / 2 = 400 and (800 - 100) / 2 = 350.
  // The position set before is replaced, the size is kept.
  EXPECT_EQ(Form->BoundsRect(), Bounds(400, 350, 200, 100));
}

TEST_F(ControlsTest, CloseHidesAFormThatIsNotTheMainForm) {
  auto Form = test::ShownForm(20, 20);
  BackendCloseRequested(Form->Handle());
  Application->ProcessMessages();
  EXPECT_FALSE(Form->Visible());
  // The backend still knows the window: closing hid it without destroying it.
  EXPECT_FALSE(Backend->Window(Form->Handle())->Visible);
  EXPECT_FALSE(Application->Terminated());
}

TEST_F(ControlsTest, TheLoopErasesThenPaintsTheFormItsGraphicAndThenItsWindowedChildren) {
  Log Paints;
  auto Form = test::ShownForm(30, 20);
  Form->OnPaint = [&](TObject*) { Paints.push_back("form"); };
  // Created before the swatches yet expected last in the log, which shows that windowed children
  // are painted after graphic ones whatever the order of creation.
  TPanel Panel(Form.get(), Rect(8, 0, 12, 4), clLime, &Paints);
  TSwatch Lower(Form.get(), Rect(0, 0, 10, 10), clRed, &Paints, "lower");
  TSwatch Upper(Form.get(), Rect(5, 5, 15, 15), clBlue, &Paints, "upper");
  // It would cover the whole form in yellow and add a log entry, so being painted by mistake could
  // not go unnoticed.
  TSwatch Hidden(Form.get(), Rect(0, 0, 30, 20), clYellow, &Paints, "hidden");
  Hidden.Hide();
  Form->Invalidate();
  // Drops whatever was logged while the controls were set up, leaving only the painting done by
  // the loop.
  Paints.clear();
  Application->ProcessMessages();

  EXPECT_EQ(Paints, (Log{"form", "lower", "upper", "panel erase", "panel"}));
  const HWND W = Form->Handle();
  EXPECT_EQ(test::SurfacePixel(W, 2, 2), clRed);
  // The point (7, 7) lies in both swatches, which overlap from 5 to 10 on both axes.
  EXPECT_EQ(test::SurfacePixel(W, 7, 7), clBlue);    // later lies above
  // The point (9, 1) lies in the lower swatch as well as in the panel.
  EXPECT_EQ(test::SurfacePixel(W, 9, 1), clLime);    // windows lie above graphics
  EXPECT_EQ(test::SurfacePixel(W, 20, 18), clWhite); // erased in the form's colour
  TRect Pending;
  EXPECT_FALSE(GetUpdateRect(W, Pending));
  EXPECT_FALSE(Backend->Window(W)->Presented.empty());
}

TEST_F(ControlsTest, InvalidationMarksTheControlsAreaAndErasesOnlyUnderTransparentOnes) {
  auto Form = test::ShownForm(30, 20);
  const HWND W = Form->Handle();
  TSwatch Swatch(Form.get(), Rect(2, 3, 8, 9), clRed, nullptr, "swatch");
  Application->ProcessMessages();
  // With the filling off, a pixel in the middle shows whether the area beneath was erased before
  // painting.
  Swatch.FillAll = false; // from now on it paints one pixel only

  Swatch.Invalidate();
  TRect Pending;
  ASSERT_TRUE(GetUpdateRect(W, Pending));
  EXPECT_EQ(Pending, Rect(2, 3, 8, 9));
  Swatch.Update();
  EXPECT_FALSE(GetUpdateRect(W, Pending));
  EXPECT_EQ(test::SurfacePixel(W, 5, 5), clWhite); // erased beneath

  // Fills the area red again, so that there is something to keep when the opaque swatch is next
  // painted without filling.
  Swatch.FillAll = true;
  Swatch.Repaint();
  Swatch.FillAll = false;
  Swatch.SetControlStyle(Swatch.ControlStyle() | csOpaque);
  Swatch.Invalidate();
  Swatch.Update();
  EXPECT_EQ(test::SurfacePixel(W, 5, 5), clRed); // opaque: not erased
}

TEST_F(ControlsTest, RepaintOfAnOpaqueControlWritesOnlyItsAreaAtOnce) {
  auto Form = test::ShownForm(30, 20);
  const HWND W = Form->Handle();
  TSwatch Swatch(Form.get(), Rect(2, 3, 8, 9), clRed, nullptr, "swatch");
  Swatch.SetControlStyle(Swatch.ControlStyle() | csOpaque);
  Application->ProcessMessages();
  Swatch.Fill = clBlue;
  Form->SetColor(clYellow); // invalidates the whole form, not painted yet
  // Only the swatch is painted here. The form's own invalid area stays pending, so (20, 15) still
  // has the old white.
  Swatch.Repaint();
  EXPECT_EQ(test::SurfacePixel(W, 5, 5), clBlue);
  EXPECT_EQ(test::SurfacePixel(W, 20, 15), clWhite); // the form waits for the loop
}

TEST_F(ControlsTest, AWindowContextOfAWorkerReachesTheSurfaceInItsClipBoxOnly) {
  auto Form = test::ShownForm(30, 20);
  const HWND W = Form->Handle();
  Backend->Window(W); // shown and painted white
  std::thread Worker([W] {
    const HDC DC = GetDC(W);
    // The fill below asks for the whole 30 x 20 client area; the clip box cuts it down to 10 x 5
    // pixels.
    IntersectClipRect(DC, 10, 10, 20, 15);
    SetDCBrushColor(DC, RGB(0, 0, 255));
    PatBlt(DC, 0, 0, 30, 20, PATCOPY);
    ReleaseDC(W, DC);
  });
  Worker.join();
  // Checked before the loop runs: the worker's pixels are already on the surface after the join.
  // Presenting them is left to the loop.
  EXPECT_EQ(test::SurfacePixel(W, 12, 12), clBlue);
  EXPECT_EQ(test::SurfacePixel(W, 5, 5), clWhite);
  Application->ProcessMessages();
  ASSERT_FALSE(Backend->Window(W)->Presented.empty());
  EXPECT_EQ(Backend->Window(W)->Presented.back(), Rect(10, 10, 20, 15));
}

// A copy straight into a window's picture lands at the window's place, within
// its client area, and a context opened afterwards starts from it, even one
// that finds the bitmap an earlier context left.
TEST_F(ControlsTest, ACopyToTheClientReachesTheSurfaceAndLaterContextsKeepIt) {
  auto Form = test::ShownForm(30, 20);
  const HWND W = Form->Handle();
  TPanel Panel(Form.get(), Rect(20, 2, 28, 10), clLime, nullptr);
  Application->ProcessMessages();
  ReleaseDC(W, GetDC(W)); // leaves its bitmap for the next context
  Application->ProcessMessages();
  const TBitmapHandle Red(CreateBitmap(10, 10, 1, 32, nullptr));
  const TMemoryDC Source(Red.get());
  SetDCBrushColor(Source.Handle(), RGB(255, 0, 0));
  PatBlt(Source.Handle(), 0, 0, 10, 10, PATCOPY);

  // Lies wholly inside the client area, so all 10 x 10 pixels arrive.
  ASSERT_TRUE(Form->CopyToClient(Rect(5, 5, 15, 15), Source.Handle(), {0, 0}));
  // Reaches past the 30 x 20 client area, so only (25, 15) to (30, 20) is written. The pixel (29,
  // 19) is the last one inside.
  ASSERT_TRUE(Form->CopyToClient(Rect(25, 15, 35, 25), Source.Handle(), {0, 0}));
  // The rectangle is in the panel's own coordinates. The panel is 8 x 8, so (6, 6) to (8, 8)
  // remains, which is (26, 8) to (28, 10) on the form because the panel starts at (20, 2).
  ASSERT_TRUE(Panel.CopyToClient(Rect(6, 6, 12, 12), Source.Handle(), {2, 2}));
  EXPECT_EQ(test::SurfacePixel(W, 7, 7), clRed);
  EXPECT_EQ(test::SurfacePixel(W, 29, 19), clRed);
  EXPECT_EQ(test::SurfacePixel(W, 27, 9), clRed);
  EXPECT_EQ(test::SurfacePixel(W, 25, 7), clLime);
  EXPECT_EQ(test::SurfacePixel(W, 28, 9), clWhite); // beside the panel
  Application->ProcessMessages();
  // Shown together: what the three copies reached.
  ASSERT_FALSE(Backend->Window(W)->Presented.empty());
  // The smallest rectangle around the three clipped copies: left and top come from the first,
  // right and bottom from the second.
  EXPECT_EQ(Backend->Window(W)->Presented.back(), Rect(5, 5, 30, 20));

  // One pixel painted through a context of the whole window; the rest of
  // what it writes back is the picture as the copies left it.
  const HDC DC = GetDC(W);
  SetDCBrushColor(DC, RGB(0, 0, 255));
  PatBlt(DC, 1, 1, 1, 1, PATCOPY);
  ReleaseDC(W, DC);
  EXPECT_EQ(test::SurfacePixel(W, 1, 1), clBlue);
  EXPECT_EQ(test::SurfacePixel(W, 7, 7), clRed);
  EXPECT_EQ(test::SurfacePixel(W, 27, 9), clRed);
}

TEST_F(ControlsTest, AlignedChildrenShareTheClientAreaAndFollowItsSize) {
  auto Form = test::ShownForm(100, 50);
  TSwatch Top(Form.get(), Rect(0, 0, 10, 10), clRed, nullptr, "top");
  TPanel Rest(Form.get(), Rect(0, 0, 10, 10), clLime, nullptr);
  // Set before the top alignment on purpose: the result must not depend on the order, as the top
  // control takes its strip first and the client one gets the rest.
  Rest.SetAlign(alClient);
  Top.SetAlign(alTop);
  // Top alignment keeps the height of 10 and stretches the width to the client's 100.
  EXPECT_EQ(Top.BoundsRect(), Rect(0, 0, 100, 10));
  EXPECT_EQ(Rest.BoundsRect(), Rect(0, 10, 100, 50));
  Form->SetClientWidth(60);
  EXPECT_EQ(Rest.BoundsRect(), Rect(0, 10, 60, 50));
}

// A control whose automatic size is 30 x 40.
class TFixedSize : public TGraphicControl {
public:
  TFixedSize() : TGraphicControl(nullptr) {}
  // Ignores the size passed in and overwrites it; returning true makes the caller use the new
  // values.
  bool CanAutoSize(int& W, int& H) override {
    W = 30;
    H = 40;
    return true;
  }
};

TEST_F(ControlsTest, AutoSizeAsksCanAutoSizeWhenBoundsChangeButNotWhileLoading) {
  TFixedSize Control;
  Control.SetBounds(1, 2, 100, 100);
  Control.SetAutoSize(true);
  // The position stays at (1, 2); the size asked for is replaced by 30 x 40.
  EXPECT_EQ(Control.BoundsRect(), Bounds(1, 2, 30, 40));
  Control.SetWidth(90);
  EXPECT_EQ(Control.Width(), 30);

  TFixedSize Loading;
  // Loading is not ended in this test, so the size set next stays at 50.
  Loading.BeginLoading();
  Loading.SetBounds(0, 0, 50, 50);
  Loading.SetAutoSize(true); // AdjustSize does nothing while loading
  EXPECT_EQ(Loading.Width(), 50);
}

TEST_F(ControlsTest, ParentColorFollowsTheParentUntilAColourIsSet) {
  auto Form = test::ShownForm(10, 10, clRed);
  TSwatch Child(nullptr, Rect(0, 0, 1, 1), clBlack, nullptr, "child");
  // Set while there is no parent yet, so the colour is taken over when the parent is assigned.
  Child.SetParentColor(true);
  Child.SetParent(Form.get());
  EXPECT_EQ(Child.Color(), clRed);
  Form->SetColor(clBlue);
  EXPECT_EQ(Child.Color(), clBlue);
  // An explicit colour switches ParentColor off, which is why the form's later yellow does not
  // reach the child.
  Child.SetColor(clLime);
  EXPECT_FALSE(Child.ParentColor());
  Form->SetColor(clYellow);
  EXPECT_EQ(Child.Color(), clLime);
}

TEST_F(ControlsTest, GetParentFormWalksUpToAForm) {
  auto Form = test::ShownForm(10, 10);
  TPanel Panel(Form.get(), Rect(0, 0, 5, 5), clLime, nullptr);
  TSwatch Inner(&Panel, Rect(0, 0, 1, 1), clRed, nullptr, "inner");
  TSwatch Loose(nullptr, Rect(0, 0, 1, 1), clRed, nullptr, "loose");
  // Two steps up: from the swatch to the panel, then to the form.
  EXPECT_EQ(GetParentForm(&Inner), Form.get());
  EXPECT_EQ(GetParentForm(Form.get()), Form.get());
  EXPECT_EQ(GetParentForm(&Loose), nullptr);
  // Only the panel counts, as the inner swatch is the panel's child. Indices start at 0, so 1 is
  // already out of range.
  EXPECT_EQ(Form->ControlCount(), 1);
  EXPECT_THROW(Form->Controls(1), EListError);
}

TEST_F(ControlsTest, TheBackendsReportsMoveAndCloseWindows) {
  auto Form = test::ShownForm(100, 50);
  const HWND W = Form->Handle();
  BackendWindowMoved(W, 10, 20, 200, 150);
  EXPECT_EQ(Form->Left(), 10);
  EXPECT_EQ(Form->ClientWidth(), 200);
  EXPECT_EQ(Form->ClientHeight(), 150);
  // Not sent back to the backend, which knows already.
  EXPECT_EQ(Backend->Window(W)->Params.ClientWidth, 100);
  // The surface follows and is painted anew.
  Application->ProcessMessages();
  // This point lies outside the old 100 x 50 area, so it can be white only if the surface has
  // grown and been painted.
  EXPECT_EQ(test::SurfacePixel(W, 190, 140), clWhite);
}

} // namespace
