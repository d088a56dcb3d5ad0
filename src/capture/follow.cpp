#include "capture/follow.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "capture/follow_flight.h"
#include "capture/overlay_control.h"
#include "capture/pointer_queries.h"
#include "capture/screen.h"
#include "capture/snip_flags.h"
#include "pen/pen_state.h"
#include "perch/placement.h"
#include "perch/session.h"
#include "settings/mouse_hook_shared.h"
#include "settings/settings.h"
#include "util/log.h"
#include "util/script_literal.h"

namespace tarvo::capture {
namespace {

// The monitor holding the cursor, else the primary one.
std::optional<platform::Monitor> follow_monitor(app::App& app, platform::Pointer& pointer,
                                                platform::Point cursor) {
  if (auto list = pointer.monitors())
    if (auto m = monitor_at(*list, cursor)) return m;
  return primary_monitor(app);
}

// Over the monitor, in the topmost band, click-through, without taking the
// focus. Stops at the first failed step. page_paints: the page draws the
// bird; where the platform draws it the page's picture stays as blank as it
// was, and the next cut need not renew it (at 4K that renewal holds up the
// count card's first paint by a third of a second).
// Where the platform draws the bird and nothing composites, the overlay
// stays parked: its clear pixels would be black over the whole monitor.
Status lay_overlay(app::App& app, platform::Window& w, const platform::Monitor& m,
                   bool page_paints) {
  if (page_paints) overlay_page_drawn();
  auto visible = w.is_visible();
  if (visible && !*visible)
    if (Status s = w.show(); !s) return s;
  if (!page_paints && !overlay_may_lie_clear(app)) {
    if (Status s = w.set_position(kParkPosition); !s) return s;
    return w.set_ignore_cursor_events(true);
  }
  if (Status s = w.set_position(m.position); !s) return s;
  auto scale = w.scale_factor();
  double q = scale && *scale > 0 ? *scale : 1.0;
  if (Status s = w.set_size({m.size.width / q, m.size.height / q}); !s) return s;
  if (Status s = w.raise(); !s) return s;
  return w.set_ignore_cursor_events(true);
}

platform::FollowLayer* usable_follow_layer(app::App& app) {
  platform::FollowLayer* l = app.platform().follow_layer;
  return l != nullptr && l->available() ? l : nullptr;
}

// Screen pixels, kept far inside what the window system takes.
int32_t screen_px(double v) {
  return int32_t(std::lround(std::clamp(v, -1e6, 1e6)));
}

// The bird the program flies, on the main thread only. Its ticker runs on a
// thread of the clock and posts each tick, one at a time.
struct FlightRun {
  std::unique_ptr<FollowFlight> flight;
  // The overlay the bird flies over: its place, scale and page size, and the
  // monitor it covers.
  platform::Point origin;
  double scale = 1;
  double width = 0, height = 0;
  platform::Monitor monitor;
  // The ticker now running (a newer one ends it) and its period; 0: none.
  std::atomic<uint64_t> ticker{0};
  uint64_t period = 0;
  std::shared_ptr<std::atomic<bool>> queued = std::make_shared<std::atomic<bool>>(false);
  // A resting bird sleeps until its next change or the pointer's move; when
  // the pointer cannot tell of its moves the rest ticker polls it instead.
  bool polls = false;
  double watch_armed_at = -1e18;
  std::shared_ptr<std::atomic<bool>> moved = std::make_shared<std::atomic<bool>>(false);
  // The pointer as last read, and as the bird came to rest.
  std::optional<platform::Point> cursor, rest_cursor;
  FlightPointer sample;
  // What is on screen as this flight drew it; none after a hide.
  std::optional<platform::FollowFrame> drawn;
  bool failing = false;  // the last draw failed, and said so
};

FlightRun& flight_run() {
  static FlightRun r;
  return r;
}

void flight_tick(app::App& app);

void disarm_flight(FlightRun& r) {
  r.period = 0;
  ++r.ticker;
}

// Posts a tick of ticker id, unless a newer ticker runs. A busy main thread
// gets one tick, not a queue of them.
std::function<void()> tick_poster(app::App& app, uint64_t id) {
  app::App* a = &app;
  std::shared_ptr<std::atomic<bool>> queued = flight_run().queued;
  return [a, id, queued] {
    if (flight_run().ticker.load() != id) return;
    if (!queued->exchange(true))
      a->host().post([a, queued] {
        *queued = false;
        flight_tick(*a);
      });
  };
}

void arm_flight(app::App& app, uint64_t period_ms) {
  FlightRun& r = flight_run();
  if (r.period == period_ms) return;
  r.period = period_ms;
  uint64_t id = ++r.ticker;
  if (platform::Pointer* p = app.platform().pointer) p->cancel_motion_wake();
  std::function<void()> post = tick_poster(app, id);
  app.clock().every(period_ms, [id, post] {
    if (flight_run().ticker.load() != id) return false;
    post();
    return true;
  });
}

// The flight's view at t in screen pixels, clipped to the overlay.
platform::FollowFrame screen_frame(const FlightRun& r, const FlightView& v) {
  platform::FollowFrame f;
  double s = r.scale;
  f.clip = platform::Rect{r.origin.x, r.origin.y, r.monitor.size.width, r.monitor.size.height};
  if (v.bird) {
    const FlightBird& bird = *v.bird;
    platform::FollowBird b;
    double side = bird.size * s;
    b.size = uint32_t(std::max(1L, std::lround(side)));
    b.at = {screen_px(r.origin.x + bird.x * s - side / 2),
            screen_px(r.origin.y + bird.y * s - side / 2)};
    b.mirrored = bird.mirrored;
    b.frame = bird.frame;
    b.opacity = std::clamp(bird.opacity, 0.0, 1.0);
    const FlightGlow& g = bird.glow;
    auto byte = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); };
    b.glow = platform::FollowGlow{
        {byte(g.r), byte(g.g), byte(g.b), byte(g.a * 255)}, g.blur * s, g.brightness};
    f.bird = b;
  }
  if (v.pill)
    f.pill = platform::FollowPill{
        v.pill->text,
        {screen_px(r.origin.x + v.pill->x * s), screen_px(r.origin.y + v.pill->y * s)},
        s};
  return f;
}

