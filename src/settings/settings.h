#pragma once
// The user's settings: the record, its file settings.json, and the managed
// state that holds the live record while the program runs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "util/result.h"

namespace tarvo::settings {

// The fields in file order; the writer keeps this order and the reader's
// array form counts on it.
struct Settings {
  std::string hotkey = "CommandOrControl+Space";
  std::string fullscreen_hotkey = "CommandOrControl+Shift+Space";
  std::string window_hotkey = "CommandOrControl+Alt+W";
  std::string grab_hotkey = "Alt+C";
  std::string deliver_next_hotkey = "Alt+V";
  bool mb4_enabled = true;
  std::string mouse_button = "x1";
  std::string fast_modifier = "alt";
  bool fast_modifier_enabled = true;
  bool seen_welcome = false;
  bool smart_clear = true;
  uint64_t smart_clear_minutes = 10;
  // Executable name to tier word; std::map keeps the keys in byte order.
  std::map<std::string, std::string> destinations;
  bool pin_on_top = false;
  uint64_t retention_days = 7;
  std::string perch_side = "right";
  std::string perch_vertical = "bottom";
  bool session_pointer = true;
  std::string tip_level = "coach";
  bool context_stamp = false;
  uint32_t coach_clean_deliveries = 0;
  bool coach_asked = false;
  bool tray_icon = false;
  bool fullscreen_all_monitors = false;

  bool operator==(const Settings&) const = default;
};

inline constexpr size_t kSettingsFieldCount = 24;

Settings default_settings();

// <local data>/com.tarvo.desktop/settings.json. The folder is created (a
// failure is ignored). Nothing when the host has no local data folder.
std::optional<std::filesystem::path> settings_path(app::App& app);

// The record from the text, or the reader's description of the first fault
// with its line and column.
Result<Settings> parse_settings(std::string_view text);

// The file's text: the 24 members in order, two-space indent, no final line
// feed. Fails only for text that is not UTF-8.
Result<std::string> serialize_settings(const Settings& s);

// What a damaged file still says: the fields read whole before its first
// fault (a field given twice keeps its first value); defaults for the rest.
Settings salvage_settings(std::string_view text);

// Never fails: no path or no file gives the defaults. A file that does not
// parse (or is not UTF-8) gives what salvage_settings kept of it: it is moved
// aside, the kept record is written in its place, and the user is told on the
// perch a few seconds into the start.
Settings load_settings(app::App& app);

// Writes the whole record. Callers hold the SettingsState lock. A failure is
// printed, not returned: the running record stays as it is.
void save_settings(app::App& app, const Settings& s);

// The live record. Readers copy out what they need under the lock and take no
// other managed state while holding it.
struct SettingsState {
  static constexpr const char* kStateName = "SettingsState";
  Settings settings;
};

// Registers SettingsState once, with the loaded record. A second call is a
// programming error.
void register_settings_state(app::App& app, Settings loaded);

// The middle of every setter: lock SettingsState, change the record, save it
// with the lock held, release. Validation comes before, side effects after.
void change_settings(app::App& app, const std::function<void(Settings&)>& change);

// A copy of the live record, taken under the lock.
Settings current_settings(app::App& app);

}  // namespace tarvo::settings
