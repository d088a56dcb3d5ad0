#include "capture/courier.h"

#include <fmt/format.h>

#include <algorithm>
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
namespace {

// Where the frozen frame's monitor begins; none while no frame is held.
std::optional<platform::Point> frame_origin(app::App& app) {
  auto g = app.state<FreezeState>().lock();
  if (!g->frame) return std::nullopt;
  return platform::Point{g->frame->origin_x, g->frame->origin_y};
}

}  // namespace

bool place_over_frame(app::App& app, platform::Window& overlay) {
  std::optional<platform::Point> at = frame_origin(app);
  if (!at) return false;
  overlay_page_drawn();
  (void)overlay.set_position(*at);
  return true;
}

namespace {

struct LastCoopFlight {
  std::mutex m;
  std::optional<uint64_t> at_ms;  // steady clock
};

struct LastRelease {
  std::mutex m;
  std::optional<platform::Point> at;
};

LastRelease& last_release() {
  static LastRelease l;
  return l;
}

LastCoopFlight& last_coop_flight() {
  static LastCoopFlight l;
  return l;
}

// The overlay's top-left corner, where the page's pixels count from, and its
// scale; no corner when it cannot be read.
struct PageOrigin {
  std::optional<platform::Point> at;
  double scale = 1.0;
};

EndPoint relative(const PageOrigin& o, double tx, double ty) {
  if (!o.at) return {};
  return {(tx - o.at->x) / o.scale, (ty - o.at->y) / o.scale};
}

EndPoint coop_end_point(app::App& app, platform::Window& overlay, const PageOrigin& o) {
  if (!o.at) return {};
  if (platform::Window* coop = app.host().window(kCoop)) {
    auto visible = coop->is_visible();
    auto minimized = coop->is_minimized();
    bool shown = visible && *visible && !(minimized && *minimized);
    auto c = coop->outer_position();
    auto size = coop->outer_size();
    if (shown && c && size) return relative(o, c->x + size->width * 0.5, c->y + 48.0);
  }
  // The tray corner of the primary monitor.
  auto m = overlay.primary_monitor();
  if (!m || !m->has_value()) return {};
  const platform::Monitor& p = **m;
  double q = p.scale_factor > 0 ? p.scale_factor : 1.0;
  return relative(o, p.position.x + (p.size.width / q - 90) * q,
                  p.position.y + (p.size.height / q - 27) * q);
}

std::optional<std::pair<double, double>> centre(const platform::Rect& r) {
  if (r.width == 0 || r.height == 0) return std::nullopt;
  return std::pair{r.x + r.width * 0.5, r.y + r.height * 0.5};
}

EndPoint landing_end_point(app::App& app, const PageOrigin& o,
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
  return relative(o, target->first, target->second);
}

EndPoint end_point_from(app::App& app, platform::Window& overlay, const std::string& flight,
                        std::optional<platform::WindowId> landed, const PageOrigin& o) {
  if (flight == "coop") return coop_end_point(app, overlay, o);
  return landing_end_point(app, o, landed);
}

PageOrigin page_origin(platform::Window& overlay) {
  PageOrigin o{std::nullopt, window_scale(overlay)};
  if (auto at = overlay.outer_position()) o.at = *at;
  return o;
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
  auto current = [run] {
    return snip_flags().flight.load() == run && !snip_flags().snipping.load();
  };
  app.clock().every(kRenewTickMs, [a, run, start, for_ms, current] {
    if (!current() || a->clock().steady_ms() - start > for_ms) return false;
    a->host().post([a, current] {
      if (!current()) return;
      if (platform::Window* w = a->host().window(kOverlay)) (void)w->renew_picture();
    });
    return true;
  });
}

// The platform draws the flight where it can: a bird moved by the page
// leaves its earlier places on screen and shows late on a loaded machine.
platform::FlightLayer* native_flights(app::App& app) {
  platform::FlightLayer* layer = app.platform().flight_layer;
  return layer != nullptr && layer->available() ? layer : nullptr;
}

// Where the page's pixels count from for a flight: the overlay's place over
// the snip's monitor, whether or not it is there now.
PageOrigin flight_origin(app::App& app, platform::Window& overlay) {
  PageOrigin o = page_origin(overlay);
  if (auto at = frame_origin(app)) o.at = at;
  return o;
}

// The page a flight or note is laid out in, as the overlay would have it over
// the snip's monitor, with the release point in its pixels.
struct FlightPage {
  platform::Point at;
  double scale = 1.0;
  platform::Size size;  // device pixels
  double w = 0, h = 0;  // page pixels
  double rx = 0, ry = 0;
  platform::ScreenPoint screen(double x, double y) const {
    return {at.x + x * scale, at.y + y * scale};
  }
};

std::optional<FlightPage> flight_page(platform::Window& overlay, const PageOrigin& o) {
  auto size = overlay.outer_size();
  if (!o.at || !size) return std::nullopt;
  double s = o.scale;
  // Released nowhere yet: the page's own default, its top-left corner.
  platform::Point r = release_point().value_or(*o.at);
  return FlightPage{
      *o.at, s, *size, size->width / s, size->height / s, (r.x - o.at->x) / s, (r.y - o.at->y) / s};
}

bool fly_natively(platform::FlightLayer& layer, const FlightPage& page, const std::string& flight,
                  const EndPoint& end) {
  FlightPath p = flight_path(flight, end, page.rx, page.ry, page.w, page.h);
  platform::FlightPlan plan{
      page.screen(p.sx, p.sy),
      page.screen((p.sx + p.ex) / 2, p.mid_y),
      page.screen(p.ex, p.ey),
      p.ms,
      p.easing,
      flight == "unsure" ? platform::ArrivalBeat::Unsure : platform::ArrivalBeat::Letter,
      page.scale};
  if (Status st = layer.fly(plan); !st) {
    err_line("Tarvo: the courier flies on the page instead: {}", st.error());
    return false;
  }
  return true;
}

// The note in the platform's own pill, placed as the page places it; false
// when the page is to show it.
bool note_natively(app::App& app, platform::Window& overlay, const std::string& note) {
  platform::FlightLayer* layer = native_flights(app);
  if (layer == nullptr) return false;
  std::optional<FlightPage> page = flight_page(overlay, flight_origin(app, overlay));
  if (!page) return false;
  // Beside the release point, kept clear of the window's edges.
  double ax = std::min(std::max(page->rx + 14, 24.0), page->w - 24);
  double ay = std::min(std::max(page->ry - 46, 30.0), page->h - 30);
  platform::NotePlan plan{note,
                          page->screen(ax, ay),
                          {page->at.x, page->at.y, page->size.width, page->size.height},
                          page->scale,
                          kNoteShowMs};
  if (Status st = layer->show_note(plan); !st) {
    err_line("Tarvo: the note shows on the page instead: {}", st.error());
    return false;
  }
  return true;
}

}  // namespace