// Draws what the flight shows now, unless the screen shows it already.
// Answers whether the bird is in it.
bool draw_flight(app::App& app, FlightRun& r, double t) {
  platform::FollowLayer* layer = usable_follow_layer(app);
  if (layer == nullptr) return false;
  platform::FollowFrame f = screen_frame(r, r.flight->view(t));
  const bool bird = f.bird.has_value();
  bool empty = !bird && !f.pill;
  if (r.drawn ? *r.drawn == f : empty) return bird;
  Status drawn = layer->draw(f);
  // A failed draw may have left part of it up: the next one draws again.
  if (drawn)
    r.drawn = f;
  else
    r.drawn.reset();
  // Once for a run of failures, not at every frame.
  if (!drawn && !r.failing) err_line("Tarvo: the follow bird cannot be drawn: {}", drawn.error());
  r.failing = !drawn;
  return bird;
}

// When what the resting bird shows next differs from the drawn frame: its
// bob's next pixel, on the frame clock, within kFollowRestCheckMs.
double next_rest_change(const FlightRun& r, double t) {
  if (!r.drawn) return t;
  FollowFlight probe = *r.flight;
  for (double d = kFollowFlightTickMs; d < kFollowRestCheckMs; d += kFollowFlightTickMs) {
    probe.bob(t + d);
    if (screen_frame(r, probe.view(t + d)) != *r.drawn) return t + d;
  }
  return t + kFollowRestCheckMs;
}

// The resting bird ticks again at its next change, when its quiet ends, or
// as soon as the pointer leaves `from`, whichever comes first. A watch that
// woke it within a rest tick of being armed, and found no reason to fly, is
// armed again only after one: a pointer that moves without waking the bird
// (the quiet corner) is looked at no more often than a poll would. Answers
// false where the pointer's moves cannot be watched: the rest ticker polls
// then.
bool sleep_flight(app::App& app, FlightRun& r, double t, platform::Point from) {
  platform::Pointer* pointer = app.platform().pointer;
  if (r.polls || pointer == nullptr) return false;
  uint64_t id = ++r.ticker;
  r.period = 0;
  std::function<void()> post = tick_poster(app, id);
  double due = std::min(next_rest_change(r, t), r.flight->wake_at());
  bool moved = r.moved->exchange(false);
  if (moved && t - r.watch_armed_at < double(kFollowRestTickMs)) {
    due = std::min(due, r.watch_armed_at + double(kFollowRestTickMs));
  } else {
    std::shared_ptr<std::atomic<bool>> flag = r.moved;
    auto woke = [flag, post] {
      *flag = true;
      post();
    };
    if (Status s = pointer->wake_on_motion(from, woke); !s) {
      out_line("Tarvo: the follow bird looks for the pointer's moves: {}", s.error());
      r.polls = true;
      return false;
    }
    r.watch_armed_at = t;
  }
  double wait = std::clamp(due - t, 1.0, double(kFollowRestCheckMs));
  app.clock().after(uint64_t(std::ceil(wait)), post);
  return true;
}

