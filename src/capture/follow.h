#pragma once
// The follow bird beside the cursor during a session, and the cut gate that
// decides whether a session Ctrl+left press may start a cut.
#include <atomic>
#include <cstdint>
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
// program flies it: a frame every kFollowFlightTickMs while it flies, flaps,
// glows or types its pill, and a draw only when what shows has changed. At
// rest it ticks only when its bob moves it a pixel or the pointer moves
// (at least every kFollowRestCheckMs); where the pointer's moves cannot be
// watched, it looks at the pointer every kFollowRestTickMs.
inline constexpr uint64_t kFollowFlightTickMs = 16;
inline constexpr uint64_t kFollowRestTickMs = 100;
inline constexpr uint64_t kFollowRestCheckMs = 1000;

// Takes the natively drawn bird off the screen until its next start.
// for_capture: this waits (up to kFollowGoneMs) until the screen shows it no
// more, as the capture that comes next must not hold it.
inline constexpr uint32_t kFollowGoneMs = 150;
void hide_follow_layer(app::App& app, bool for_capture = false);

}  // namespace tarvo::capture
