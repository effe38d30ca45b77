// The clipboard format for icons, registered at start-up.
#include "app/ClipIcon.h"

#include "platform/graphics/Graphics.h"
#include "platform/ui/Clipboard.h"

namespace rx {

namespace {
unsigned IconFormat = 0;
}

unsigned IconClipboardFormat() {
  return IconFormat;
}

void ClipIconStartup() {
  if (IconFormat) return;
  IconFormat = RegisterClipboardFormat("RxGif Icon");
  TPicture::RegisterClipboardFormat(IconFormat, GraphicClassOf<TIcon>());
}

} // namespace rx
