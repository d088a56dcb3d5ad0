#pragma once
// Which keysyms stand for each of the program's keys.
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/x11_includes.h"

namespace tarvo::platform::linux_backend {

// Every keysym that reads as the key being down (both hands' modifiers).
std::vector<KeySym> keysyms_of(Key k);

// The keysym our own presses use. A chord's Control and Shift are the
// right-hand keys: X keeps one state per key, so releasing the key the user
// holds would let go of their hold.
KeySym own_keysym(Key k);

}  // namespace tarvo::platform::linux_backend
