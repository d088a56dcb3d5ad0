#pragma once
#include "app/app.h"

namespace tarvo::perch {

// Re-lays the perch window from the current state.
void sync_perch(app::App& app);
void resync_perch(app::App& app);
// The monitor watcher's body: follows the cursor's monitor.
void follow_cursor_monitor(app::App& app);

}  // namespace tarvo::perch
