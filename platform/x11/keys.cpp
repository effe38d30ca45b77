// Keys pressed in our windows, as the virtual keys the platform knows.
#include "platform/x11/x11_internal.h"

#include <X11/keysym.h>

namespace rx::x11 {

bool Display::Impl::KeyPressed(XKeyEvent& Key, Event& Out) {
  // The key's own symbol, whatever the modifiers make of it: Ctrl+C is 'C'.
  const KeySym Sym = XLookupKeysym(&Key, 0);
  int Code = 0;
  if (Sym >= XK_a && Sym <= XK_z)
    Code = static_cast<int>('A' + (Sym - XK_a));
  else if (Sym >= XK_A && Sym <= XK_Z)
    Code = static_cast<int>('A' + (Sym - XK_A));
  else if (Sym >= XK_0 && Sym <= XK_9)
    Code = static_cast<int>('0' + (Sym - XK_0));
  else {
    switch (Sym) {
    case XK_Escape:
      Code = 0x1B;
      break;
    case XK_space:
      Code = 0x20;
      break;
    case XK_Home:
      Code = 0x24;
      break;
    case XK_Left:
      Code = 0x25;
      break;
    case XK_Up:
      Code = 0x26;
      break;
    case XK_Right:
      Code = 0x27;
      break;
    case XK_Down:
      Code = 0x28;
      break;
    case XK_KP_Add:
    case XK_plus: // a layout with "+" on a key of its own
      Code = 0x6B;
      break;
    case XK_KP_Subtract:
      Code = 0x6D;
      break;
    case XK_equal: // "=", and "+" with Shift
      Code = 0xBB;
      break;
    case XK_minus:
      Code = 0xBD;
      break;
    case XK_bracketleft:
      Code = 0xDB;
      break;
    case XK_bracketright:
      Code = 0xDD;
      break;
    default:
      return false;
    }
  }
  Out.Kind = EventKind::KeyDown;
  Out.X = Code;
  Out.Y = ((Key.state & ShiftMask) ? ModShift : 0) | ((Key.state & Mod1Mask) ? ModAlt : 0) |
          ((Key.state & ControlMask) ? ModControl : 0);
  return true;
}

} // namespace rx::x11
