/*
 * Routes the host's window and menu events to the subsystems that act on them. Window events are
 * told apart by kind and window label, and kinds or labels without a case are ignored. Menu events
 * carry only an item id, which is looked up among the tray's items before the perch's.
 */
#include "app/events.h"

#include "app/feedback.h"
#include "app/startup.h"
#include "app/tray.h"
#include "capture/hotkey_snips.h"
#include "capture/overlay_control.h"
#include "coop/hub_window.h"
#include "pen/pen_hold.h"
#include "perch/session.h"
#include "settings/hotkeys.h"

namespace tarvo::app {

void handle_window_event(App& app, const platform::WindowEvent& e) {
  using platform::WindowEventKind;
  platform::Host& host = app.host();
  if (e.kind == WindowEventKind::PagePainted) return;
  if (e.kind == WindowEventKind::PageLoaded) {
    if (e.label == "coop") {
      settings::end_hotkey_capture(app, false);  // a new page listens to nothing
      hub_page_loaded(app);
    }
    return;
  }
  if (e.kind == WindowEventKind::CloseRequested) {
    // The host has already refused the close.
    if (e.label == "coop") {
      settings::end_hotkey_capture(app, true);
      (void)coop::set_hub_page_open(app, false);  // the page decides what follows
    } else if (platform::Window* w = host.window(e.label)) {
      (void)w->hide();
    }
    // Windows other than the hub are hidden directly, while the hub's page is told and takes it
    // from there.
    return;
  }
  if (e.label == capture::kOverlay && e.kind == WindowEventKind::PickerOpened) {
    pen::release_editor_keys(app);  // or the picker gets no keys
    return;
  }
  if (e.label == capture::kOverlay && e.kind == WindowEventKind::PickerClosed) {
    pen::retake_editor_keys(app);
    return;
  }
  if (e.kind == WindowEventKind::Focused && e.label == "coop") {
    platform::Window* w = host.window("coop");
    Result<bool> minimized = w != nullptr ? w->is_minimized() : Result<bool>(false);
    // A failed query counts as not minimized.
    if (!(minimized && *minimized)) {
      // The script tests for the function first, so it does nothing on a page that has not defined
      // it yet.
      if (platform::Window* hub = host.window("coop"))
        (void)hub->eval("window.__coopFocused && window.__coopFocused()");
    }
    // Runs on each focus of the hub, even when it is minimized and its page was not told.
    capture::keep_overlay_topmost(app);
  }
}

void quit_app(App& app) {
  // The cursors come first, while the program still runs. The service may be null, and a failed
  // restore does not stop the quit.
  if (platform::CursorService* c = app.platform().cursors) (void)c->restore();
  app.host().quit(0);
}

void handle_perch_menu_event(App& app, const std::string& id) {
  if (id == "perch_open") {
    open_hub(app);
  } else if (id == "perch_session") {
    if (perch::session_armed(app))
      perch::disarm_session(app);
    else
      perch::arm_session(app);
  } else if (id == "perch_settings") {
    coop::open_settings(app);
  } else if (id == "perch_feedback") {
    (void)send_feedback(app);  // the menu has nowhere to show an error
  } else if (id == "perch_fullscreen") {
    capture::snip_full_screen(app);
  } else if (id == "perch_snip_window") {
    capture::snip_window(app, false);
  } else if (id == "perch_quit") {
    quit_app(app);
  }
}

// An id found in both menus goes to the tray; one found in neither falls through the perch's chain
// and does nothing.
void handle_menu_event(App& app, const std::string& id) {
  for (const auto& item : tray_menu_items())
    if (item.id == id) return handle_tray_menu_event(app, id);
  handle_perch_menu_event(app, id);
}

}  // namespace tarvo::app
