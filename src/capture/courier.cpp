#include "capture/courier.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "capture/freeze_state.h"
#include "capture/overlay_control.h"
#include "capture/snip_flags.h"
#include "util/log.h"
#include "util/script_literal.h"

namespace tarvo::capture {
bool place_over_frame(app::App& app, platform::Window& overlay) {
  std::optional<platform::Point> at;
  {
    auto g = app.state<FreezeState>().lock();
    if (g->frame) at = platform::Point{g->frame->origin_x, g->frame->origin_y};
  }
  if (!at) return false;
  (void)overlay.set_position(*at);
  return true;
}

namespace {

struct LastCoopFlight {
  std::mutex m;
  std::optional<uint64_t> at_ms;  // steady clock
};

LastCoopFlight& last_coop_flight() {
  static LastCoopFlight l;
  return l;
}

double readable_scale(platform::Window& w) {
  auto s = w.scale_factor();
  return s && std::isfinite(*s) && *s > 0 ? *s : 1.0;
}

EndPoint relative(platform::Window& overlay, double tx, double ty) {
  auto o = overlay.outer_position();
  if (!o) return {};
  double s = readable_scale(overlay);
  return {(tx - o->x) / s, (ty - o->y) / s};
}

EndPoint coop_end_point(app::App& app, platform::Window& overlay) {
  auto o = overlay.outer_position();
  if (!o) return {};
  double s = readable_scale(overlay);
  if (platform::Window* coop = app.host().window(kCoop)) {
    auto visible = coop->is_visible();
    auto minimized = coop->is_minimized();
    bool shown = visible && *visible && !(minimized && *minimized);
    auto c = coop->outer_position();
    auto size = coop->outer_size();
    if (shown && c && size)
      return {(c->x + size->width * 0.5 - o->x) / s, (c->y + 48.0 - o->y) / s};
  }
  // The tray corner of the primary monitor.
  auto m = overlay.primary_monitor();
  if (!m || !m->has_value()) return {};
  const platform::Monitor& p = **m;
  double q = p.scale_factor > 0 ? p.scale_factor : 1.0;
  return {(p.position.x + (p.size.width / q - 90) * q - o->x) / s,
          (p.position.y + (p.size.height / q - 27) * q - o->y) / s};
}

std::optional<std::pair<double, double>> centre(const platform::Rect& r) {
  if (r.width == 0 || r.height == 0) return std::nullopt;
  return std::pair{r.x + r.width * 0.5, r.y + r.height * 0.5};
}

EndPoint landing_end_point(app::App& app, platform::Window& overlay,
                           std::optional<platform::WindowId> landed) {
  std::optional<std::pair<double, double>> target;
  if (platform::FocusService* focus = app.platform().focus) {
    auto el = focus->focused_element(kFocusQueryMs);
    if (el && el->rect) target = centre(*el->rect);
  }
  if (!target && landed && *landed != 0) {
    if (platform::WindowQueries* q = app.platform().windows) {
      auto r = q->window_frame_rect(*landed);
      if (r) target = centre(*r);
    }
  }
  if (!target) return {};
  return relative(overlay, target->first, target->second);
}

// The hand-off parked the overlay: back over the snip's monitor for the
// flight, clear of the snip's picture.
void place_for_flight(app::App& app, platform::Window& overlay) {
  if (place_over_frame(app, overlay)) snip_flags().courier_out = true;
}

// The engine keeps what a transparent page stopped painting (see
// Window::renew_picture), so a bird that flew on would leave a trail and a
// gone note would stay: while the courier or its note shows, the overlay's
// picture is renewed every few frames, until the park or the next snip.
void renew_while_shown(app::App& app, uint64_t for_ms) {
  uint64_t run = snip_flags().flight.fetch_add(1) + 1;
  uint64_t start = app.clock().steady_ms();
  app::App* a = &app;
  auto current = [run] { return snip_flags().flight.load() == run && !snip_flags().snipping.load(); };
  app.clock().every(kRenewTickMs, [a, run, start, for_ms, current] {
    if (!current() || a->clock().steady_ms() - start > for_ms) return false;
    a->host().post([a, current] {
      if (!current()) return;
      if (platform::Window* w = a->host().window(kOverlay)) (void)w->renew_picture();
    });
    return true;
  });
}

}  // namespace

void renew_after_clear(app::App& app) {
  // A renewal already waiting for its paint may be filled from the page as it
  // was before the hide, so the window is asked until it begins a new one.
  auto pending = std::make_shared<std::atomic<bool>>(true);
  app::App* a = &app;
  auto attempt = [a, pending] {
    a->host().post([a, pending] {
      // A snip on screen clears the overlay itself; its view keeps its size.
      if (!pending->load() || snip_flags().snipping.load()) {
        *pending = false;
        return;
      }
      platform::Window* w = a->host().window(kOverlay);
      if (w == nullptr || w->renew_picture()) *pending = false;
    });
  };
  attempt();
  uint64_t start = app.clock().steady_ms();
  app.clock().every(kRenewTickMs, [a, pending, start, attempt] {
    if (!pending->load()) return false;
    if (a->clock().steady_ms() - start > kClearRenewMs) {
      err_line("Tarvo: the overlay's picture could not be renewed after the courier went");
      return false;
    }
    attempt();
    return true;
  });
}

std::string script_number(double v) {
  if (!std::isfinite(v)) return "-1";
  return fmt::format("{}", v);
}

EndPoint flight_end_point(app::App& app, const std::string& flight,
                          std::optional<platform::WindowId> landed) {
  platform::Window* overlay = app.host().window(kOverlay);
  if (overlay == nullptr) return {};
  if (flight == "coop") return coop_end_point(app, *overlay);
  return landing_end_point(app, *overlay, landed);
}

void fly_courier(app::App& app, const std::string& flight,
                 std::optional<platform::WindowId> landed) {
  out_line("Tarvo fly_courier({})", flight);
  if (platform::Window* overlay = app.host().window(kOverlay)) place_for_flight(app, *overlay);
  keep_overlay_topmost(app);
  if (platform::Window* overlay = app.host().window(kOverlay)) {
    EndPoint end = flight_end_point(app, flight, landed);
    (void)overlay->eval(fmt::format("window.__tarvoFlight && window.__tarvoFlight({}, {}, {})",
                                    script_literal(flight), script_number(end.x),
                                    script_number(end.y)));
  }
  renew_while_shown(app, kCourierMotionMs);
  uint64_t g = snip_flags().generation.load();
  out_line("Tarvo park scheduled in 750ms (tok={})", g);
  park_after_flight_timer(app, g);
}

void show_note_and_hold(app::App& app, const std::string& note) {
  if (platform::Window* overlay = app.host().window(kOverlay))
    (void)overlay->eval(
        fmt::format("window.__tarvoNote && window.__tarvoNote({})", script_literal(note)));
  // The park fly_courier has just scheduled finds the generation moved.
  uint64_t g = snip_flags().generation.fetch_add(1) + 1;
  // The note stands still: the page's word when it hides it renews the
  // picture (renew_after_clear), not a timer that may end before the hide.
  note_hold_timer(app, g);
}

void fly_and_note(app::App& app, const std::string& flight,
                  std::optional<platform::WindowId> landed, std::optional<std::string> note) {
  if (flight != "coop") {
    fly_courier(app, flight, landed);
    return;
  }
  bool burst = false;
  {
    LastCoopFlight& l = last_coop_flight();
    std::lock_guard<std::mutex> g(l.m);
    uint64_t now = app.clock().steady_ms();
    burst = l.at_ms && now - *l.at_ms < kCoopBurstMs;
    l.at_ms = now;  // also when this flight is skipped
  }
  if (burst && !note) {
    park_overlay(app, "coop-burst-skip");
    return;
  }
  fly_courier(app, "coop", std::nullopt);
  if (note) show_note_and_hold(app, *note);
}

void reset_last_coop_flight() {
  LastCoopFlight& l = last_coop_flight();
  std::lock_guard<std::mutex> g(l.m);
  l.at_ms.reset();
}

}  // namespace tarvo::capture
