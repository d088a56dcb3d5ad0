#include "perch/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "app/assets.h"
#include "capture/overlay_control.h"
#include "capture/snip_flags.h"
#include "perch/notes.h"
#include "perch/session.h"
#include "perch/session_state.h"
#include "settings/settings.h"
#include "util/log.h"

namespace tarvo::perch {
namespace {

using platform::Monitor;
using platform::Point;

constexpr const char* kPerchWindow = "perch";

int64_t round_px(double v) { return int64_t(std::llround(v)); }

bool holds(const Monitor& m, Point p) {
  int64_t x0 = m.position.x, y0 = m.position.y;
  return p.x >= x0 && p.x < x0 + int64_t(m.size.width) && p.y >= y0 &&
         p.y < y0 + int64_t(m.size.height);
}

// The monitor holding the point, else the one with the smallest gap to it.
std::optional<Monitor> nearest_monitor(const std::vector<Monitor>& list, Point p) {
  std::optional<Monitor> best;
  int64_t best_gap = std::numeric_limits<int64_t>::max();
  for (const Monitor& m : list) {
    if (holds(m, p)) return m;
    int64_t x0 = m.position.x, y0 = m.position.y;
    int64_t x1 = x0 + int64_t(m.size.width) - 1, y1 = y0 + int64_t(m.size.height) - 1;
    int64_t dx = p.x < x0 ? x0 - p.x : p.x > x1 ? p.x - x1 : 0;
    int64_t dy = p.y < y0 ? y0 - p.y : p.y > y1 ? p.y - y1 : 0;
    int64_t gap = dx * dx + dy * dy;
    if (gap < best_gap) {
      best = m;
      best_gap = gap;
    }
  }
  return best;
}

// The monitor under the cursor, else the primary one.
std::optional<Monitor> perch_monitor(app::App& app, const std::vector<Monitor>& list) {
  platform::Pointer* pointer = app.platform().pointer;
  if (pointer != nullptr) {
    if (auto pos = pointer->cursor_pos())
      for (const Monitor& m : list)
        if (holds(m, *pos)) return m;
  }
  for (const Monitor& m : list)
    if (m.primary) return m;
  return std::nullopt;
}

struct Placement {
  int64_t x, y, width, height;
};

int64_t place_x(const Monitor& m, bool left, int64_t width) {
  return left ? m.position.x : int64_t(m.position.x) + int64_t(m.size.width) - width;
}

int64_t place_y(const Monitor& m, bool top, int64_t zone, int64_t height) {
  int64_t my = m.position.y, mh = m.size.height;
  return top ? my + mh / 3 - zone / 2 : my + (2 * mh) / 3 + zone / 2 - height;
}

Placement compute(const Monitor& m, const std::vector<Monitor>& list, bool open, bool note_out,
                  int32_t fit_height, bool left, bool top) {
  double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  int64_t zone = round_px(kBirdZone * s), margin = round_px(48 * s);
  int64_t my = m.position.y, mh = m.size.height;
  // Only the top and bottom of the work area count.
  Point centre{int32_t(m.position.x + int64_t(m.size.width) / 2), int32_t(my + mh / 2)};
  int64_t work_top = my, work_bottom = my + mh;
  if (auto wm = nearest_monitor(list, centre); wm && wm->work_area.height > 0) {
    work_top = wm->work_area.y;
    work_bottom = int64_t(wm->work_area.y) + wm->work_area.height;
  }
  Placement p{};
  if (open) {
    p.width = round_px(kPerchOpenWidth * s);
    int64_t fit = std::max<int64_t>(std::max<int32_t>(fit_height, 0), kPerchOpenMinHeight);
    int64_t room = top ? work_bottom - (my + mh / 3 - zone / 2) - margin
                       : (my + (2 * mh) / 3 + zone / 2) - work_top - margin;
    p.height = std::min({round_px(double(fit) * s), round_px(2.0 * double(mh) / 3.0), room});
  } else {
    p.width = round_px((note_out ? kPerchNoteWidth : kPerchClosedWidth) * s);
    p.height = round_px(kPerchHeight * s);
  }
  p.x = place_x(m, left, p.width);
  p.y = place_y(m, top, zone, p.height);
  return p;
}

bool near(int64_t a, int64_t b) { return std::llabs(a - b) <= 2; }

Point to_point(int64_t x, int64_t y) { return Point{int32_t(x), int32_t(y)}; }

// Moves and sizes the window, leaving one already within 2 pixels alone.
void apply(platform::Window& w, const Monitor& m, Placement p, bool left, bool top, double s) {
  auto pos = w.outer_position();
  auto size = w.outer_size();
  if (pos && size && near(p.x, pos->x) && near(p.y, pos->y) && near(p.width, size->width) &&
      near(p.height, size->height))
    return;
  double scale = s;
  if (auto ws = w.scale_factor(); ws && *ws > 0) scale = *ws;
  int64_t width = std::max<int64_t>(p.width, 1), height = std::max<int64_t>(p.height, 1);
  (void)w.set_size(platform::LogicalSize{double(width) / scale, double(height) / scale});
  (void)w.set_position(to_point(p.x, p.y));
  // The toolkit may round the size: the right and bottom edges follow the
  // size the window really has.
  pos = w.outer_position();
  size = w.outer_size();
  if (!pos || !size) return;
  int64_t zone = round_px(kBirdZone * (m.scale_factor > 0 ? m.scale_factor : 1.0));
  int64_t x = place_x(m, left, size->width), y = place_y(m, top, zone, size->height);
  if (std::llabs(x - pos->x) >= 2 || std::llabs(y - pos->y) >= 2)
    (void)w.set_position(to_point(x, y));
}

const char* js_bool(bool b) { return b ? "true" : "false"; }

// Where the perch docks: the monitors, the one it sits on and its side and
// third from the settings.
struct Dock {
  std::vector<Monitor> monitors;
  Monitor monitor;
  bool left = false, top = false;
};

std::optional<Dock> dock(app::App& app) {
  platform::Pointer* pointer = app.platform().pointer;
  if (pointer == nullptr) return std::nullopt;
  auto list = pointer->monitors();
  Dock d;
  if (list) d.monitors = *list;
  std::optional<Monitor> m = perch_monitor(app, d.monitors);
  if (!m) return std::nullopt;
  d.monitor = *m;
  auto g = app.state<settings::SettingsState>().lock();
  d.left = g->settings.perch_side == "left";
  d.top = g->settings.perch_vertical == "top";
  return d;
}

void sync_on_main(app::App& app) {
  platform::Window* w = app.host().window(kPerchWindow);
  if (w == nullptr) return;
  bool armed = session_armed(app);
  if (capture::snip_flags().overlay_shown.load()) {
    (void)w->set_position(capture::kParkPosition);
    return;
  }
  std::optional<Dock> d = dock(app);
  if (!d) return;
  const std::vector<Monitor>& monitors = d->monitors;
  const Monitor* m = &d->monitor;
  bool left = d->left, top = d->top;

  PerchFlags& f = perch_flags();
  bool open = f.drawer_open.load();
  // The page hears the new state before the window changes: a window resized
  // first shows the old layout squeezed into the new size for a frame.
  (void)w->eval(fmt::format("window.__perchLayout && window.__perchLayout({}, {})", js_bool(left),
                            js_bool(top)));
  (void)w->eval("window.__perchWake && window.__perchWake()");
  (void)w->eval(fmt::format("window.__perchSession && window.__perchSession({})", js_bool(armed)));
  (void)w->eval(fmt::format("window.__perchDrawer && window.__perchDrawer({})", js_bool(open)));

  Placement p = compute(*m, monitors, open, f.note_out.load() || f.asking.load(),
                        f.fit_height.load(), left, top);
  apply(*w, *m, p, left, top, m->scale_factor > 0 ? m->scale_factor : 1.0);

  capture::keep_overlay_topmost(app);
  (void)w->raise();
}

// The page's resting bird: a 60-pixel box 14 in from the outer edge and 4
// from the zone's outer edge.
constexpr int kRestingBird = 60;
constexpr int kRestingSideInset = 14;
constexpr int kRestingEdgeInset = 4;
constexpr const char* kRestingBirdImage = "/mascot/session-mark-paper.png";

}  // namespace

void show_perch_stand_in(app::App& app) {
  std::optional<Dock> d = dock(app);
  if (!d) return;
  const Monitor* m = &d->monitor;
  bool left = d->left, top = d->top;
  Placement p = compute(*m, d->monitors, false, false, 0, left, top);
  double s = m->scale_factor > 0 ? m->scale_factor : 1.0;
  int64_t bird = round_px(kRestingBird * s), side = round_px(kRestingSideInset * s);
  int64_t edge = round_px(kRestingEdgeInset * s), zone = round_px(kBirdZone * s);
  int64_t x = left ? p.x + side : p.x + p.width - side - bird;
  int64_t y = top ? p.y + edge : p.y + p.height - zone + (zone - edge - bird);
  auto img = app::embedded_image(kRestingBirdImage);
  if (!img) {
    err_line("Tarvo: no stand-in for the perch: {}", img.error());
    return;
  }
  platform::Rect area{int32_t(p.x), int32_t(p.y), uint32_t(p.width), uint32_t(p.height)};
  platform::Rect box{int32_t(x), int32_t(y), uint32_t(bird), uint32_t(bird)};
  if (Status st = app.host().show_stand_in(kPerchWindow, *img, area, box); !st)
    err_line("Tarvo: no stand-in for the perch: {}", st.error());
}

PerchFlags& perch_flags() {
  static PerchFlags f;
  return f;
}

void reset_perch_flags() {
  PerchFlags& f = perch_flags();
  f.drawer_open = false;
  f.fit_height = 0;
  f.note_out = false;
  f.note_gen = 0;
  f.asking = false;
  f.page_listens = false;
  forget_held_notes();
}

void sync_perch(app::App& app) {
  // The main thread may be held by a delivery: never wait for it.
  if (!app.host().on_main_thread()) return resync_perch(app);
  sync_on_main(app);
}

void resync_perch(app::App& app) {
  app::App* a = &app;
  app.host().post([a] { sync_on_main(*a); });
}

void watch_cursor_monitor_once(app::App& app, MonitorWatch& watch) {
  if (capture::snip_flags().overlay_shown.load()) return;
  platform::Pointer* pointer = app.platform().pointer;
  if (pointer == nullptr) return;
  auto list = pointer->monitors();
  if (!list) return;
  // A resolution change, a monitor moved, added or taken away, a panel that
  // changed the work area: the perch's edge is elsewhere, session or not.
  bool screen_changed = watch.layout && *watch.layout != *list;
  watch.layout = *list;
  if (!screen_changed && app.state<SessionState>().lock()->last_activity_ms.has_value()) return;
  auto pos = pointer->cursor_pos();
  std::optional<Monitor> m;
  if (pos) m = nearest_monitor(*list, *pos);
  if (!m) {
    if (screen_changed) resync_perch(app);
    return;
  }
  platform::Rect r{m->position.x, m->position.y, m->size.width, m->size.height};
  if (!screen_changed && watch.last && *watch.last == r) return;
  watch.last = r;
  resync_perch(app);
}

void follow_cursor_monitor(app::App& app) {
  // A ticker of its own that runs for the life of the process.
  auto watch = std::make_shared<MonitorWatch>();
  app::App* a = &app;
  app.clock().every(600, [a, watch] {
    watch_cursor_monitor_once(*a, *watch);
    return true;
  });
}

void perch_drawer(app::App& app, bool open) {
  touch_session(app);
  PerchFlags& f = perch_flags();
  f.drawer_open = open;
  f.note_out = false;  // opening or closing takes a note band in
  sync_perch(app);
  // The page asks for its layout as soon as it listens: what was said
  // before that goes to it now.
  perch_page_listens(app);
}

void perch_fit(app::App& app, int32_t height) {
  int32_t h = std::max<int32_t>(height, 0);
  int32_t old = perch_flags().fit_height.exchange(h);
  // A new height on a closed drawer takes effect at the next opening.
  if (old != h && perch_flags().drawer_open.load()) sync_perch(app);
}

}  // namespace tarvo::perch
