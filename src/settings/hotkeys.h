#pragma once
// The five global hotkeys: their roles, the accelerator text the hub builds,
// the clash rule between roles, binding through the hotkey facility, the set
// and reset commands, and the start-up notice for hotkeys that would not bind.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "platform/desktop.h"
#include "settings/settings.h"
#include "util/result.h"

namespace tarvo::settings {

// What is registered with the facility for a role at this moment; empty while
// nothing is.
struct HotkeyBinding {
  std::optional<platform::Shortcut> shortcut;
};

struct HotkeyState : HotkeyBinding {
  static constexpr const char* kStateName = "HotkeyState";
};
struct FullscreenHotkeyState : HotkeyBinding {
  static constexpr const char* kStateName = "FullscreenHotkeyState";
};
struct WindowHotkeyState : HotkeyBinding {
  static constexpr const char* kStateName = "WindowHotkeyState";
};
struct GrabHotkeyState : HotkeyBinding {
  static constexpr const char* kStateName = "GrabHotkeyState";
};
struct DeliverNextHotkeyState : HotkeyBinding {
  static constexpr const char* kStateName = "DeliverNextHotkeyState";
};

enum class Role { Summon, Fullscreen, Window, Grab, DeliverNext };

struct HotkeyRole {
  Role role;
  const char* id;             // "summon", "fullscreen", ...
  const char* clash_name;     // the word in the clash message
  const char* startup_label;  // the name in the start-up notice
  std::string Settings::*field;
  const char* default_accelerator;
  const char* set_command;
  const char* reset_command;
};

// The roles in their fixed order: summon, full screen, window, grab, deliver next.
const std::array<HotkeyRole, 5>& hotkey_roles();
const HotkeyRole& hotkey_role(Role r);

// Registers the five hotkey states, each empty, in role order.
void register_hotkey_states(app::App& app);

// A copy of what the role's state holds, taken under its lock.
std::optional<platform::Shortcut> bound_shortcut(app::App& app, Role r);

// The accelerator text for the hub's key event: the modifiers held and the
// key code of the first key that is not a modifier. None without a modifier
// or without a usable key.
std::optional<std::string> build_accelerator(bool ctrl, bool alt, bool shift, bool meta,
                                             const std::string& code);

// The clash message when a role other than role_id stores exactly this text.
std::optional<std::string> check_hotkey_clash(app::App& app, const std::string& accelerator,
                                              const std::string& role_id);

// Binds the text to the role: the old shortcut is let go, the new one
// registered; on a refusal the old one is registered again. Answers the
// display text, or the error.
Result<std::string> bind_shortcut(app::App& app, Role r, const std::string& accelerator);

// The bodies of the set_* and reset_* commands.
Result<std::string> set_role_hotkey(app::App& app, Role r, bool ctrl, bool alt, bool shift,
                                    bool meta, const std::string& code);
Result<std::string> reset_role_hotkey(app::App& app, Role r);

// A hotkey chip of the hub listens: every key goes to the hub, ours and
// other programs' combinations alike, so that the chip hears what the user
// presses and binding it gives the true answer. Tarvo's own grabs are let go
// and the hub holds the keyboard until the capture ends.
Status begin_hotkey_capture(app::App& app);
// Takes the grabs back and the keyboard from the hub; nothing when no capture
// is on. tell_page: the capture ended from outside the page (the hub lost the
// front, was closed or reloaded), so its chip stops listening too.
void end_hotkey_capture(app::App& app, bool tell_page);
bool hotkey_capture_on();

// The perch notice naming the hotkeys that would not bind at start-up, from
// pairs of start-up label and display text in role order; none for no pair.
std::optional<std::string> format_unbound_hotkeys(
    const std::vector<std::pair<std::string, std::string>>& unbound);

}  // namespace tarvo::settings
