// The program's own modules, started in dependency order and stopped in reverse.
#pragma once

namespace rx {

// RXConst (hand cursors), RxGraph (level tables), ClipIcon (icon clipboard
// format), RxGIF (picture and clipboard registration).
void StartProgramModules();
// Only RxGIF has something to undo.
void StopProgramModules();

} // namespace rx
