#pragma once
// The courier's flight drawn by the platform itself, above every window. A
// web page moving a bird over its transparent window leaves the bird's
// earlier places on screen (the engine blends each update into the last),
// and a loaded machine paints such a page late; a small window of the
// platform's own moves at once and leaves nothing behind.
#include <cstdint>
#include <string>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::platform {

enum class Easing { EaseIn, EaseOut, EaseInOut };

// What plays where the flight ends: the letter drops, or a "?" pops.
enum class ArrivalBeat { Letter, Unsure };

struct ScreenPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// One flight, in screen pixels: the bird's centre passes through `from` at
// the start, `bow` at 55 % and `to` at 92 % of the eased time, and fades out
// at `to` by the end; the beat starts at 82 % of the duration at `to`.
struct FlightPlan {
  ScreenPoint from, bow, to;
  uint32_t duration_ms = 0;
  Easing easing = Easing::EaseInOut;
  ArrivalBeat beat = ArrivalBeat::Letter;
  double scale = 1.0;  // device pixels per page pixel: sizes and offsets grow with it
  bool operator==(const FlightPlan&) const = default;
};

// What a flight shows at one moment.
struct FlightFrame {
  bool bird = false;
  ScreenPoint centre;     // the bird's centre
  double opacity = 0;     // the bird's
  int flap = 0;           // frame of the five-frame strip
  bool mirrored = false;  // facing left (the strip faces right)
  bool beat = false;
  ScreenPoint beat_at;  // the beat's 22-page-pixel box, top-left corner
  double beat_opacity = 0;
  double beat_scale = 1;  // about the box's centre
  bool over = false;      // nothing more will show
};

// The courier's page sizes, in page pixels.
inline constexpr double kFlightBird = 28;
inline constexpr double kBeatBox = 22;
inline constexpr double kLetterHeight = 16;
inline constexpr uint32_t kFlapCycleMs = 300;  // the five frames, once round
inline constexpr double kBeatAt = 0.82;        // share of the flight
inline constexpr uint32_t kLetterMs = 320;
inline constexpr uint32_t kUnsureMs = 950;

// The flight at t milliseconds after its start.
FlightFrame flight_frame(const FlightPlan& plan, double t_ms);

// The CSS timing functions, progress in [0, 1] to eased progress.
double ease(Easing e, double p);

// A note in the courier's dark pill, beside where the snip was let go.
struct NotePlan {
  std::string text;    // plain text, never markup
  ScreenPoint anchor;  // screen pixels, already kept inside the area
  Rect area;           // the page's window on screen
  double scale = 1.0;  // device pixels per page pixel
  uint32_t hold_ms = 0;
  bool operator==(const NotePlan&) const = default;
};

// Where a note's pill of w by h device pixels goes: 18 page pixels right of
// and 56 above the anchor, kept 8 inside the area's left, right and top.
Point note_place(const NotePlan& note, int w, int h);

class FlightLayer {
 public:
  virtual ~FlightLayer() = default;
  // The five-frame flight strip: square frames side by side, the bird facing
  // right. Without it nothing can fly.
  virtual Status set_strip(const Image& strip) = 0;
  // Whether fly() draws on this display. Without it the page flies.
  virtual bool available() = 0;
  // Starts the flight and answers at once; it plays on by itself and leaves
  // nothing on screen when it is over. An earlier flight ends first.
  virtual Status fly(const FlightPlan& plan) = 0;
  // Shows a note, in place of any other, and takes it away after its hold.
  virtual Status show_note(const NotePlan& note) = 0;
  // Ends a flight, its beat and a note at once; nothing without them.
  virtual Status stop() = 0;
  // stop(), then waits up to timeout_ms until the screen has been repainted
  // without them, so that a capture taken next does not hold them.
  virtual Status stop_for_capture(uint32_t timeout_ms) {
    (void)timeout_ms;
    return stop();
  }
};

}  // namespace tarvo::platform