// A resting bird sleeps where it can, else the slow ticker looks.
void rest_flight(app::App& app, FlightRun& r, double t, const std::optional<platform::Point>& now) {
  if (now && sleep_flight(app, r, t, *now)) return;
  arm_flight(app, kFollowRestTickMs);
}

void flight_tick(app::App& app) {
  FlightRun& r = flight_run();
  if (!r.flight || !r.flight->active() || r.flight->suppressed()) {
    disarm_flight(r);
    return;
  }
  double t = double(app.clock().steady_ms());
  // A cut or the pen took the screen: the bird waits for the next start.
  if (!follow_flags().following.load() || snip_flags().snipping.load()) {
    hide_follow_layer(app);
    return;
  }
  platform::Pointer* pointer = app.platform().pointer;
  auto cursor = pointer != nullptr ? pointer->cursor_pos() : Result<platform::Point>(err(""));
  std::optional<platform::Point> now;
  if (cursor) now = *cursor;
  FollowFlight& flight = *r.flight;
  if (flight.resting()) {
    bool wake = !now || !on_monitor(r.monitor, *now) || t >= flight.wake_at() ||
                (flight.follows_pointer() && now != r.rest_cursor);
    if (!wake) {
      flight.bob(t);
      draw_flight(app, r, t);
      if (r.period == 0) rest_flight(app, r, t, now);
      return;
    }
  }
  std::optional<FlightPointer> p;
  if (now) {
    // Which window is under it only changes when the pointer moves.
    if (now != r.cursor) r.sample = pointer_for_bird(app, *now, r.origin, r.scale);
    r.sample.on_monitor = on_monitor(r.monitor, *now);
    p = r.sample;
  }
  r.cursor = now;
  FollowFlight::Tell tell = flight.step(t, p, r.width, r.height);
  if (tell.ready) follow_ready(app);
  if (tell.hop) {
    // A start on the other monitor takes the flight on from there.
    follow_hop(app);
    if (flight_run().flight.get() != &flight || !flight.active() || flight.suppressed()) return;
  }
  bool bird = draw_flight(app, r, t);
  if (flight.resting()) {
    r.rest_cursor = now;
    if (bird) {
      rest_flight(app, r, t, now);
      return;
    }
  }
  arm_flight(app, flight.resting() || !bird ? kFollowRestTickMs : kFollowFlightTickMs);
}

// Starts the program's own flight over the laid overlay.
void start_flight(app::App& app, platform::Window& w, const platform::Monitor& m,
                  const std::string& kind) {
  FlightRun& r = flight_run();
  app::App* a = &app;
  if (!r.flight)
    r.flight = std::make_unique<FollowFlight>(
        [a](const std::string& text) {
          platform::FollowLayer* l = a->platform().follow_layer;
          return l != nullptr ? l->pill_width(text) : 0.0;
        },
        uint32_t(app.clock().now_ms()));
  // The overlay was just laid over the monitor: the window system may not
  // report its new place yet.
  r.monitor = m;
  r.origin = m.position;
  r.scale = window_scale(w);
  r.width = m.size.width / r.scale;
  r.height = m.size.height / r.scale;
  r.cursor.reset();
  r.rest_cursor.reset();
  // A watch of the pointer's moves that failed is tried again at each start.
  r.polls = false;
  // The count card may have drawn on the layer since this flight last did.
  r.drawn.reset();
  std::string tips = app.state<settings::SettingsState>().lock()->settings.tip_level;
  r.flight->start(double(app.clock().steady_ms()), kind, tips);
  disarm_flight(r);
  flight_tick(app);
}

void stop_flight(app::App& app) {
  FlightRun& r = flight_run();
  if (r.flight) r.flight->stop();
  disarm_flight(r);
  if (platform::Pointer* p = app.platform().pointer) p->cancel_motion_wake();
}

}  // namespace

FollowFlags& follow_flags() {
  static FollowFlags f;
  return f;
}

void reset_follow_flags() {
  follow_flags().following = false;
  follow_flags().cut_gate_misses = 0;
  FlightRun& r = flight_run();
  disarm_flight(r);
  r.flight.reset();
  r.drawn.reset();
  r.failing = false;
  r.polls = false;
  r.watch_armed_at = -1e18;
}

