/*
 * Turns a pointer position or a monitor into captured pixels tagged with their screen origin. The
 * monitor under the cursor is looked up first and the primary one stands in for it; the chosen
 * rectangle then goes to the frozen layer or to the plain screen capture. The whole-desktop
 * capture runs that step per monitor and pastes the shots into one canvas. Nothing is kept between
 * calls here; the warm-up changes only the platform layers and the overlay.
 */
#include "capture/screen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "app/assets.h"
#include "capture/overlay_control.h"
#include "util/log.h"

namespace tarvo::capture {

using platform::Monitor;

namespace {

platform::Pointer& pointer(app::App& app) {
  return platform::need(app.platform().pointer, "pointer");
}

}  // namespace

bool on_monitor(const Monitor& m, platform::Point p) {
  // In 64 bits, position plus size cannot overflow near the 32-bit limit. The far edge is
  // excluded: a monitor at x -1920, 1920 wide, holds -1920 to -1, and 0 belongs to its neighbour.
  int64_t x0 = m.position.x, y0 = m.position.y;
  return p.x >= x0 && p.x < x0 + m.size.width && p.y >= y0 && p.y < y0 + m.size.height;
}

std::optional<Monitor> monitor_at(const std::vector<Monitor>& list, platform::Point p) {
  // Where monitors overlap, the first in the list wins.
  for (const Monitor& m : list)
    if (on_monitor(m, p)) return m;
  return std::nullopt;
}

std::optional<Monitor> monitor_under_cursor(app::App& app) {
  auto pos = pointer(app).cursor_pos();
  // A failed query and a point on no monitor both end as nullopt, so the callers here fall back to
  // the primary monitor instead of failing.
  if (!pos) return std::nullopt;
  auto list = pointer(app).monitors();
  if (!list) return std::nullopt;
  return monitor_at(*list, *pos);
}

std::optional<Monitor> primary_monitor(app::App& app) {
  auto list = pointer(app).monitors();
  if (!list) return std::nullopt;
  for (const Monitor& m : *list)
    if (m.primary) return m;
  return std::nullopt;
}

Result<Monitor> resolve_capture_monitor(app::App& app, std::optional<Monitor> m) {
  if (m) return *m;
  if (auto p = primary_monitor(app)) return *p;
  return err("no primary monitor found");
}

Result<MonitorCapture> capture_monitor(app::App& app, const Monitor& m, bool freeze) {
  platform::Rect r{m.position.x, m.position.y, m.size.width, m.size.height};
  // Null when no freeze was asked for or the platform has no such layer; both take the plain
  // capture. A failed layer capture is returned as the error, not retried the plain way.
  platform::FrozenLayer* layer = freeze ? app.platform().frozen_layer : nullptr;
  auto img = layer != nullptr ? layer->capture_and_freeze(r)
                              : platform::need(app.platform().screen, "screen capture").capture(r);
  if (!img) return err(img.error());
  return MonitorCapture{std::move(*img), m.position.x, m.position.y};
}

Result<MonitorCapture> capture_cursor_monitor(app::App& app, bool freeze) {
  auto m = resolve_capture_monitor(app, monitor_under_cursor(app));
  if (!m) return err(m.error());
  return capture_monitor(app, *m, freeze);
}

void prepare_frozen_layer(app::App& app) {
  platform::FrozenLayer* layer = app.platform().frozen_layer;
  platform::FlightLayer* flights = app.platform().flight_layer;
  platform::FollowLayer* follow = app.platform().follow_layer;
  if (layer != nullptr || flights != nullptr || follow != nullptr) {
    // Without its bird the frozen layer leaves the dimming and the pill to
    // the page, the flight layer the courier, and the follow layer draws no
    // bird.
    auto strip = app::embedded_image("/mascot/flight-strip.png");
    if (!strip) {
      err_line("Tarvo: the native layers have no bird to draw: {}", strip.error());
    } else {
      if (layer != nullptr)
        if (Status s = layer->set_courier_strip(*strip); !s)
          err_line("Tarvo: the frozen layer has no courier to draw: {}", s.error());
      if (flights != nullptr) {
        if (Status s = flights->set_strip(*strip); !s)
          err_line("Tarvo: the courier's flight is left to the page: {}", s.error());
        else
          (void)flights->available();  // opens its connection ahead of the first flight
      }
      if (follow != nullptr)
        if (Status s = follow->set_strip(*strip); !s)
          err_line("Tarvo: the follow layer has no bird to draw: {}", s.error());
    }
  }
  // The Esc count and the choice of monitor below both need the pointer service.
  if (app.platform().pointer == nullptr) return;
  // Esc taps are counted from now on, not from the first snip's press.
  (void)pointer(app).escape_presses();
  auto m = resolve_capture_monitor(app, monitor_under_cursor(app));
  if (!m) return;
  presize_overlay(app, *m);
  if (layer == nullptr) return;
  if (Status s = layer->prepare({m->position.x, m->position.y, m->size.width, m->size.height}); !s)
    err_line("Tarvo: the frozen layer is not ready ahead of the first snip: {}", s.error());
}

Result<MonitorCapture> capture_all_monitors(app::App& app) {
  auto list = pointer(app).monitors();
  if (!list) return err(list.error());
  std::vector<MonitorCapture> shots;
  // Inverted bounds, so the first shot sets all four.
  int64_t min_x = std::numeric_limits<int64_t>::max(), min_y = min_x;
  int64_t max_x = std::numeric_limits<int64_t>::min(), max_y = max_x;
  for (const Monitor& m : *list) {
    auto shot = capture_monitor(app, m);
    // One failed monitor fails the whole picture; no partial canvas is returned.
    if (!shot) return err(shot.error());
    min_x = std::min<int64_t>(min_x, shot->origin_x);
    min_y = std::min<int64_t>(min_y, shot->origin_y);
    max_x = std::max<int64_t>(max_x, int64_t(shot->origin_x) + shot->image.width);
    max_y = std::max<int64_t>(max_y, int64_t(shot->origin_y) + shot->image.height);
    shots.push_back(std::move(*shot));
  }
  // An empty list also leaves here, before its inverted bounds could reach the size arithmetic. A
  // lone monitor is captured afresh.
  if (shots.size() <= 1) return capture_cursor_monitor(app);

  MonitorCapture out;
  out.origin_x = int32_t(min_x);
  out.origin_y = int32_t(min_y);
  // Monitors 1920x1080 at (-1920,0) and 2560x1440 at (0,0) give 0 to 1440 down and -1920 to 2560
  // across, a 4480x1440 canvas.
  out.image.width = uint32_t(std::max<int64_t>(max_x - min_x, 1));
  out.image.height = uint32_t(std::max<int64_t>(max_y - min_y, 1));
  out.image.rgba.assign(size_t(out.image.width) * out.image.height * 4, 0);
  for (const MonitorCapture& s : shots) {
    // Never negative, since the minimum was taken over these same shots. In that example the
    // second shot has dx 1920, so its row y starts at byte (y * 4480 + 1920) * 4.
    size_t dx = size_t(s.origin_x - min_x), dy = size_t(s.origin_y - min_y);
    size_t row = size_t(s.image.width) * 4;
    for (uint32_t y = 0; y < s.image.height; ++y)
      std::memcpy(&out.image.rgba[((dy + y) * out.image.width + dx) * 4],
                  &s.image.rgba[size_t(y) * row], row);
  }
  return out;
}

}  // namespace tarvo::capture
