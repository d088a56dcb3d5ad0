#pragma once
// The fast-lane modifier: the keys that, held exactly, make a left drag a snip.
// Stored as lower-case tokens joined by "+" ("ctrl+alt"), as received.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "settings/settings.h"
#include "util/result.h"

namespace tarvo::settings {

inline constexpr uint8_t kFastCtrl = 1;
inline constexpr uint8_t kFastAlt = 2;
inline constexpr uint8_t kFastShift = 4;
inline constexpr uint8_t kFastWin = 8;

// The mask of the tokens, or nothing when any piece is not exactly one of
// "ctrl", "alt", "shift", "win" (empty pieces included).
std::optional<uint8_t> parse_fast_modifier(std::string_view text);

// Each known token capitalised, other pieces kept; it does not validate.
std::string display_fast_modifier(std::string_view text);

// The display form, or why the text is refused. Ctrl alone is the in-session
// cut and cannot be the fast lane.
Result<std::string> set_fast_modifier(app::App& app, const std::string& modifier);

// Back to "alt"; answers "Alt".
std::string reset_fast_modifier(app::App& app);

// Start-up: writes the hook's copies of the trigger settings from the loaded
// record. A fast-lane text that does not parse is reported, replaced by "alt"
// in SettingsState and saved, and Alt is used.
void write_startup_hook_copies(app::App& app, const Settings& loaded);

}  // namespace tarvo::settings
