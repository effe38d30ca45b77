// The main window: one animation control playing the built-in picture.
#pragma once

#include "display/GIFCtrl.h"
#include "platform/ui/Forms.h"

namespace rx {

class TForm1 : public TForm {
public:
  explicit TForm1(TComponent* AOwner);

  TRxGIFAnimator* RxGIFAnimator1 = nullptr;
};

// The main window, once the application has made it.
extern TForm1* Form1;

} // namespace rx
