// The player: opens one window and plays the built-in animation until the
// window is closed.
#include "app/ClipIcon.h"
#include "app/RXConst.h"
#include "app/Resources.h"
#include "app/Unit1.h"
#include "gif/RxGIF.h"
#include "platform/ui/Forms.h"
#include "platform/x11/X11Backend.h"
#include "reduce/RxGraph.h"

#include <cstdio>
#include <string>

using namespace rx;

int main() {
  std::string Why;
  if (!InstallX11Backend(&Why)) {
    std::fprintf(stderr, "%s\n", Why.c_str());
    return 1;
  }

  // The program's modules start in dependency order and stop in reverse.
  RXConstStartup();
  RxGraphStartup();
  ClipIconStartup();
  RxGIFStartup();

  int Status = 0;
  try {
    Application->Initialize();
    Application->Icon()->Assign(LoadMainIcon().get());
    Application->CreateForm(Form1);
    Application->Run();
  } catch (const Exception& Error) {
    // A failure before the loop runs (a damaged built-in picture, say) ends the
    // program before any window is shown.
    std::fprintf(stderr, "%s\n", Error.Message().c_str());
    Form1 = nullptr;
    Status = 1;
  }

  RxGIFShutdown();
  DoneApplication();
  return Status;
}
