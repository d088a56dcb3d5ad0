#pragma once
// Choosing a monitor and capturing it, or every monitor into one picture.
#include <cstdint>
#include <optional>

#include "app/app.h"
#include "platform/types.h"
#include "util/result.h"

namespace tarvo::capture {

// An RGBA capture in physical pixels, with the screen position of its
// top-left corner. A screen point minus the origin is a pixel of the image.
struct MonitorCapture {
  platform::Image image;
  int32_t origin_x = 0;
  int32_t origin_y = 0;
};

// Whether the monitor holds the point: x <= px < x + width, likewise vertically.
bool on_monitor(const platform::Monitor& m, platform::Point p);

// The monitor holding the point.
std::optional<platform::Monitor> monitor_at(const std::vector<platform::Monitor>& list,
                                            platform::Point p);

std::optional<platform::Monitor> monitor_under_cursor(app::App& app);
std::optional<platform::Monitor> primary_monitor(app::App& app);
// The given monitor, else the primary one, else "no primary monitor found".
Result<platform::Monitor> resolve_capture_monitor(app::App& app,
                                                  std::optional<platform::Monitor> m);
// freeze: the platform's frozen layer shows the captured pixels at once,
// where it has one.
Result<MonitorCapture> capture_monitor(app::App& app, const platform::Monitor& m,
                                       bool freeze = false);
Result<MonitorCapture> capture_cursor_monitor(app::App& app, bool freeze = false);
// Readies the overlay and the frozen layer for the monitor under the cursor,
// so the first snip freezes as fast as the next and shows nothing stale, and
// gives the follow layer its bird. A failure only costs that.
void prepare_frozen_layer(app::App& app);

// One bounding-box canvas; what no monitor covers stays transparent black.
Result<MonitorCapture> capture_all_monitors(app::App& app);

}  // namespace tarvo::capture
