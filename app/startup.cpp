// Starting the program's modules in dependency order and stopping them in reverse.
#include "app/Startup.h"

#include "app/ClipIcon.h"
#include "app/RXConst.h"
#include "gif/RxGIF.h"
#include "reduce/RxGraph.h"

namespace rx {

void StartProgramModules() {
  RXConstStartup();
  RxGraphStartup();
  ClipIconStartup();
  RxGIFStartup();
}

void StopProgramModules() {
  RxGIFShutdown();
}

} // namespace rx
