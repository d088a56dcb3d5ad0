#pragma once
// The follow bird's flight, stepped by the program: where it flies after the
// pointer, how it flaps and glows, the quiet corner and the typed pill. Page
// pixels from the overlay's top-left corner and milliseconds of the steady
// clock; nothing here reads the screen or draws.
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>

namespace tarvo::capture {

// The pointer as the bird sees it, in page pixels.
struct FlightPointer {
  double x = 0, y = 0;
  bool on_monitor = true;
  bool own = false;  // over one of our own windows, whose box follows
  double ox = 0, oy = 0, ow = 0, oh = 0;
  bool ibeam = false;  // the text cursor shows
};

struct FlightGlow {
  double r = 0, g = 0, b = 0, a = 0;  // 0-255, alpha 0-1
  double blur = 0;
  double brightness = 1;
};
struct FlightBird {
  double x = 0, y = 0;  // its centre
  double size = 0;
  bool mirrored = false;
  uint32_t frame = 0;  // of the strip's five
  double opacity = 1;
  FlightGlow glow;
};
struct FlightPill {
  std::string text;
  double x = 0, y = 0;  // its top-left corner
};
struct FlightView {
  std::optional<FlightBird> bird;
  std::optional<FlightPill> pill;
};

// A value that moves to a new one over a while, as a CSS transition does.
struct Eased {
  double from = 0, to = 0, start = 0, ms = 0;
  // x1, y1, x2, y2 of its cubic Bézier.
  double c[4] = {0.25, 0.1, 0.25, 1};
  double at(double t) const;
  bool running(double t) const { return from != to && t < start + ms; }
  // From its value now to v, unless it already goes there.
  void go(double t, double v, double duration_ms);
};

class FollowFlight {
 public:
  // width_of: a pill's width for its text, page pixels (the pill is kept
  // whole on screen by it).
  explicit FollowFlight(std::function<double(const std::string&)> width_of, uint32_t seed = 0x5eed);

  // kind: "summon", "return" or "resume".
  void start(double t, const std::string& kind, const std::string& tip_level);
  void stop();
  // A Ctrl+left press met the closed gate.
  void nudge(double t);
  // A cut takes the screen: the bird and its pill go until the next start.
  void cut(double t);

  struct Tell {
    bool ready = false;  // the return glide has landed: the gate opens
    bool hop = false;    // the pointer is on another monitor
  };
  // One frame at t: p is absent when the pointer cannot be read; width and
  // height are the overlay's, page pixels.
  Tell step(double t, const std::optional<FlightPointer>& p, double width, double height);

  // A resting bird between frames: perched, it bobs.
  void bob(double t);

  // What shows at t, as the page's elements would.
  FlightView view(double t) const;

  bool active() const { return active_; }
  bool suppressed() const { return suppressed_; }
  // Perched or in its quiet corner with nothing playing: frames may stop
  // until the pointer moves or wake_at() comes.
  bool resting() const { return resting_; }
  // A resting bird follows the pointer (perched beside it) or only leaves
  // its quiet corner for another monitor.
  bool follows_pointer() const { return !quiet_; }
  // When a resting bird has its next change due: the quiet corner, or the
  // next reminder.
  double wake_at() const;
  // The pointer the last frame used.
  const std::optional<FlightPointer>& last_pointer() const { return seen_; }

 private:
  void show_pill(double t, const std::string& text, double ms);
  void stop_typing(double t);
  std::string pill_text(double t) const;
  void ride_pill(double t, double width, double height);
  void set_flap(double t, double flap);  // a beat in seconds, or 0 to perch
  void draw(double x, double y);
  void glow(double t, const FlightGlow& peak, double ms);
  bool animating(double t) const;
  void leave_quiet(double t);
  void send_ready(Tell& tell);
  void quiet_step(double t, double width, double height, Tell& tell);
  void target(const FlightPointer& p, double t, double width, double height, double& tx,
              double& ty);

  std::function<double(const std::string&)> width_of_;
  std::mt19937 random_;

  bool active_ = false, suppressed_ = false, seeded_ = false;
  double x_ = 0, y_ = 0, vx_ = 0, vy_ = 0, last_x_ = 0, last_y_ = 0;
  double still_ = 0, last_frame_ = 0;
  int facing_ = -1;
  double chase_ = 1, ax_ = 0, ay_ = 0;
  bool distracted_ = false, was_moving_ = false;
  double last_hop_ = -1e18;
  bool return_glide_ = false, pending_ready_ = false;
  double quiet_since_ = 0;
  bool quiet_ = false;
  double quiet_calm_at_ = 0, ibeam_until_ = 0, last_remind_ = -1e18;
  std::optional<double> dim_at_;  // the reminder's brightening ends
  std::string tip_level_ = "hints";
  bool resting_ = false;
  std::optional<FlightPointer> seen_;

  // The bird's element: shown, where it was drawn, its beat and filters.
  bool bird_shown_ = false;
  double draw_x_ = 0, draw_y_ = 0;
  bool mirrored_ = false;
  double flap_ = -1;  // -1: not set since the seed; 0: perched
  double flap_start_ = 0;
  Eased opacity_{1, 1, 0, 0};
  // The glide into the quiet corner (0 to 1), from where the bird was.
  Eased glide_{1, 1, 0, 0, {0.2, 0, 0, 1}};
  double glide_x_ = 0, glide_y_ = 0;
  bool glide_mirrored_ = false;
  std::optional<FlightGlow> glow_peak_;
  double glow_start_ = 0, glow_ms_ = 0;

  // The pill: typed two characters every 24 ms.
  bool pill_shown_ = false;
  double pill_x_ = 0, pill_y_ = 0, pill_until_ = 0;
  std::string pill_full_;
  double typing_start_ = 0;
  std::optional<double> typing_stopped_;
};

}  // namespace tarvo::capture
