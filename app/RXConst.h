// Start-up registrations of the hand cursors.
#pragma once

namespace rx {

inline constexpr int crHand = 14000;
inline constexpr int crDragHand = 14001;

// Registers the pointing hand as cursor crHand and the grasping hand as
// crDragHand in the screen's cursor list; a cursor that cannot be made leaves
// its number unset (the default cursor answers it).
void RXConstStartup();

} // namespace rx
