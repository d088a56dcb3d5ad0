#pragma once
// Tarvo Mode: arming, activity and the idle end.
#include "app/app.h"

namespace tarvo::perch {

bool session_armed(app::App& app);
void touch_session(app::App& app);
void arm_session(app::App& app);
void disarm_session(app::App& app);
void check_session_idle(app::App& app);

}  // namespace tarvo::perch
