#pragma once
// The foreground tracker: the last window in front that belongs to another
// program, kept while one of this program's own windows is in front.
#include <optional>

#include "app/app.h"
#include "platform/desktop.h"
#include "platform/types.h"

namespace tarvo::settings {

// 0 until the first switch to another program's window; never cleared, so it
// may name a window that has closed since. Any thread.
platform::WindowId last_foreign_window();

// The last other program's window known: last_foreign_window(), or, before
// any switch was seen, the other program's window that was in front when
// the tracker started, while it is still there; 0 when there is neither.
// Any thread.
platform::WindowId known_foreign_window(platform::WindowQueries& q);
// The same through the program's window queries; last_foreign_window()
// without them.
platform::WindowId known_foreign_window(app::App& app);

// True when the user's own window is not in front: one of ours is, or none
// is (under X11 none is while our popup overlay holds the keyboard).
bool ours_or_none_in_front(platform::WindowQueries& q);

// The window the user works in: the one in front, or the last other
// program's window when ours_or_none_in_front(), or, before any switch was
// seen, the other program's window that was in front when the tracker
// started; none when there is none of these.
std::optional<platform::WindowId> outside_window(platform::WindowQueries& q);

// Starts the platform's tracker and notes the window in front then; a
// tracker that cannot be installed is reported and the value stays 0 for the
// run.
void foreground_hook_loop(app::App& app);

// One switch of the window in front, on the tracker's thread.
void foreground_event_callback(app::App& app, platform::WindowId w);

// Back to 0, for tests.
void reset_last_foreign_window();

}  // namespace tarvo::settings
