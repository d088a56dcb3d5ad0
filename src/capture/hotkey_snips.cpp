#include "capture/hotkey_snips.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "app/context.h"
#include "capture/overlay_control.h"
#include "capture/screen.h"
#include "capture/snip.h"
#include "capture/snip_flags.h"
#include "coop/enqueue.h"
#include "delivery/clipboard.h"
#include "delivery/deliver.h"
#include "delivery/tiers.h"
#include "pen/pen_hold.h"
#include "perch/notes.h"
#include "perch/placement.h"
#include "settings/foreground.h"
#include "settings/settings.h"
#include "util/html_escape.h"
#include "util/log.h"
#include "util/resize.h"
#include "util/result.h"

namespace tarvo::capture {
namespace {

using platform::Image;
using platform::WindowId;

// The settings are read once per snip.
bool all_monitors(app::App& app) {
  return app.state<settings::SettingsState>().lock()->settings.fullscreen_all_monitors;
}

Result<MonitorCapture> capture_screen(app::App& app) {
  return all_monitors(app) ? capture_all_monitors(app) : capture_cursor_monitor(app);
}

// Every hotkey snip that got past its start ends here, whatever happened: a
// SNIPPING left set would refuse every later snip.
void end_hotkey_snip(app::App& app) {
  snip_flags().snipping = false;
  perch::sync_perch(app);
}

// No courier flies for these snips, so one that stays in the Coop says so on
// the perch: the refusal's own words, else what was kept.
void tell_when_kept(app::App& app, const delivery::DeliveryResult& r, const char* what) {
  if (r.flight != "coop") return;
  perch::perch_note(app, html_escape(r.note.value_or(fmt::format("{} snip's in the Coop", what))));
}

bool owned_by_us(platform::WindowQueries& q, WindowId w) {
  auto pid = q.window_pid(w);
  return pid && *pid == q.own_pid();
}

std::optional<WindowId> came_from(platform::WindowQueries* q) {
  if (q == nullptr) return std::nullopt;
  return settings::outside_window(*q);
}

int32_t clamp32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

Image crop(const Image& src, const platform::Rect& r) {
  Image out;
  out.width = r.width;
  out.height = r.height;
  out.rgba.resize(size_t(r.width) * r.height * 4);
  for (uint32_t row = 0; row < r.height; ++row)
    std::memcpy(&out.rgba[size_t(row) * r.width * 4],
                &src.rgba[(size_t(uint32_t(r.y) + row) * src.width + uint32_t(r.x)) * 4],
                size_t(r.width) * 4);
  return out;
}

// The window's pixels, cut out of a capture of the monitor that holds its
// centre.
Result<Image> capture_window(app::App& app, platform::WindowQueries& q, WindowId w) {
  auto frame = q.window_frame_rect(w);
  if (!frame || frame->width == 0 || frame->height == 0) return err("window rect unavailable");
  WindowRect r{frame->x, frame->y, clamp32(int64_t(frame->x) + frame->width),
               clamp32(int64_t(frame->y) + frame->height)};
  if (r.right <= r.left || r.bottom <= r.top) return err("window rect unavailable");

  auto list = platform::need(app.platform().pointer, "pointer").monitors();
  if (!list) return err(list.error());
  platform::Point centre{int32_t((int64_t(r.left) + r.right) / 2),
                         int32_t((int64_t(r.top) + r.bottom) / 2)};
  auto monitor = resolve_capture_monitor(app, monitor_at(*list, centre));
  if (!monitor) return err(monitor.error());
  auto shot = capture_monitor(app, *monitor);
  if (!shot) return err(shot.error());

  auto part = window_rect_in_image(r, monitor->position.x, monitor->position.y, monitor->size.width,
                                   monitor->size.height, shot->image.width, shot->image.height);
  if (!part) return err("window is off-screen");
  return crop(shot->image, *part);
}

// While the pen editor is open: the screen as the user sees it, editor and
// markup included, onto the clipboard and into the Coop. The editor stays.
void feedback_grab(app::App& app) {
  auto shot = capture_screen(app);
  if (!shot) {
    err_line("Tarvo feedback grab failed: {}", shot.error());
    return;
  }
  auto picture = std::make_shared<const Image>(downscale_to_limit(std::move(shot->image)));
  // Each reports its own failure.
  (void)delivery::put_shared_image_on_clipboard(app, picture);
  (void)coop::enqueue_snip(app, *picture, std::string(kFeedbackSource), std::nullopt,
                           coop::SnipOutcome::Gathered, coop::CaptureMethod::Fullscreen);
  overlay_page_drawn();
  if (platform::Window* w = app.host().window(kOverlay)) (void)w->eval(kFeedbackToastHook);
}

}  // namespace

HotkeySnipHooks& hotkey_snip_hooks() {
  static HotkeySnipHooks hooks{pen::pen_busy};
  return hooks;
}

std::optional<platform::Rect> window_rect_in_image(const WindowRect& r, int32_t monitor_x,
                                                   int32_t monitor_y, uint32_t monitor_width,
                                                   uint32_t monitor_height, uint32_t capture_width,
                                                   uint32_t capture_height) {
  if (monitor_width == 0 || monitor_height == 0 || r.right <= r.left || r.bottom <= r.top)
    return std::nullopt;
  double sx = double(capture_width) / double(monitor_width);
  double sy = double(capture_height) / double(monitor_height);
  double x0 = std::max(0.0, std::floor((double(r.left) - monitor_x) * sx));
  double y0 = std::max(0.0, std::floor((double(r.top) - monitor_y) * sy));
  double x1 = std::min(double(capture_width), std::ceil((double(r.right) - monitor_x) * sx));
  double y1 = std::min(double(capture_height), std::ceil((double(r.bottom) - monitor_y) * sy));
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return platform::Rect{int32_t(x0), int32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
}

Image downscale_to_limit(Image image) {
  uint32_t longer = std::max(image.width, image.height);
  if (longer <= kSnipSizeLimit) return image;
  // Single precision on purpose: 3840x2160 becomes 2200x1237, 2201x1000
  // becomes 2200x999.
  float factor = float(kSnipSizeLimit) / float(longer);
  auto side = [factor](uint32_t v) -> uint32_t {
    float f = float(v) * factor;
    uint32_t n = f <= 0.0f            ? 0u
                 : f >= 4294967296.0f ? std::numeric_limits<uint32_t>::max()
                                      : uint32_t(f);
    return std::max<uint32_t>(n, 1);
  };
  auto small = resize::triangle(image, side(image.width), side(image.height));
  if (!small) {
    // Nothing is lost: the picture goes on at its full size.
    err_line("Tarvo: could not shrink the picture, keeping it at full size: {}", small.error());
    return image;
  }
  return std::move(*small);
}

void snip_full_screen(app::App& app) {
  SnipFlags& f = snip_flags();
  if (f.snipping.exchange(true)) {
    // A snip or the pen editor holds the screen; only the editor makes this
    // the feedback grab. SNIPPING stays as it was either way.
    if (hotkey_snip_hooks().pen_editor_open(app)) feedback_grab(app);
    return;
  }
  pen::flush_pen(app);
  f.snipping = true;  // sending on what the pen held clears it; this snip still holds the screen
  stash_windows_offscreen(app);

  // The window in front, even when it is one of ours: the whole screen is
  // pasted where the user is, the hub included. With none in front (our
  // popup took the keyboard), the last other program's window.
  std::optional<WindowId> origin;
  if (platform::WindowQueries* q = app.platform().windows) {
    origin = q->foreground_window();
    if (!origin || *origin == 0) origin = settings::outside_window(*q);
  }

  auto shot = capture_screen(app);
  if (!shot) {
    err_line("Tarvo full-screen: capture failed: {}", shot.error());
    return end_hotkey_snip(app);
  }
  Image picture = downscale_to_limit(std::move(shot->image));
  // No courier flies for these snips: the result is not shown.
  delivery::DeliveryResult r = delivery::deliver_snip(
      app, std::move(picture), origin, false, std::nullopt, std::nullopt, true, false,
      coop::CaptureMethod::Fullscreen, std::nullopt, std::nullopt);
  end_hotkey_snip(app);
  tell_when_kept(app, r, "Full-screen");
}

void snip_window(app::App& app, bool under_cursor) {
  SnipFlags& f = snip_flags();
  if (f.snipping.exchange(true)) return;
  pen::flush_pen(app);
  f.snipping = true;  // as in the full-screen snip

  platform::WindowQueries* q = app.platform().windows;
  std::optional<WindowId> origin = came_from(q);
  std::optional<WindowId> target;
  if (under_cursor && q != nullptr) {
    auto pos = platform::need(app.platform().pointer, "pointer").cursor_pos();
    if (pos) target = q->toplevel_at(*pos);
  }
  if (!target) target = origin;
  if (!target || q == nullptr) {
    err_line("Tarvo window snip: no window to capture");
    f.snipping = false;
    return;
  }

  // One of our own windows is captured as it stands, overlay and perch included.
  bool ours = owned_by_us(*q, *target);
  if (!ours) stash_windows_offscreen(app);
  auto picture = capture_window(app, *q, *target);
  if (!picture) {
    err_line("Tarvo window snip: capture failed: {}", picture.error());
    return end_hotkey_snip(app);
  }
  Image shrunk = downscale_to_limit(std::move(*picture));
  std::optional<std::string> source = ours ? std::optional<std::string>(app::kProductName)
                                           : delivery::window_exe_name(app, *target);
  std::optional<std::string> title = delivery::window_title(app, *target);
  delivery::DeliveryResult r = delivery::deliver_snip(
      app, std::move(shrunk), origin, false, std::move(source), std::move(title), false, false,
      coop::CaptureMethod::Window, std::nullopt, std::nullopt);
  end_hotkey_snip(app);
  tell_when_kept(app, r, "Window");
}

}  // namespace tarvo::capture
