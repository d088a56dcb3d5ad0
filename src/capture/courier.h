#pragma once
// After a hand-off the courier bird flies from the release point to where the
// snip went, a note explains a detour to the Coop, and the overlay is parked
// once the flight or the note is over.
#include <optional>
#include <string>

#include "app/app.h"
#include "platform/flight_layer.h"
#include "platform/types.h"

namespace tarvo::capture {

// A run of Coop flights closer together than this flies once.
inline constexpr uint64_t kCoopBurstMs = 2000;
// The focused element is asked for the landing point at most this long.
inline constexpr uint64_t kFocusQueryMs = 250;
// How long a note holds the overlay, and how long the courier moves at most
// (the longest flight with its arrival beat).
inline constexpr uint64_t kNoteHoldMs = 2600;
// How long the note itself shows, within that hold.
inline constexpr uint32_t kNoteShowMs = 2300;
inline constexpr uint64_t kCourierMotionMs = 1500;
// How often the overlay's picture is renewed while the courier moves. Each
// renewal waits for the paint of the one before and makes the page paint a
// whole new frame: renewing at every frame kept the bird off the screen on a
// loaded machine and left longer trails, not shorter ones.
inline constexpr uint64_t kRenewTickMs = 50;
// How long a renewal after the page's hide is tried for.
inline constexpr uint64_t kClearRenewMs = 3000;

struct EndPoint {
  double x = -1;
  double y = -1;
  bool operator==(const EndPoint&) const = default;
};

// Where the flight ends, in the overlay page's CSS pixels; (-1, -1) for none.
EndPoint flight_end_point(app::App& app, const std::string& flight,
                          std::optional<platform::WindowId> landed);

// Where the last cut was let go, screen pixels: its courier sets off there.
void set_release_point(platform::Point p);
std::optional<platform::Point> release_point();

// A flight in the overlay page's CSS pixels: from the start through the bow's
// height halfway across to the end.
struct FlightPath {
  double sx = 0, sy = 0, ex = 0, ey = 0, mid_y = 0;
  uint32_t ms = 0;
  platform::Easing easing = platform::Easing::EaseInOut;
  bool operator==(const FlightPath&) const = default;
};

// The path of a flight released at (rx, ry) in a page of width w and height
// h; an end point of (-1, -1) is no destination.
FlightPath flight_path(const std::string& flight, EndPoint end, double rx, double ry, double w,
                       double h);

// Ends a courier flight the platform is drawing, and its note, at once.
// for_capture: waits (up to kCourierGoneMs) until the screen shows them no
// more, as the capture that comes next must not hold them.
inline constexpr uint32_t kCourierGoneMs = 150;
void end_courier_flight(app::App& app, bool for_capture = false);

// flight: "coop", "land" or "unsure".
void fly_and_note(app::App& app, const std::string& flight,
                  std::optional<platform::WindowId> landed, std::optional<std::string> note);
void fly_courier(app::App& app, const std::string& flight,
                 std::optional<platform::WindowId> landed);
void show_note_and_hold(app::App& app, const std::string& note);

// The page has stopped painting the courier, its arrival beat or a note:
// renews the overlay's picture with a renewal begun after that, so that what
// went does not stay on screen (or come back at the next snip).
void renew_after_clear(app::App& app);

// A number as a script literal: the shortest text that reads back the same.
std::string script_number(double v);

// Forgets the last Coop flight and the release point (as at process start).
void reset_last_coop_flight();

// Lays the parked overlay back over the frozen frame's monitor; false when
// no frame is held.
bool place_over_frame(app::App& app, platform::Window& overlay);

}  // namespace tarvo::capture
