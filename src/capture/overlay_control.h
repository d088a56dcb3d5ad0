#pragma once
// The overlay window between uses: parked off-screen, brought back to rest
// after a snip, kept above the hub, and the hub's own on-top rule.
#include <cstdint>
#include <string>

#include "app/app.h"

namespace tarvo::capture {

inline constexpr const char* kOverlay = "overlay";
inline constexpr const char* kPerch = "perch";
inline constexpr const char* kCoop = "coop";
// Where the overlay and the perch wait, in physical pixels.
inline constexpr platform::Point kParkPosition{-30000, -30000};
// What the courier's pill reads for a snip bound for the Coop.
inline constexpr const char* kCoopLabel = "the Coop";

inline constexpr const char* kIdleHook = "window.__tarvoIdle && window.__tarvoIdle()";

// Moves the overlay to the park position and idles its page. Changes no flag.
void park_overlay(app::App& app, const std::string& reason);
// The full return to rest after an abandoned snip: parked, click-through,
// idle, the snip flags cleared and the hub's on-top rule applied.
void idle_overlay(app::App& app);
// Keeps the hub on top while pinned or in a session, below the overlay, and
// never while a cut is on screen.
void apply_coop_on_top(app::App& app);
void keep_overlay_topmost(app::App& app);
// Whether the overlay may lie over the screen where it draws nothing: only
// a compositing manager shows its clear pixels as clear; without one they
// are black, and the platform's own layers draw instead while it is parked.
bool overlay_may_lie_clear(app::App& app);
// A compositing manager started or stopped: an overlay lying clear over
// the screen (a drag the frozen layer draws, a follow the platform draws)
// is parked when none composites any more, and the pen's page is told.
void compositing_changed(app::App& app, bool composited);
// The last snip's frame as its backdrop JPEG, encoded now if the freeze
// thread has not yet; empty without a frame.
std::string frozen_frame_jpeg(app::App& app);
// Sizes the parked overlay for a snip of this monitor, so that the first
// snip does not resize it on screen (where the page is laid out and painted
// anew under the user's eyes).
void presize_overlay(app::App& app, const platform::Monitor& m);

// A window's scale factor, 1.0 where it cannot be read.
double window_scale(platform::Window& w);

// The snip's frozen picture, shown natively under the overlay from the
// capture until the hand-off (where the platform has such a layer).
void hide_frozen_layer(app::App& app);
// The snip is over, cut or abandoned: a few seconds later its frame's
// pixels go back to the system unless another snip has begun.
void let_frame_go(app::App& app);
void stack_frozen_layer_below(app::App& app, platform::Window& overlay);
// The frozen layer follows the hook's drag: dimmed outside the box, clear
// inside. Runs on the hook thread at every move, and once at the freeze for
// the moves made before it. Nothing without a live gesture.
void track_drag(app::App& app);
// Names the snip's destination for the pill the frozen layer draws at the
// dragging corner, and draws it; forget_courier leaves the next snip's
// layer without a pill until its own show names one.
void name_courier(app::App& app, const std::string& label, double scale);
void forget_courier();
// Whether the frozen layer draws the dimming, the box and the pill, so the
// page must not.
bool layer_draws_selection(app::App& app);
// The overlay's page stops showing anything it painted for the snip: the
// frozen picture, the dimming, the selection and the pill go at once, and
// none of it comes back when the overlay is shown again. for_flight: the
// courier (or the pen's card) is painted on it next.
// A picture the page has painted nothing on since the last clear is left as
// it is: a renewal repaints the whole screen-sized page (at 4K most of a
// second of the main thread).
void clear_overlay_picture(platform::Window& overlay, bool for_flight = false);
// Something on the overlay's page may paint from now on: the next clear
// renews its picture.
void overlay_page_drawn();
// The page gave up a keyboard-lane snip.
void dismiss_overlay(app::App& app);

// Park the overlay after the delay unless the snip generation moved.
void park_after_flight_timer(app::App& app, uint64_t generation);
void note_hold_timer(app::App& app, uint64_t generation);

}  // namespace tarvo::capture
