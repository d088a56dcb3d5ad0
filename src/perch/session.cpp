#include "perch/session.h"

#include "capture/follow.h"
#include "capture/overlay_control.h"
#include "capture/snip_flags.h"
#include "perch/pointer.h"
#include "perch/session_state.h"
#include "settings/foreground.h"
#include "settings/mouse_hook_shared.h"
#include "settings/settings.h"
#include "util/log.h"

namespace tarvo::perch {
namespace {

// When one of our own windows is in front, or none is, the user gets back
// the window they came from.
void hand_foreground_back(app::App& app) {
  platform::WindowQueries* q = app.platform().windows;
  if (q == nullptr) return;
  platform::WindowId last = settings::known_foreign_window(*q);
  if (last != 0 && settings::ours_or_none_in_front(*q))
    (void)q->set_foreground(last);  // a refusal leaves the focus where it is
}

}  // namespace

SessionTargets& session_targets() {
  static SessionTargets t;
  return t;
}

bool session_armed(app::App& app) {
  return app.state<SessionState>().lock()->last_activity_ms.has_value();
}

void touch_session(app::App& app) {
  auto g = app.state<SessionState>().lock();
  if (g->last_activity_ms) g->last_activity_ms = app.clock().steady_ms();
}

void arm_session(app::App& app) {
  uint64_t now = app.clock().steady_ms();
  app.state<SessionState>().lock()->last_activity_ms = now;
  capture::apply_coop_on_top(app);
  capture::follow_start(app, "summon");
  // Only now may the hook take Ctrl+left presses and start a session cut.
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  h.cut_gate_open = true;
  settings::set_hook_session_armed(app, true);  // the hook grabs Ctrl+left from here
  bool pointer = app.state<settings::SettingsState>().lock()->settings.session_pointer;
  if (pointer) install_session_pointer(app);
}

void disarm_session(app::App& app) {
  bool was_armed = false;
  {
    auto g = app.state<SessionState>().lock();
    was_armed = g->last_activity_ms.has_value();
    g->last_activity_ms.reset();
  }
  if (!was_armed) return;
  session_targets().flush_pen(app);
  capture::follow_stop(app);
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  h.hook_session_armed = false;
  settings::drop_live_gesture();
  h.cut_gate_open = false;
  settings::hook_copies_changed(app);  // Ctrl+left goes back to the other programs
  capture::follow_flags().following = false;
  if (capture::snip_flags().snipping.load()) {
    h.diverting = false;
    capture::idle_overlay(app);
  }
  capture::apply_coop_on_top(app);
  hand_foreground_back(app);
  // Always, whether or not the session's cursors went up.
  if (platform::CursorService* c = app.platform().cursors) (void)c->restore();
}

void check_session_idle(app::App& app) {
  // Read before SessionState is taken: the two locks are never held together.
  bool pen_open = session_targets().pen_busy(app);
  bool idle = false;
  {
    auto g = app.state<SessionState>().lock();
    if (g->last_activity_ms) {
      uint64_t now = app.clock().steady_ms();
      uint64_t since = now > *g->last_activity_ms ? now - *g->last_activity_ms : 0;
      idle = since / 1000 >= kSessionIdleSeconds;
    }
  }
  if (pen_open) {
    touch_session(app);  // an open editor is activity
    return;
  }
  if (!idle) return;
  out_line("Tarvo: session idled out — disarming");
  disarm_session(app);
}

}  // namespace tarvo::perch
