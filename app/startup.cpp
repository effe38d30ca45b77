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
