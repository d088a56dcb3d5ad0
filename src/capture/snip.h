#pragma once
// The freeze snip: the start (capture the monitor, lay the overlay over it),
// the Esc watcher and the backdrop encode, and the end (the cut, the crop and
// the hand-off to delivery).
#include <cstdint>
#include <memory>
#include <string>

#include "app/app.h"
#include "platform/types.h"
#include "settings/mouse_hook_shared.h"
#include "util/result.h"

namespace tarvo::capture {

// trigger: the gesture that started the snip; the page always shows the
// mouse lane, since the hook owns the gesture. The hook posts the gesture's
// start with its number and press point.
void begin_snip(app::App& app, const std::string& trigger, const settings::Gesture& gesture);
// Posted by the mouse hook when a gesture ends, with the gesture as it was
// at its release: the cut is the rectangle from its press to its release.
// A release whose press started no snip on screen cuts nothing.
void finish_cut(app::App& app, const settings::Gesture& gesture);
// The same for the live gesture as it stands.
void begin_snip(app::App& app, const std::string& trigger);
void finish_cut(app::App& app);

// Moves the overlay, then the perch, to the park position so that neither is
// in a capture, and waits (up to kRepaintedMs) until the screen shows them
// gone.
inline constexpr uint32_t kRepaintedMs = 150;
void stash_windows_offscreen(app::App& app);

// Ticks every 25 ms while the capture runs and, after it, while the drag is
// live; generation is the snip it watches.
void esc_watcher(app::App& app, uint64_t generation);
// Main thread, posted by the watcher.
void esc_bail(app::App& app);
// generation: the snip whose frame the JPEG belongs to.
void freeze_capture_thread(app::App& app, std::shared_ptr<const platform::Image> image,
                           uint64_t unix_ms, uint64_t generation);
void show_freeze_backdrop(app::App& app, uint64_t unix_ms, uint64_t generation);

// The cut out of the frozen frame, in its image pixels. Answers whether the
// pen holds the cut (false: delivered), or why nothing was cut.
Result<bool> crop_and_fly(app::App& app, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                          bool gathered, bool divert, bool session_cut);
// The page's own selection (keyboard lane).
Status commit_crop(app::App& app, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// A gesture smaller than this either way is a click.
inline constexpr int64_t kClickThreshold = 5;
inline constexpr uint64_t kEscTickMs = 25;
inline constexpr uint64_t kWaitCursorMs = 600;

}  // namespace tarvo::capture
