// Plays a GIF file in a window of its own until the window is closed, or for
// SECONDS when given:
//
//   play_in_window FILE [SECONDS]
#include <display/GIFCtrl.h>
#include <platform/ui/Forms.h>
#include <platform/x11/X11Backend.h>

#include <cstdint>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: play_in_window FILE [SECONDS]\n";
    return 2;
  }
  using namespace rx;
  std::string Why;
  if (!InstallX11Backend(&Why)) {
    std::cerr << Why << "\n";
    return 1;
  }
  int Status = 0;
  try {
    TForm* Form = nullptr;
    Application->CreateForm(Form); // the first form is the main one: closing it ends Run
    Form->SetCaption(argv[1]);
    // Owned by the form, which frees it; AutoSize gives it the picture's size.
    auto* Player = new TRxGIFAnimator(Form);
    Player->SetParent(Form);
    Player->Image()->LoadFromFile(argv[1]);
    Form->SetClientWidth(Player->Width());
    Form->SetClientHeight(Player->Height());
    Player->SetAnimate(true);
    if (argc == 3) {
      // A second timer of the same kind closes the window when the time is up.
      auto* Limit = new TRxTimer(Form);
      Limit->SetInterval(static_cast<std::uint32_t>(std::stoul(argv[2]) * 1000));
      Limit->SetOnTimer([Form](TObject*) { Form->Close(); });
      Limit->SetEnabled(true);
    }
    Application->Run();
  } catch (const std::exception& Error) {
    std::cerr << Error.what() << "\n";
    Status = 1;
  }
  DoneApplication();
  return Status;
}
