#include "settings/foreground.h"

#include <atomic>

#include "settings/hotkeys.h"
#include "util/log.h"

namespace tarvo::settings {
namespace {

std::atomic<platform::WindowId> g_last_foreign{0};
// The other program's window in front when the tracker started: not a switch,
// but where the user works until one is seen.
std::atomic<platform::WindowId> g_startup_foreign{0};

}  // namespace

platform::WindowId last_foreign_window() {
  return g_last_foreign.load();
}

void reset_last_foreign_window() {
  g_last_foreign.store(0);
  g_startup_foreign.store(0);
}

namespace {

bool ours(platform::WindowQueries& q, platform::WindowId w) {
  Result<uint32_t> pid = q.window_pid(w);
  return pid && *pid == q.own_pid();
}

// A window of another program that still exists.
bool foreign(platform::WindowQueries& windows, platform::WindowId w) {
  if (w == 0 || !windows.window_exists(w)) return false;
  Result<uint32_t> pid = windows.window_pid(w);
  return pid && pid.value() != 0 && pid.value() != windows.own_pid();
}

}  // namespace

bool ours_or_none_in_front(platform::WindowQueries& q) {
  std::optional<platform::WindowId> fg = q.foreground_window();
  return !fg || *fg == 0 || ours(q, *fg);
}

platform::WindowId known_foreign_window(platform::WindowQueries& q) {
  if (platform::WindowId last = last_foreign_window(); last != 0) return last;
  // No switch seen since start-up: the window that was in front then, while
  // it is still there.
  platform::WindowId first = g_startup_foreign.load();
  return first != 0 && q.window_exists(first) ? first : 0;
}

platform::WindowId known_foreign_window(app::App& app) {
  platform::WindowQueries* q = app.platform().windows;
  return q != nullptr ? known_foreign_window(*q) : last_foreign_window();
}

std::optional<platform::WindowId> outside_window(platform::WindowQueries& q) {
  std::optional<platform::WindowId> fg = q.foreground_window();
  if (fg && *fg != 0 && !ours(q, *fg)) return fg;
  if (platform::WindowId known = known_foreign_window(q); known != 0) return known;
  return std::nullopt;
}

void foreground_event_callback(app::App& app, platform::WindowId w) {
  // A window that closed before we looked is no target.
  if (!foreign(platform::need(app.platform().windows, "window queries"), w)) return;
  g_last_foreign.store(w);
  // The user went to another program while a hotkey chip listened: its keys
  // are its own again.
  if (hotkey_capture_on()) {
    app::App* a = &app;
    app.host().post([a] { end_hotkey_capture(*a, true); });
  }
}

void foreground_hook_loop(app::App& app) {
  platform::ForegroundHook* hook = app.platform().foreground;
  Status s = hook == nullptr
                 ? Status(err("no foreground hook on this platform"))
                 : hook->start([&app](platform::WindowId w) { foreground_event_callback(app, w); });
  if (!s) {
    err_line("Tarvo: foreground hook install failed; Coop delivery will have no target ({})",
             s.error());
    return;
  }
  if (platform::WindowQueries* windows = app.platform().windows) {
    std::optional<platform::WindowId> fg = windows->foreground_window();
    if (fg && foreign(*windows, *fg)) g_startup_foreign.store(*fg);
  }
}

}  // namespace tarvo::settings
