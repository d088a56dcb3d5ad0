#pragma once
// The foreground tracker: the last window in front that belongs to another
// program, kept while one of this program's own windows is in front.
#include "app/app.h"
#include "platform/types.h"

namespace tarvo::settings {

// 0 until the first switch to another program's window; never cleared, so it
// may name a window that has closed since. Any thread.
platform::WindowId last_foreign_window();

// Starts the platform's tracker; a tracker that cannot be installed is
// reported and the value stays 0 for the run.
void foreground_hook_loop(app::App& app);

// One switch of the window in front, on the tracker's thread.
void foreground_event_callback(app::App& app, platform::WindowId w);

// Back to 0, for tests.
void reset_last_foreign_window();

}  // namespace tarvo::settings
