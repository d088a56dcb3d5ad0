#include "pen/pen_hold.h"

namespace tarvo::pen {

// The pen cannot hold a snip yet: nothing to send on, hide or report.
void flush_pen(app::App&) {}
bool pen_busy(app::App&) { return false; }
void hide_pen(app::App&) {}

}  // namespace tarvo::pen
