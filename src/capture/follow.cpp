#include "capture/follow.h"

#include <fmt/format.h>

#include "capture/overlay_control.h"
#include "capture/screen.h"
#include "capture/snip_flags.h"
#include "pen/pen_state.h"
#include "perch/placement.h"
#include "perch/session.h"
#include "settings/mouse_hook_shared.h"
#include "util/log.h"
#include "util/script_literal.h"

namespace tarvo::capture {
namespace {

// The monitor holding the cursor, else the primary one.
std::optional<platform::Monitor> follow_monitor(app::App& app, platform::Pointer& pointer,
                                                platform::Point cursor) {
  if (auto list = pointer.monitors())
    if (auto m = monitor_at(*list, cursor)) return m;
  return primary_monitor(app);
}

// Over the monitor, in the topmost band, click-through, without taking the
// focus. Stops at the first failed step.
Status lay_overlay(platform::Window& w, const platform::Monitor& m) {
  auto visible = w.is_visible();
  if (visible && !*visible)
    if (Status s = w.show(); !s) return s;
  if (Status s = w.set_position(m.position); !s) return s;
  auto scale = w.scale_factor();
  double q = scale && *scale > 0 ? *scale : 1.0;
  if (Status s = w.set_size({m.size.width / q, m.size.height / q}); !s) return s;
  if (Status s = w.raise(); !s) return s;
  return w.set_ignore_cursor_events(true);
}

}  // namespace

FollowFlags& follow_flags() {
  static FollowFlags f;
  return f;
}

void reset_follow_flags() {
  follow_flags().following = false;
  follow_flags().cut_gate_misses = 0;
}

void follow_start(app::App& app, const std::string& kind) {
  out_line("Tarvo follow_start({})", kind);
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  if (kind != "return") h.cut_gate_open = true;
  follow_flags().following = true;
  platform::Window* w = app.host().window(kOverlay);
  if (w == nullptr) return;
  platform::Pointer* pointer = app.platform().pointer;
  if (pointer == nullptr) return;
  auto cursor = pointer->cursor_pos();
  if (!cursor) return;
  // Each failure only leaves the bird where it is; the perch still follows.
  if (auto m = follow_monitor(app, *pointer, *cursor)) {
    if (lay_overlay(*w, *m))
      (void)w->eval(fmt::format("window.__tarvoFollowStart && window.__tarvoFollowStart({})",
                                script_literal(kind)));
  }
  perch::sync_perch(app);
}

void follow_stop(app::App& app) {
  out_line("Tarvo follow_stop");
  follow_flags().following = false;
  if (platform::Window* w = app.host().window(kOverlay)) {
    (void)w->eval("window.__tarvoFollowStop && window.__tarvoFollowStop()");
    (void)w->set_position(kParkPosition);
    (void)w->set_ignore_cursor_events(true);
  }
}

void follow_nudge(app::App& app) {
  if (platform::Window* w = app.host().window(kOverlay))
    (void)w->eval("window.__tarvoFollowNudge && window.__tarvoFollowNudge()");
}

void schedule_follow_start(app::App& app, const std::string& kind) {
  uint64_t g = snip_flags().generation.load();
  app::App* a = &app;
  app.clock().after(kFollowDelayMs, [a, kind, g] {
    a->host().post([a, kind, g] { delayed_follow_start(*a, kind, g); });
  });
}

void delayed_follow_start(app::App& app, const std::string& kind, uint64_t generation) {
  if (!perch::session_armed(app) || snip_flags().snipping.load() ||
      snip_flags().generation.load() != generation)
    return;
  if (kind == "resume") settings::mouse_hook_shared().cut_gate_open = true;
  follow_start(app, kind);
}

void rescue_cut_gate(app::App& app) {
  bool pen_empty = !app.state<pen::PenState>().lock()->held.has_value();
  SnipFlags& f = snip_flags();
  bool stranded = perch::session_armed(app) && pen_empty && !f.overlay_shown.load() &&
                  !f.snipping.load() && !settings::mouse_hook_shared().cut_gate_open.load();
  FollowFlags& ff = follow_flags();
  if (!stranded) {
    ff.cut_gate_misses = 0;
    return;
  }
  if (ff.cut_gate_misses.fetch_add(1) == 0) return;  // the first tick only counts
  ff.cut_gate_misses = 0;
  out_line("Tarvo: the cut gate stranded closed — rescuing the bird");
  follow_start(app, "resume");
}

void follow_ready(app::App& app) {
  if (perch::session_armed(app)) settings::mouse_hook_shared().cut_gate_open = true;
}

void follow_hop(app::App& app) {
  if (perch::session_armed(app) && !snip_flags().snipping.load()) follow_start(app, "resume");
}

}  // namespace tarvo::capture
