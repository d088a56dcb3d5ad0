/*
 * Two lookups from a program key to X keysyms: the list serves to tell whether a key is held by
 * either hand, the single keysym to press it.
 */
#include "platform/linux/x11_keys.h"

#include <X11/keysym.h>

namespace tarvo::platform::linux_backend {

std::vector<KeySym> keysyms_of(Key k) {
  switch (k) {
    case Key::Control:
      return {XK_Control_L, XK_Control_R};
    case Key::Shift:
      return {XK_Shift_L, XK_Shift_R};
    case Key::Alt:
      return {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R};
    case Key::Super:
      return {XK_Super_L, XK_Super_R};
    case Key::V:
      return {XK_v};
    case Key::C:
      return {XK_c};
    case Key::Insert:
      return {XK_Insert};
    case Key::Escape:
      return {XK_Escape};
    case Key::Return:
      return {XK_Return, XK_KP_Enter};
    case Key::Dummy:
      return {};
  }
  return {};
}

KeySym own_keysym(Key k) {
  switch (k) {
    case Key::Control:
      return XK_Control_R;
    case Key::Shift:
      return XK_Shift_R;
    // The other keys take the first keysym of their list, so Alt gives XK_Alt_L; the empty list of
    // Key::Dummy gives NoSymbol.
    default: {
      std::vector<KeySym> syms = keysyms_of(k);
      return syms.empty() ? NoSymbol : syms.front();
    }
  }
}

}  // namespace tarvo::platform::linux_backend
