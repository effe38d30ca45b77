// The clipboard format for icons.
#pragma once

namespace rx {

// The format number registered for icons; 0 before start-up.
unsigned IconClipboardFormat();
// Registers the format under its name and tells the picture container that it
// carries icons. Only the first call does the work.
void ClipIconStartup();

} // namespace rx
