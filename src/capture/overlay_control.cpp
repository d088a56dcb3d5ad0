#include "capture/overlay_control.h"

namespace tarvo::capture {

// Overlay control comes with the capture road; until then these do nothing.
void apply_coop_on_top(app::App&) {}
void keep_overlay_topmost(app::App&) {}

}  // namespace tarvo::capture
