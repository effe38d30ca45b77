// PaintParentBackground: the parent and the graphic controls beneath a control,
// painted into the control's own picture.
#include "drawing/VCLUtils.h"
#include "support/Bitmaps.h"
#include "support/Headless.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace rx;
using test::PaintLog;
using test::TSwatch;

namespace {

// Checks what PaintParentBackground leaves in a 6 x 2 picture for a target control placed on a 12
// x 4 yellow form. Child swatches are created from back to front and log their names to Paints
// when painted, while the form's own handler adds one black pixel. The tests then compare the
// paint log, the picture's colour letters and the csPaintCopy marks, which must be gone once the
// call ends.
class ParentBackgroundTest : public test::HeadlessTest {
protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    Form = test::ShownForm(12, 4, clYellow);
    Form->OnPaint = [this](TObject*) {
      // Recorded during the paint, because the mark is cleared again before the call returns. The
      // black pixel at form (6, 1) lies at (2, 0) from the target's corner (4, 1), so it is the K
      // in the top row.
      FormSawMark = (Form->ControlState() & csPaintCopy) != 0;
      Form->Canvas()->SetPixels(6, 1, clBlack);
    };
    Picture.SetWidth(6);
    Picture.SetHeight(2);
  }

  // The parent's children in their order; the target lies at (4, 1), 6 x 2.
  ComponentPtr<TForm> Form;
  PaintLog Paints;
  bool FormSawMark = false;
  TBitmap Picture;
};

TEST_F(ParentBackgroundTest, PaintsTheParentAndOnlyTheVisibleGraphicControlsBeneath) {
  TSwatch Beneath(Form.get(), Rect(0, 0, 6, 4), clRed, &Paints, "beneath");
  TSwatch Hidden(Form.get(), Rect(3, 0, 12, 4), clLime, &Paints, "hidden");
  Hidden.Hide();
  // Starts at row 3, where the target's rows 1 and 2 have just ended, so the two touch without
  // overlapping.
  TSwatch Apart(Form.get(), Rect(0, 3, 12, 4), clLime, &Paints, "apart");
  TSwatch Target(Form.get(), Rect(4, 1, 10, 3), clBlue, &Paints, "target");
  // Overlaps the target's columns 8 and 9 but comes after it in child order, so it is not beneath.
  TSwatch Above(Form.get(), Rect(8, 0, 12, 4), clLime, &Paints, "above");

  PaintParentBackground(&Target, *Picture.Canvas());

  EXPECT_EQ(Paints, PaintLog{"beneath"});
  EXPECT_TRUE(FormSawMark);
  EXPECT_NE(Beneath.SeenState & csPaintCopy, 0u);
  // In the target's coordinates: the beneath control over its first two
  // columns, the parent's colour and its own paint elsewhere.
  EXPECT_EQ(test::Codes(Picture), (std::vector<std::string>{"RRKYYY", "RRYYYY"}));
  EXPECT_EQ(Form->ControlState() & csPaintCopy, 0u);
  EXPECT_EQ(Beneath.ControlState() & csPaintCopy, 0u);
}

TEST_F(ParentBackgroundTest, WindowedControlsBeneathAreNotPainted) {
  // Covers the whole target, so painting it would turn every expected Y and K lime.
  struct TWindowed : TWinControl {
    TWindowed(TWinControl* P) : TWinControl(nullptr) {
      SetBounds(0, 0, 12, 4);
      SetColor(clLime);
      SetParent(P);
    }
  } Windowed(Form.get());
  TSwatch Target(Form.get(), Rect(4, 1, 10, 3), clBlue, &Paints, "target");
  PaintParentBackground(&Target, *Picture.Canvas());
  EXPECT_EQ(test::Codes(Picture), (std::vector<std::string>{"YYKYYY", "YYYYYY"}));
}

TEST_F(ParentBackgroundTest, MarksAndContextStatesAreUndoneWhenAPaintRaises) {
  TSwatch Beneath(Form.get(), Rect(0, 0, 6, 4), clRed, &Paints, "beneath");
  TSwatch Target(Form.get(), Rect(4, 1, 10, 3), clBlue, &Paints, "target");
  // Raises in the middle of the nested painting, so the clean-up has to happen while the exception
  // unwinds.
  Beneath.OnPainted = [] { throw std::runtime_error("paint failed"); };
  const HDC DC = Picture.Canvas()->Handle();
  // SaveDC returns the number of the state it saves. If this gives 1, the call at the end must
  // give 2; a state left behind would make it 3.
  const int Level = SaveDC(DC);

  EXPECT_THROW(PaintParentBackground(&Target, *Picture.Canvas()), std::runtime_error);

  EXPECT_EQ(Form->ControlState() & csPaintCopy, 0u);
  EXPECT_EQ(Beneath.ControlState() & csPaintCopy, 0u);
  TPoint Origin;
  GetViewportOrgEx(DC, Origin);
  EXPECT_EQ(Origin, (TPoint{0, 0}));
  EXPECT_EQ(SaveDC(DC), Level + 1); // every state saved inside was restored
}

TEST_F(ParentBackgroundTest, DoesNothingWithoutAControlOrAParent) {
  // The blue fill makes any stray painting show up in the letters.
  Picture.Canvas()->Brush().Color = clBlue;
  Picture.Canvas()->FillRect(Rect(0, 0, 6, 2));
  TSwatch Loose(nullptr, Rect(0, 0, 6, 2), clRed, &Paints, "loose");
  PaintParentBackground(nullptr, *Picture.Canvas());
  PaintParentBackground(&Loose, *Picture.Canvas());
  EXPECT_TRUE(Paints.empty());
  EXPECT_EQ(test::Codes(Picture), (std::vector<std::string>{"BBBBBB", "BBBBBB"}));
}

} // namespace
