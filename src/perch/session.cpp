#include "perch/session.h"

#include "perch/session_state.h"

namespace tarvo::perch {

bool session_armed(app::App& app) {
  return app.state<SessionState>().lock()->last_activity_ms.has_value();
}

void touch_session(app::App& app) {
  auto g = app.state<SessionState>().lock();
  if (g->last_activity_ms) g->last_activity_ms = app.clock().steady_ms();
}

// Arming comes with session mode; until then no session can be armed, so there
// is nothing to arm, disarm or time out.
void arm_session(app::App&) {}
void disarm_session(app::App&) {}
void check_session_idle(app::App&) {}

}  // namespace tarvo::perch
