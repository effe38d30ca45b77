// The player: opens one window and plays the built-in animation, the GIF or
// bitmap file named on the command line, or a GIF arriving on standard input
// ("-"), until the window is closed.
#include "app/Resources.h"
#include "app/Startup.h"
#include "app/StreamView.h"
#include "app/Unit1.h"
#include "app/Viewer.h"
#include "platform/ui/Forms.h"
#include "platform/x11/X11Backend.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace rx;

namespace {

void Usage(std::FILE* To, const char* Program) {
  std::fprintf(To,
               "Usage: %s [FILE | -]\n"
               "Plays FILE, a GIF or bitmap file, as often as it asks, each frame for its\n"
               "own delay; without FILE, the built-in animation. With -, a GIF read from\n"
               "standard input shows as it arrives and plays once it is complete.\n"
               "Keys: Space pause or play, Right and Left step while paused, Home first frame,\n"
               "  L loop for ever or as the file asks, S size, fit or stretch, + - zoom,\n"
               "  C centre, T see-through, B checkerboard, [ ] = slower, faster, normal pace,\n"
               "  E write the frame on screen as a PNG file beside FILE,\n"
               "  Ctrl+C copy, Ctrl+V paste, Escape close.\n",
               Program);
}

} // namespace

int main(int argc, char** argv) {
  // "--" ends the options, for a file whose name starts with "-".
  std::vector<std::string> Args(argv + 1, argv + argc);
  const bool Separated = !Args.empty() && Args.front() == "--";
  if (Separated) Args.erase(Args.begin());
  if (!Separated && !Args.empty() && (Args.front() == "--help" || Args.front() == "-h")) {
    Usage(stdout, argv[0]);
    return 0;
  }
  // "-" alone is standard input, unless after "--".
  const bool FromInput = !Separated && Args.size() == 1 && Args.front() == "-";
  if (Args.size() > 1 ||
      (!Separated && !FromInput && !Args.empty() && Args.front().starts_with("-"))) {
    Usage(stderr, argv[0]);
    return 1;
  }
  const std::string FileName = Args.empty() || FromInput ? "" : Args.front();

  std::string Why;
  if (!InstallX11Backend(&Why)) {
    std::fprintf(stderr, "%s\n", Why.c_str());
    return 1;
  }

  StartProgramModules();

  int Status = 0;
  try {
    // Read before the window exists: a file that cannot be read ends the
    // program without one.
    std::unique_ptr<TGIFImage> Picture;
    if (!FileName.empty()) Picture = LoadPictureFile(FileName);
    Application->Initialize();
    Application->Icon()->Assign(LoadMainIcon().get());
    Application->CreateForm(Form1);
    AttachViewer(*Form1);
    if (Picture) ShowPicture(*Form1, *Picture, PictureCaption(FileName), FileName);
    Picture.reset();
    std::unique_ptr<TStreamView> Stream;
    if (FromInput) Stream = std::make_unique<TStreamView>(*Form1, 0, "standard input");
    Application->Run();
    Stream.reset();
    // The loop also ends when the server goes away; that is no normal close.
    if (auto* X11 = dynamic_cast<TX11Backend*>(&UIBackend()); X11 && X11->DisplayLost()) {
      std::fprintf(stderr, "The connection to the X display \"%s\" was lost\n",
                   X11->Connection().Name().c_str());
      Status = 1;
    }
  } catch (const Exception& Error) {
    // A failure before the loop runs (a damaged picture, say) ends the program
    // before any window is shown.
    std::fprintf(stderr, "%s\n", Error.Message().c_str());
    Form1 = nullptr;
    Status = 1;
  }

  StopProgramModules();
  DoneApplication();
  return Status;
}
