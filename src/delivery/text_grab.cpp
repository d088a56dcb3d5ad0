#include "delivery/text_grab.h"

namespace tarvo::delivery {

// The text grab comes later; until then its hotkey does nothing.
void trigger_text_grab(app::App&) {}

}  // namespace tarvo::delivery
