// The hand and drag cursors, made from the embedded images at start-up.
#include "app/RXConst.h"

#include "app/Resources.h"
#include "platform/ui/Forms.h"

namespace rx {

namespace {
HCURSOR MakeCursor(const TCursorImage& Image) {
  return CreateCursor(Image.HotSpot.X, Image.HotSpot.Y, Image.Width, Image.Height,
                      Image.AndMask.data(), Image.XorMask.data());
}
} // namespace

void RXConstStartup() {
  if (const HCURSOR Hand = MakeCursor(LoadHandCursor())) Screen->SetCursors(crHand, Hand);
  if (const HCURSOR Drag = MakeCursor(LoadDragCursor())) Screen->SetCursors(crDragHand, Drag);
}

} // namespace rx
