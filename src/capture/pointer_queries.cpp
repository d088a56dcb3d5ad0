/*
 * Turns pointer and drag readings into JSON. cursor_pos reads the cursor and the overlay's
 * position, has pointer_for_bird make them relative to the overlay and divide by its scale, and
 * packs the result through cursor_answer; mb4_poll separately passes on the mouse hook's drag.
 */
#include "capture/pointer_queries.h"

#include <cmath>

#include "capture/overlay_control.h"
#include "capture/screen.h"
#include "settings/mouse_hook.h"

namespace tarvo::capture {
namespace {

app::Json cursor_answer(double x, double y, bool on_monitor, bool own, double ox, double oy,
                        double ow, double oh, bool ibeam) {
  return app::Json{{"x", x},     {"y", y},   {"on_monitor", on_monitor},
                   {"own", own}, {"ox", ox}, {"oy", oy},
                   {"ow", ow},   {"oh", oh}, {"ibeam", ibeam}};
}

}  // namespace

app::Json mb4_poll() {
  settings::Mb4Poll p = settings::mb4_poll();
  return app::Json{{"active", p.active}, {"x1", p.x1}, {"y1", p.y1},
                   {"x2", p.x2},         {"y2", p.y2}, {"diverting", p.diverting}};
}

FlightPointer pointer_for_bird(app::App& app, platform::Point cur, platform::Point origin,
                               double s) {
  FlightPointer p;
  // Screen pixels become overlay units: cursor 2500, origin 1920 and scale 2 give 290. The scale
  // must not be zero; window_scale sees to that for cursor_pos.
  p.x = (cur.x - origin.x) / s;
  p.y = (cur.y - origin.y) / s;
  if (platform::WindowQueries* q = app.platform().windows) {
    if (auto w = q->toplevel_at(cur)) {
      auto pid = q->window_pid(*w);
      auto r = q->window_frame_rect(*w);
      // Another program's window, or one whose frame cannot be read, leaves own and its box at
      // their defaults.
      if (pid && *pid == q->own_pid() && r) {
        p.own = true;
        p.ox = (r->x - origin.x) / s;
        p.oy = (r->y - origin.y) / s;
        p.ow = r->width / s;
        p.oh = r->height / s;
      }
    }
  }
  // The theme's text cursor goes by either name.
  if (platform::Pointer* pointer = app.platform().pointer) {
    auto name = pointer->current_cursor_name();
    p.ibeam = name && (*name == "xterm" || *name == "text");
  }
  return p;
}

app::Json cursor_pos(app::App& app) {
  const app::Json fallback = cursor_answer(-1, -1, false, false, 0, 0, 0, 0, false);
  platform::Window* overlay = app.host().window(kOverlay);
  platform::Pointer* pointer = app.platform().pointer;
  if (overlay == nullptr || pointer == nullptr) return fallback;
  auto cur = pointer->cursor_pos();
  auto pos = overlay->outer_position();
  if (!cur || !pos) return fallback;

  auto m = overlay->current_monitor();
  // This is the overlay's monitor, not the cursor's. If it cannot be found the flag is false, but
  // the coordinates are still answered.
  bool on = m && *m && on_monitor(**m, *cur);
  FlightPointer p = pointer_for_bird(app, *cur, *pos, window_scale(*overlay));
  return cursor_answer(p.x, p.y, on, p.own, p.ox, p.oy, p.ow, p.oh, p.ibeam);
}

}  // namespace tarvo::capture
