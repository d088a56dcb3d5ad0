#include "delivery/deliver_next.h"

namespace tarvo::delivery {

// Deliver-next comes later; until then its hotkey does nothing.
void trigger_deliver_next(app::App&) {}

}  // namespace tarvo::delivery
