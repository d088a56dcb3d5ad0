#include "settings/foreground.h"

#include <atomic>

#include "util/log.h"

namespace tarvo::settings {
namespace {

std::atomic<platform::WindowId> g_last_foreign{0};

}  // namespace

platform::WindowId last_foreign_window() {
  return g_last_foreign.load();
}

void reset_last_foreign_window() {
  g_last_foreign.store(0);
}

namespace {

bool ours(platform::WindowQueries& q, platform::WindowId w) {
  Result<uint32_t> pid = q.window_pid(w);
  return pid && *pid == q.own_pid();
}

}  // namespace

bool ours_or_none_in_front(platform::WindowQueries& q) {
  std::optional<platform::WindowId> fg = q.foreground_window();
  return !fg || *fg == 0 || ours(q, *fg);
}

std::optional<platform::WindowId> outside_window(platform::WindowQueries& q) {
  std::optional<platform::WindowId> fg = q.foreground_window();
  if (fg && *fg != 0 && !ours(q, *fg)) return fg;
  platform::WindowId last = last_foreign_window();
  if (last == 0) return std::nullopt;
  return last;
}

void foreground_event_callback(app::App& app, platform::WindowId w) {
  if (w == 0) return;
  platform::WindowQueries& windows = platform::need(app.platform().windows, "window queries");
  // A window that closed before we looked is no target.
  if (!windows.window_exists(w)) return;
  Result<uint32_t> pid = windows.window_pid(w);
  if (!pid || pid.value() == 0) return;
  if (pid.value() == windows.own_pid()) return;
  g_last_foreign.store(w);
}

void foreground_hook_loop(app::App& app) {
  platform::ForegroundHook* hook = app.platform().foreground;
  Status s = hook == nullptr
                 ? Status(err("no foreground hook on this platform"))
                 : hook->start([&app](platform::WindowId w) { foreground_event_callback(app, w); });
  if (!s)
    err_line("Tarvo: foreground hook install failed; Coop delivery will have no target ({})",
             s.error());
}

}  // namespace tarvo::settings
