// The player's main window and its animation control, as the stored form sets them up.
#include "app/Unit1.h"

#include "app/Resources.h"

namespace rx {

TForm1* Form1 = nullptr;

// The window's stored description, applied as a form loader would: the
// window's own properties, then the control's in their stored order while the
// control is loading and reading, the picture's data last, and the loading
// step once everything is in.
TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  BeginLoading();
  SetBounds(341, 130, 580, 562);
  SetCaption("Form1");
  SetColor(clBtnFace);

  RxGIFAnimator1 = new TRxGIFAnimator(this);
  RxGIFAnimator1->SetName("RxGIFAnimator1");
  RxGIFAnimator1->BeginLoading();
  RxGIFAnimator1->SetParent(this);
  RxGIFAnimator1->SetLeft(32);
  RxGIFAnimator1->SetTop(0);
  RxGIFAnimator1->SetWidth(512);
  RxGIFAnimator1->SetHeight(512);
  RxGIFAnimator1->SetAnimate(true);
  RxGIFAnimator1->SetFrameIndex(52);
  RxGIFAnimator1->Image()->ReadData(*AnimationData());

  RxGIFAnimator1->Loaded();
  Loaded();
}

} // namespace rx
