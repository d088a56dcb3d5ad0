#include "pen/pen_hold.h"

#include "capture/overlay_control.h"
#include "capture/snip_flags.h"

namespace tarvo::pen {

// The pen cannot hold a snip yet: nothing to send on or report.
void flush_pen(app::App&) {}
bool pen_busy(app::App&) {
  return false;
}

void hide_pen(app::App& app) {
  capture::snip_flags().snipping = false;
  if (platform::Window* w = app.host().window(capture::kOverlay)) {
    (void)w->set_ignore_cursor_events(true);
    (void)w->eval("window.__tarvoPenHide && window.__tarvoPenHide()");
  }
}

}  // namespace tarvo::pen