void set_release_point(platform::Point p) {
  LastRelease& l = last_release();
  std::lock_guard<std::mutex> g(l.m);
  l.at = p;
}

std::optional<platform::Point> release_point() {
  LastRelease& l = last_release();
  std::lock_guard<std::mutex> g(l.m);
  return l.at;
}

FlightPath flight_path(const std::string& flight, EndPoint end, double rx, double ry, double w,
                       double h) {
  auto clamp = [](double v, double lo, double hi) { return std::min(std::max(v, lo), hi); };
  double ex0 = std::isfinite(end.x) ? end.x : -1, ey0 = std::isfinite(end.y) ? end.y : -1;
  if (flight == "coop" || (ex0 >= 0 && ey0 >= 0)) {
    double sy = ry - 40, ey = clamp(ey0, 0, h);
    // The flight bows upwards.
    return {rx + 18,
            sy,
            clamp(ex0, 0, w),
            ey,
            std::min(sy, ey) - 60,
            flight == "coop" ? 650u : 600u,
            platform::Easing::EaseInOut};
  }
  // No destination: a dive onto the release point from the side with room.
  double lead = rx > w / 2 ? -120 : 120;
  double sy = std::max(8.0, ry - 180);
  return {clamp(rx + lead, 8, w - 8), sy, rx, ry, sy + (ry - sy) * 0.35, 520u,
          platform::Easing::EaseIn};
}

void end_courier_flight(app::App& app, bool for_capture) {
  platform::FlightLayer* layer = app.platform().flight_layer;
  if (layer == nullptr) return;
  if (Status s = for_capture ? layer->stop_for_capture(kCourierGoneMs) : layer->stop(); !s)
    err_line("Tarvo: the courier could not be stopped: {}", s.error());
}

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
  return end_point_from(app, *overlay, flight, landed, page_origin(*overlay));
}

void fly_courier(app::App& app, const std::string& flight,
                 std::optional<platform::WindowId> landed) {
  out_line("Tarvo fly_courier({})", flight);
  platform::Window* overlay = app.host().window(kOverlay);
  platform::FlightLayer* layer = native_flights(app);
  // The platform's bird needs no overlay on screen: it comes back for a note
  // only, and the compositor has a whole window less to draw meanwhile.
  if (overlay != nullptr && layer == nullptr) place_for_flight(app, *overlay);
  keep_overlay_topmost(app);
  if (overlay != nullptr) {
    PageOrigin o = flight_origin(app, *overlay);
    EndPoint end = end_point_from(app, *overlay, flight, landed, o);
    std::optional<FlightPage> page;
    if (layer != nullptr) page = flight_page(*overlay, o);
    if (!page || !fly_natively(*layer, *page, flight, end)) {
      if (layer != nullptr) place_for_flight(app, *overlay);
      (void)overlay->eval(fmt::format("window.__tarvoFlight && window.__tarvoFlight({}, {}, {})",
                                      script_literal(flight), script_number(end.x),
                                      script_number(end.y)));
      renew_while_shown(app, kCourierMotionMs);
    }
  }
  uint64_t g = snip_flags().generation.load();
  out_line("Tarvo park scheduled in 750ms (tok={})", g);
  park_after_flight_timer(app, g);
}

void show_note_and_hold(app::App& app, const std::string& note) {
  platform::Window* overlay = app.host().window(kOverlay);
  if (overlay != nullptr && !note_natively(app, *overlay, note)) {
    // The page shows the note: the overlay comes back over the snip's monitor
    // if the flight did not bring it.
    place_for_flight(app, *overlay);
    (void)overlay->eval(
        fmt::format("window.__tarvoNote && window.__tarvoNote({})", script_literal(note)));
  }
  // The park fly_courier has just scheduled finds the generation moved.
  uint64_t g = snip_flags().generation.fetch_add(1) + 1;
  // The note stands still: the page's word when it hides it renews the
  // picture (renew_after_clear), not a timer that may end before the hide.
  note_hold_timer(app, g);
}

void fly_and_note(app::App& app, const std::string& flight,
                  std::optional<platform::WindowId> landed, std::optional<std::string> note) {
  if (flight == "clipboard") {
    // Kept nowhere but the clipboard: the note alone, never a flight home.
    if (note) show_note_and_hold(app, *note);
    return;
  }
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
  {
    LastCoopFlight& l = last_coop_flight();
    std::lock_guard<std::mutex> g(l.m);
    l.at_ms.reset();
  }
  LastRelease& r = last_release();
  std::lock_guard<std::mutex> g(r.m);
  r.at.reset();
}

}  // namespace tarvo::capture
