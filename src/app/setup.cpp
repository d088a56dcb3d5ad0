#include "app/setup.h"

#include <filesystem>

#include "app/context.h"
#include "app/housekeeping.h"
#include "app/migration.h"
#include "app/startup.h"
#include "app/tray.h"
#include "app/windows.h"
#include "capture/overlay_control.h"
#include "capture/screen.h"
#include "coop/index_file.h"
#include "coop/notify.h"
#include "coop/sweeps.h"
#include "perch/notes.h"
#include "perch/placement.h"
#include "settings/accelerator.h"
#include "settings/fast_lane.h"
#include "settings/foreground.h"
#include "settings/hotkeys.h"
#include "settings/mouse_hook.h"
#include "settings/settings.h"
#include "settings/shortcut_handler.h"

namespace tarvo::app {
namespace {

using settings::Role;

// The word each role's start-up messages use; the summon role has none.
std::string role_word(Role r) {
  switch (r) {
    case Role::Summon:
      return "";
    case Role::Fullscreen:
      return "full-screen ";
    case Role::Window:
      return "window-snip ";
    case Role::Grab:
      return "text-grab ";
    case Role::DeliverNext:
      return "deliver-next ";
  }
  return "";
}

// Builds, places, shows and focuses the welcome card; answers whether it is
// on screen. The program runs on without it.
bool show_welcome_at_start(App& app) {
  if (!create_welcome_window(app)) return false;
  platform::Window* w = app.host().window(kWelcomeLabel);
  if (w == nullptr) return false;
  place_window(*w);
  bool shown = bool(w->show());
  (void)w->set_focus();
  return shown;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> bind_startup_hotkeys(
    App& app, const settings::Settings& loaded) {
  platform::HotkeyFacility& facility = platform::need(app.platform().hotkeys, "hotkeys");
  std::vector<std::pair<std::string, std::string>> unbound;
  for (const settings::HotkeyRole& role : settings::hotkey_roles()) {
    const std::string& stored = loaded.*(role.field);
    Result<std::string> bound = settings::bind_shortcut(app, role.role, stored);
    if (bound) continue;
    std::string word = role_word(role.role);
    err_line("Tarvo: saved {}hotkey '{}' didn't bind: {}", word, stored, bound.error());
    unbound.emplace_back(role.startup_label, settings::display_accelerator(stored));
    if (stored != role.default_accelerator) {
      Result<std::string> fallback =
          settings::bind_shortcut(app, role.role, role.default_accelerator);
      if (!fallback)
        err_line("Tarvo: default {}hotkey '{}' didn't bind either: {}", word,
                 role.default_accelerator, fallback.error());
    }
    // Only a text that is no accelerator at all is replaced in the file; one
    // that another program holds is tried again at the next start.
    if (!facility.parse(stored)) {
      auto field = role.field;
      std::string def = role.default_accelerator;
      settings::change_settings(app, [field, def](settings::Settings& s) { s.*field = def; });
    }
  }
  return unbound;
}

Status setup_app(App& app) {
  migrate_roaming_to_local(app);
  const settings::Settings loaded = settings::load_settings(app);
  settings::register_settings_state(app, loaded);
  settings::register_hotkey_states(app);
  if (!app.has_state<StartupState>()) app.manage(StartupState{});  // setup without the entry

  // The bird is drawn by the platform at once, long before the web process
  // has painted the perch's page; nothing below waits for that page.
  perch::show_perch_stand_in(app);

  platform::HotkeyFacility* facility = app.platform().hotkeys;
  if (facility == nullptr) return err("the system-wide hotkey facility is not available");
  facility->set_handler([&app](const platform::Shortcut& s, platform::KeyEventState st) {
    settings::on_global_shortcut(app, s, st);
  });

  // A cursor replacement outlives a crashed run on X11: put the theme's back
  // before anything else. Silent when it cannot.
  if (platform::CursorService* cursors = app.platform().cursors) (void)cursors->restore();

  // The keys and the mouse are live within milliseconds of the launch: a
  // press before any page has painted still freezes and cuts.
  auto unbound = bind_startup_hotkeys(app, loaded);
  if (auto notice = settings::format_unbound_hotkeys(unbound))
    perch::startup_notice_timer(app, *notice);  // shows it 3 s from now
  settings::spawn_mouse_hook_thread(app);
  settings::write_startup_hook_copies(app, loaded);
  settings::foreground_hook_loop(app);

  if (Status s = create_overlay_window(app); !s) return s;
  capture::prepare_frozen_layer(app);
  if (Status s = create_perch_window(app); !s) return s;
  perch::sync_perch(app);

  {
    std::string base = app.host().local_data_dir();
    if (!base.empty()) {
      std::error_code ec;
      std::filesystem::remove(std::filesystem::path(base) / kIdentifier / "perch.json", ec);
    }
  }

  coop::load_coop_index(app);
  (void)coop::report_index_kept_aside(app);
  coop::auto_incinerate(app);
  (void)coop::retention_sweep(app, retention_limit_ms(loaded.retention_days));
  if (loaded.smart_clear)
    (void)coop::smart_clear_sweep(app, smart_clear_limit_ms(loaded.smart_clear_minutes));

  if (!loaded.seen_welcome)
    (void)show_welcome_at_start(app);
  else
    (void)create_welcome_window(app);  // the program runs on without it

  if (Status s = create_coop_window(app); !s) return s;
  capture::apply_coop_on_top(app);

  start_housekeeping_ticker(app);
  // Its ticker runs on a thread of the clock's; a thread of our own around
  // the call could outlive the program state it was handed.
  perch::follow_cursor_monitor(app);

  return build_tray(app, loaded, coop::coop_count(app));
}

}  // namespace tarvo::app
