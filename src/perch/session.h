#pragma once
// Tarvo Mode: arming, activity and the idle end.
#include <cstdint>

#include "app/app.h"
#include "pen/pen_hold.h"

namespace tarvo::perch {

// A session with no activity for this long ends on the next housekeeping tick.
inline constexpr uint64_t kSessionIdleSeconds = 120;

// What the session asks of the pen. Tests point them at recorders.
struct SessionTargets {
  void (*flush_pen)(app::App&) = pen::flush_pen;
  bool (*pen_busy)(app::App&) = pen::pen_busy;
};
SessionTargets& session_targets();

bool session_armed(app::App& app);
// Counts as activity while armed; never arms.
void touch_session(app::App& app);
// Callers check session_armed first.
void arm_session(app::App& app);
// Ends the session if one is armed; otherwise does nothing at all.
void disarm_session(app::App& app);
void check_session_idle(app::App& app);

}  // namespace tarvo::perch
