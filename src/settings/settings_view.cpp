/*
 * Turns the live record into the JSON object the pages read: plain fields go out as stored, while
 * most shortcut texts and the modifier pass through the display helpers first.
 */
#include "settings/settings_view.h"

#include "app/context.h"
#include "settings/accelerator.h"
#include "settings/fast_lane.h"
#include "settings/settings.h"

namespace tarvo::settings {

nlohmann::ordered_json get_settings(app::App& app) {
  // The guard lives until the function returns, so s, a reference into the guarded record, stays
  // valid for every read below.
  auto g = app.state<SettingsState>().lock();
  const Settings& s = g->settings;
  // Written in the order of the view's table (which happens to be byte order).
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  // The one shortcut sent twice: as stored here, and in display form under "hotkey" further down.
  v["accelerator"] = s.hotkey;
  v["context_stamp"] = s.context_stamp;
  v["deliver_next_hotkey"] = display_accelerator(s.deliver_next_hotkey);
  v["fast_modifier"] = display_fast_modifier(s.fast_modifier);
  v["fast_modifier_enabled"] = s.fast_modifier_enabled;
  v["fullscreen_all_monitors"] = s.fullscreen_all_monitors;
  v["fullscreen_hotkey"] = display_accelerator(s.fullscreen_hotkey);
  v["grab_hotkey"] = display_accelerator(s.grab_hotkey);
  v["hotkey"] = display_accelerator(s.hotkey);
  v["mb4_enabled"] = s.mb4_enabled;
  v["mouse_button"] = s.mouse_button;
  v["perch_side"] = s.perch_side;
  v["perch_vertical"] = s.perch_vertical;
  v["pin_on_top"] = s.pin_on_top;
  v["retention_days"] = s.retention_days;
  v["seen_welcome"] = s.seen_welcome;
  v["session_pointer"] = s.session_pointer;
  v["smart_clear"] = s.smart_clear;
  v["smart_clear_minutes"] = s.smart_clear_minutes;
  v["tip_level"] = s.tip_level;
  v["tray_icon"] = s.tray_icon;
  // Comes from the program itself, not from the record.
  v["version"] = app::kVersion;
  v["window_hotkey"] = display_accelerator(s.window_hotkey);
  return v;
}

}  // namespace tarvo::settings
