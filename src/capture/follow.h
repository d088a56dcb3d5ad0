#pragma once
#include <string>

#include "app/app.h"

namespace tarvo::capture {

// The follow bird beside the cursor during a session.
void follow_start(app::App& app, const std::string& kind);
void follow_stop(app::App& app);
void follow_nudge(app::App& app);
void schedule_follow_start(app::App& app, const std::string& kind);
void rescue_cut_gate(app::App& app);

}  // namespace tarvo::capture
