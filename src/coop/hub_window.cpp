/*
 * Shows, minimizes and steers the hub window. Control runs in two directions: set_hub_page_open,
 * toggle_hub and open_settings evaluate a script in the "coop" window, while coop_set_open acts on
 * the native window itself. Each script tests for its hook before calling it, so a page that has
 * not defined the hook does nothing.
 */
#include "coop/hub_window.h"

#include "capture/overlay_control.h"
#include "capture/snip_flags.h"
#include "coop/index_file.h"
#include "perch/notes.h"

namespace tarvo::coop {

Status coop_set_open(app::App& app, bool open) {
  platform::Window* hub = app.host().window("coop");
  if (hub == nullptr) return err("coop window missing");
  if (!open) return hub->minimize();
  (void)hub->unminimize();
  // A failed show is the one error returned on the way to open; restoring the window before it and
  // moving the focus after it are best effort.
  if (Status s = hub->show(); !s) return s;
  if (capture::snip_flags().snipping.load()) {
    // The snip in progress keeps the keyboard.
    (void)hub->unmaximize();
    if (platform::Window* overlay = app.host().window("overlay")) (void)overlay->set_focus();
  } else {
    (void)hub->set_focus();
  }
  capture::apply_coop_on_top(app);
  return Status();
}

Status set_hub_page_open(app::App& app, bool open) {
  platform::Window* w = app.host().window("coop");
  // A missing window and a failed eval both give an ok status, so the result does not tell whether
  // the page opened or closed.
  if (w == nullptr) return Status();
  (void)w->eval(open ? "window.__coopOpen && window.__coopOpen()"
                     : "window.__coopClose && window.__coopClose()");
  return Status();
}

void toggle_hub(app::App& app) {
  platform::Window* w = app.host().window("coop");
  if (w == nullptr) return;
  Result<bool> minimized = w->is_minimized();
  if (minimized && *minimized) {
    (void)set_hub_page_open(app, true);
    return;
  }
  // Shown (or unknown): the page closes the hub when it counts itself open.
  (void)w->eval("window.__coopTrayOpen && window.__coopTrayOpen()");
}

void open_settings(app::App& app) {
  (void)set_hub_page_open(app, true);
  if (platform::Window* w = app.host().window("coop"))
    (void)w->eval("window.__tarvoHubView && window.__tarvoHubView('settings')");
}

Status coop_open_archive(app::App& app) {
  Result<fs::path> root = coop_dirs(app);
  if (!root) return err(root.error());
  Status s = app.host().open((root.value() / "archive").string());
  // Without a file manager nothing would show that the click was heard.
  if (!s)
    perch::perch_bad_note(app, fmt::format("Couldn't open the archive folder: {}", s.error()));
  return s;
}

}  // namespace tarvo::coop
