#pragma once
// The follow bird beside the cursor during a session, and the cut gate that
// decides whether a session Ctrl+left press may start a cut.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"

namespace tarvo::capture {

// The bird comes back this long after a cut was handed on.
inline constexpr uint64_t kFollowDelayMs = 900;

struct FollowFlags {
  // The overlay is out for the bird: a note's hold park must not take it away.
  std::atomic<bool> following{false};
  // Housekeeping ticks in a row that found the gate closed with nothing in
  // flight.
  std::atomic<uint32_t> cut_gate_misses{0};
};

FollowFlags& follow_flags();
void reset_follow_flags();

// kind: "summon" (a session starts), "return" (the bird glides back after a
// cut; the gate stays as it is) or "resume" (re-seeded beside the cursor).
void follow_start(app::App& app, const std::string& kind);
void follow_stop(app::App& app);
// A Ctrl+left press met the closed gate: the page shows it is busy.
void follow_nudge(app::App& app);
// follow_start 900 ms from now, unless a newer snip, note or pen edit came,
// the session ended or a snip is on screen by then.
void schedule_follow_start(app::App& app, const std::string& kind);
void delayed_follow_start(app::App& app, const std::string& kind, uint64_t generation);
// Reopens a gate left closed with nothing in flight, on the second tick in a
// row that finds it so.
void rescue_cut_gate(app::App& app);

// The page's commands: a "return" glide has landed; the cursor left the
// overlay's monitor.
void follow_ready(app::App& app);
void follow_hop(app::App& app);

// Where the platform draws the bird (a follow layer that is available), the
// page paints neither the bird nor its pill and sends what it would show each
// frame, in its own pixels from the overlay's top-left corner.
struct PageGlow {
  double r = 0, g = 0, b = 0, a = 0;  // 0-255, alpha 0-1
  double blur = 0;
  double brightness = 1;
};
struct PageBird {
  double x = 0, y = 0;  // its centre
  double size = 0;
  bool mirrored = false;
  uint32_t frame = 0;  // of the strip's five
  double opacity = 1;
  std::optional<PageGlow> glow;
};
struct PagePill {
  std::string text;
  double x = 0, y = 0;  // its top-left corner
};

// A drawn bird that gets no new frame for this long is taken away: the page
// that drove it has stopped.
inline constexpr uint64_t kFollowDrawWatchdogMs = 300;

// Draws the page's frame on the follow layer in screen pixels; a part that is
// absent is hidden. Only while the bird is out and no snip holds the screen:
// a frame that arrives later hides the layer instead.
Status follow_draw(app::App& app, const std::optional<PageBird>& bird,
                   const std::optional<PagePill>& pill);
// Takes the natively drawn bird off the screen, wherever the page stops
// driving it.
// for_capture: waits (up to kFollowGoneMs) until the screen shows the bird
// no more, as the capture that comes next must not hold it.
inline constexpr uint32_t kFollowGoneMs = 150;
void hide_follow_layer(app::App& app, bool for_capture = false);

// The page's bird is at rest and its page stops its frames: the platform
// keeps the last frame up (bobbing, where the bird perches beside the
// pointer) and wakes the page (window.__tarvoFollowWake) once the pointer
// moves, or only leaves the monitor when follow_pointer is false, or after
// wake_in_ms. A newer frame or a hide ends the rest.
inline constexpr uint64_t kFollowRestTickMs = 100;
Status follow_rest(app::App& app, double wake_in_ms, bool follow_pointer);

}  // namespace tarvo::capture
