#include "pen/pen_hold.h"

#include <cstdio>

#include "capture/overlay_control.h"
#include "capture/snip_flags.h"
#include "settings/foreground.h"

namespace tarvo::pen {

// Nothing stores a hold yet (the cut's hand-off and the countdown are still
// to come), so there is nothing to send on or report.
void flush_pen(app::App&) {}

bool pen_busy(app::App& app) {
  return app.state<PenState>().with([](PenState& s) { return s.held && s.held->caught; });
}

std::optional<PenHold> take_caught_pen(app::App& app) {
  return app.state<PenState>().with([](PenState& s) -> std::optional<PenHold> {
    if (!s.held || !s.held->caught) return std::nullopt;
    std::optional<PenHold> out = std::move(s.held);
    s.held.reset();
    return out;
  });
}

void focus_hand_back(app::App& app) {
  platform::WindowQueries* wq = app.platform().windows;
  if (wq == nullptr) return;
  const platform::WindowId back = settings::last_foreign_window();
  if (back == 0) return;
  std::optional<platform::WindowId> front = wq->foreground_window();
  if (!front) return;
  Result<uint32_t> pid = wq->window_pid(*front);
  if (!pid || *pid != wq->own_pid()) return;
  if (Status s = wq->set_foreground(back); !s)
    std::fprintf(stderr, "Tarvo: focus hand-back failed: %s\n", s.error().c_str());
}

void hide_pen(app::App& app) {
  capture::snip_flags().snipping = false;
  if (platform::Window* w = app.host().window(capture::kOverlay)) {
    (void)w->set_ignore_cursor_events(true);
    (void)w->eval("window.__tarvoPenHide && window.__tarvoPenHide()");
  }
}

}  // namespace tarvo::pen
