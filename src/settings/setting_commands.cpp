/*
 * Applies single settings changes from the user: a value is checked or clamped, written through
 * change_settings, which also saves the file, and then put into effect on the perch, pointer, tray
 * or Coop where needed. The trigger setters go the other way round, updating the hook's atomics
 * first. A returned error only ever means a refused value, and nothing has changed by then. A
 * failed save is reported by save_settings, and the new value stays in memory.
 */
#include "settings/setting_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "capture/overlay_control.h"
#include "perch/notes.h"
#include "perch/placement.h"
#include "perch/pointer.h"
#include "perch/session.h"
#include "settings/mouse_hook_shared.h"
#include "settings/settings.h"

namespace tarvo::settings {

void set_mb4_enabled(app::App& app, bool enabled) {
  // The copy is stored before the hook is told, because mouse_grabs builds the new grabs from it.
  mouse_hook_shared().hook_mb4_enabled.store(enabled);
  hook_copies_changed(app);
  change_settings(app, [&](Settings& s) { s.mb4_enabled = enabled; });
}

Status set_mouse_button(app::App& app, const std::string& button) {
  // Checked here because trigger_button_for turns unknown text into the first extra button instead
  // of refusing it.
  if (button != "x1" && button != "x2" && button != "middle")
    return err(fmt::format("unknown mouse button: {}", button));
  mouse_hook_shared().trigger_button.store(trigger_button_for(button));
  hook_copies_changed(app);
  change_settings(app, [&](Settings& s) { s.mouse_button = button; });
  return Status();
}

void set_fast_modifier_enabled(app::App& app, bool enabled) {
  mouse_hook_shared().hook_fast_modifier_enabled.store(enabled);
  hook_copies_changed(app);
  change_settings(app, [&](Settings& s) { s.fast_modifier_enabled = enabled; });
}

void dismiss_welcome(app::App& app) {
  change_settings(app, [](Settings& s) { s.seen_welcome = true; });
  if (platform::Window* w = app.host().window("welcome")) (void)w->hide();
}

void set_smart_clear(app::App& app, bool enabled) {
  change_settings(app, [&](Settings& s) { s.smart_clear = enabled; });
}

void set_smart_clear_minutes(app::App& app, uint64_t minutes) {
  // 0 becomes 1 and 5000 becomes 1440; the clamped value is what gets saved.
  uint64_t clamped = std::clamp<uint64_t>(minutes, 1, 1440);
  change_settings(app, [&](Settings& s) { s.smart_clear_minutes = clamped; });
}

void set_pin_on_top(app::App& app, bool enabled) {
  change_settings(app, [&](Settings& s) { s.pin_on_top = enabled; });
  capture::apply_coop_on_top(app);
}

Status set_retention_days(app::App& app, uint64_t days) {
  // Only these five values pass; 0 or 5, for example, is refused and the stored value stays.
  if (days != 1 && days != 3 && days != 7 && days != 14 && days != 30)
    return err(fmt::format("unknown retention dial: {} days", days));
  change_settings(app, [&](Settings& s) { s.retention_days = days; });
  return Status();
}

Status set_perch_side(app::App& app, const std::string& side) {
  if (side != "left" && side != "right") return err("side must be left or right");
  change_settings(app, [&](Settings& s) { s.perch_side = side; });
  // Runs after change_settings has returned, so the settings lock is free and the new side is
  // already stored.
  perch::sync_perch(app);
  return Status();
}

Status set_perch_vertical(app::App& app, const std::string& vertical) {
  if (vertical != "top" && vertical != "bottom") return err("vertical must be top or bottom");
  change_settings(app, [&](Settings& s) { s.perch_vertical = vertical; });
  perch::sync_perch(app);
  return Status();
}

void set_session_pointer(app::App& app, bool enabled) {
  change_settings(app, [&](Settings& s) { s.session_pointer = enabled; });
  // Outside a session only the setting changes; the next arming reads it.
  if (!perch::session_armed(app)) return;
  // During a session the change shows at once: on installs the session pointer, off restores the
  // cursors if there is a cursor service.
  if (enabled) {
    perch::install_session_pointer(app);
  } else if (platform::CursorService* cursors = app.platform().cursors) {
    (void)cursors->restore();
  }
}

Status set_tip_level(app::App& app, const std::string& level) {
  if (level != "coach" && level != "hints" && level != "minimal")
    return err("level must be coach, hints, or minimal");
  change_settings(app, [&](Settings& s) {
    // Compares with the old level, so it must come before the assignment below. Going from hints
    // to coach with a count of 4 resets it to 0; choosing coach again while on coach keeps the 4.
    if (level == "coach" && s.tip_level != "coach") {
      s.coach_asked = false;
      s.coach_clean_deliveries = 0;
    }
    s.tip_level = level;
  });
  return Status();
}

void coach_answer(app::App& app, bool drop_coaching) {
  change_settings(app, [&](Settings& s) {
    if (drop_coaching) s.tip_level = "hints";
  });
  // The perch is told of the answer whether coaching was dropped or kept.
  perch::perch_coach_answered(app);
}

void set_context_stamp(app::App& app, bool enabled) {
  change_settings(app, [&](Settings& s) { s.context_stamp = enabled; });
}

void set_tray_icon(app::App& app, bool enabled) {
  change_settings(app, [&](Settings& s) { s.tray_icon = enabled; });
  // The tooltip is kept current while hidden, so showing is all it takes.
  // Before the tray is built there is no icon "main"; that is not a fault.
  (void)app.host().set_tray_visible("main", enabled);
}

void set_fullscreen_all_monitors(app::App& app, bool enabled) {
  change_settings(app, [&](Settings& s) { s.fullscreen_all_monitors = enabled; });
}

}  // namespace tarvo::settings
