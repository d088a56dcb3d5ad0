#pragma once
// The bodies of the single-setting commands, the welcome dismissal and the
// coaching answer. Each validates before it locks, holds SettingsState only
// for the change and the save, and runs its side effect after the release.
#include <cstdint>
#include <string>

#include "app/app.h"
#include "util/result.h"

namespace tarvo::settings {

// The three trigger setters write the hook's copy before the record.
void set_mb4_enabled(app::App& app, bool enabled);
Status set_mouse_button(app::App& app, const std::string& button);
void set_fast_modifier_enabled(app::App& app, bool enabled);

void dismiss_welcome(app::App& app);
void set_smart_clear(app::App& app, bool enabled);
// Clamped to 1..1440, never refused.
void set_smart_clear_minutes(app::App& app, uint64_t minutes);
void set_pin_on_top(app::App& app, bool enabled);
Status set_retention_days(app::App& app, uint64_t days);
Status set_perch_side(app::App& app, const std::string& side);
Status set_perch_vertical(app::App& app, const std::string& vertical);
void set_session_pointer(app::App& app, bool enabled);
// Setting "coach" from another level starts the coaching count again.
Status set_tip_level(app::App& app, const std::string& level);
// true drops to "hints"; false changes nothing. The file is saved either way.
void coach_answer(app::App& app, bool drop_coaching);
void set_context_stamp(app::App& app, bool enabled);
void set_tray_icon(app::App& app, bool enabled);
void set_fullscreen_all_monitors(app::App& app, bool enabled);

}  // namespace tarvo::settings