void follow_start(app::App& app, const std::string& kind) {
  out_line("Tarvo follow_start({})", kind);
  settings::MouseHookShared& h = settings::mouse_hook_shared();
  if (kind != "return") h.cut_gate_open = true;
  follow_flags().following = true;
  platform::Window* w = app.host().window(kOverlay);
  if (w == nullptr) return;
  platform::Pointer* pointer = app.platform().pointer;
  if (pointer == nullptr) return;
  auto cursor = pointer->cursor_pos();
  if (!cursor) return;
  // Each failure only leaves the bird where it is; the perch still follows.
  if (auto m = follow_monitor(app, *pointer, *cursor)) {
    platform::FollowLayer* layer = usable_follow_layer(app);
    if (lay_overlay(app, *w, *m, layer == nullptr)) {
      // The overlay's raise is on the server already: the bird goes above it.
      if (layer != nullptr) {
        if (Status s = layer->raise(); !s) err_line("Tarvo: the follow bird: {}", s.error());
      }
      (void)w->eval(fmt::format("window.__tarvoFollowStart && window.__tarvoFollowStart({}{})",
                                script_literal(kind), layer != nullptr ? ", true" : ""));
      if (layer != nullptr) start_flight(app, *w, *m, kind);
    }
  }
  perch::sync_perch(app);
}

void follow_stop(app::App& app) {
  out_line("Tarvo follow_stop");
  follow_flags().following = false;
  stop_flight(app);
  hide_follow_layer(app);
  if (platform::Window* w = app.host().window(kOverlay)) {
    (void)w->eval("window.__tarvoFollowStop && window.__tarvoFollowStop()");
    (void)w->set_position(kParkPosition);
    (void)w->set_ignore_cursor_events(true);
  }
}

void follow_nudge(app::App& app) {
  FlightRun& r = flight_run();
  if (r.flight && r.flight->active() && !r.flight->suppressed()) {
    r.flight->nudge(double(app.clock().steady_ms()));
    disarm_flight(r);
    flight_tick(app);
    return;
  }
  if (platform::Window* w = app.host().window(kOverlay))
    (void)w->eval("window.__tarvoFollowNudge && window.__tarvoFollowNudge()");
}

void schedule_follow_start(app::App& app, const std::string& kind) {
  uint64_t g = snip_flags().generation.load();
  app::App* a = &app;
  app.clock().after(kFollowDelayMs, [a, kind, g] {
    a->host().post([a, kind, g] { delayed_follow_start(*a, kind, g); });
  });
}

void delayed_follow_start(app::App& app, const std::string& kind, uint64_t generation) {
  if (!perch::session_armed(app) || snip_flags().snipping.load() ||
      snip_flags().generation.load() != generation)
    return;
  if (kind == "resume") settings::mouse_hook_shared().cut_gate_open = true;
  follow_start(app, kind);
}

void rescue_cut_gate(app::App& app) {
  bool pen_empty = !app.state<pen::PenState>().lock()->held.has_value();
  SnipFlags& f = snip_flags();
  bool stranded = perch::session_armed(app) && pen_empty && !f.overlay_shown.load() &&
                  !f.snipping.load() && !settings::mouse_hook_shared().cut_gate_open.load();
  FollowFlags& ff = follow_flags();
  if (!stranded) {
    ff.cut_gate_misses = 0;
    return;
  }
  if (ff.cut_gate_misses.fetch_add(1) == 0) return;  // the first tick only counts
  ff.cut_gate_misses = 0;
  out_line("Tarvo: the cut gate stranded closed — rescuing the bird");
  follow_start(app, "resume");
}

void follow_ready(app::App& app) {
  if (perch::session_armed(app)) settings::mouse_hook_shared().cut_gate_open = true;
}

void follow_hop(app::App& app) {
  if (perch::session_armed(app) && !snip_flags().snipping.load()) follow_start(app, "resume");
}

void hide_follow_layer(app::App& app, bool for_capture) {
  FlightRun& r = flight_run();
  r.drawn.reset();
  // A cut or the pen takes the screen from the bird until the next start.
  if (r.flight && r.flight->active() && !r.flight->suppressed()) {
    r.flight->cut(double(app.clock().steady_ms()));
    disarm_flight(r);
  }
  platform::FollowLayer* layer = app.platform().follow_layer;
  if (layer == nullptr) return;
  // A bird left on screen would hang over the desktop, or over the cut: say so.
  Status s = for_capture ? layer->hide_for_capture(kFollowGoneMs) : layer->hide();
  if (!s) err_line("Tarvo: the follow bird could not be hidden: {}", s.error());
}

}  // namespace tarvo::capture
