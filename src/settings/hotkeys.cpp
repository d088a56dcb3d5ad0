/*
 * Binds the five global hotkeys, changes them on request and suspends them while a page listens
 * for a new combination. A change runs from build_accelerator through apply_hotkey, which checks
 * for a clash, has bind_shortcut register the combination and only then saves its text. Each
 * role's live shortcut sits in its own locked state, reached through with_binding, while the
 * accelerator texts live in the settings. The role table ties the two together with labels,
 * defaults and command names.
 */
#include "settings/hotkeys.h"

#include <fmt/format.h>

#include <atomic>

#include "app/tray.h"
#include "coop/notify.h"
#include "settings/accelerator.h"
#include "util/html_escape.h"
#include "util/log.h"

namespace tarvo::settings {
namespace {

// Runs f on the role's held shortcut while that state's lock is held, so f must not take the same
// lock again. Each role has its own state type, hence the switch; DeliverNext leaves it and is
// handled below, so that every path returns.
template <class F>
auto with_binding(app::App& app, Role r, F&& f) {
  switch (r) {
    case Role::Summon: {
      auto g = app.state<HotkeyState>().lock();
      return f(g->shortcut);
    }
    case Role::Fullscreen: {
      auto g = app.state<FullscreenHotkeyState>().lock();
      return f(g->shortcut);
    }
    case Role::Window: {
      auto g = app.state<WindowHotkeyState>().lock();
      return f(g->shortcut);
    }
    case Role::Grab: {
      auto g = app.state<GrabHotkeyState>().lock();
      return f(g->shortcut);
    }
    case Role::DeliverNext:
      break;
  }
  auto g = app.state<DeliverNextHotkeyState>().lock();
  return f(g->shortcut);
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The order matters: a clash or a failed binding returns before the settings change, so the saved
// text names only a combination that was registered.
Result<std::string> apply_hotkey(app::App& app, Role r, const std::string& accelerator) {
  const HotkeyRole& role = hotkey_role(r);
  if (auto clash = check_hotkey_clash(app, accelerator, role.id)) return err(*clash);
  Result<std::string> shown = bind_shortcut(app, r, accelerator);
  if (!shown) return shown;
  change_settings(app, [&](Settings& s) { s.*role.field = accelerator; });
  // The tooltip names the summon key.
  if (r == Role::Summon) app::refresh_tray(app, coop::coop_count(app));
  return shown;
}

}  // namespace

// The entries must stay in the order of the Role values, because hotkey_role uses the value as an
// index. The default accelerators are stored texts, compared as they stand by the clash check.
const std::array<HotkeyRole, 5>& hotkey_roles() {
  static const std::array<HotkeyRole, 5> roles = {{
      {Role::Summon, "summon", "summon", "Summon Tarvo", &Settings::hotkey,
       "CommandOrControl+Space", "set_hotkey", "reset_hotkey"},
      {Role::Fullscreen, "fullscreen", "full-screen", "Full screen", &Settings::fullscreen_hotkey,
       "CommandOrControl+Shift+Space", "set_fullscreen_hotkey", "reset_fullscreen_hotkey"},
      {Role::Window, "window", "window-snip", "Window snip", &Settings::window_hotkey,
       "CommandOrControl+Alt+W", "set_window_hotkey", "reset_window_hotkey"},
      {Role::Grab, "grab", "text-grab", "Grab text", &Settings::grab_hotkey, "Alt+C",
       "set_grab_hotkey", "reset_grab_hotkey"},
      {Role::DeliverNext, "deliver-next", "deliver-next", "Deliver next",
       &Settings::deliver_next_hotkey, "Alt+V", "set_deliver_next_hotkey",
       "reset_deliver_next_hotkey"},
  }};
  return roles;
}

const HotkeyRole& hotkey_role(Role r) {
  return hotkey_roles()[size_t(r)];
}

// Must run before anything binds or reads a hotkey, since with_binding looks these states up.
// Registering one twice ends the program.
void register_hotkey_states(app::App& app) {
  auto once = [&](bool inserted, const char* name) {
    if (!inserted) fatal(fmt::format("Tarvo: state registered twice: {}", name));
  };
  once(app.manage(HotkeyState{}), HotkeyState::kStateName);
  once(app.manage(FullscreenHotkeyState{}), FullscreenHotkeyState::kStateName);
  once(app.manage(WindowHotkeyState{}), WindowHotkeyState::kStateName);
  once(app.manage(GrabHotkeyState{}), GrabHotkeyState::kStateName);
  once(app.manage(DeliverNextHotkeyState{}), DeliverNextHotkeyState::kStateName);
}

// Returns a copy, so the caller holds no reference into the state after its lock is released.
std::optional<platform::Shortcut> bound_shortcut(app::App& app, Role r) {
  return with_binding(app, r, [](std::optional<platform::Shortcut>& s) { return s; });
}

// Turns a key press into accelerator text: ctrl and shift with "KeyK" give
// "CommandOrControl+Shift+K", and alt with "Digit5" gives "Alt+5". Other codes, such as "Space",
// are kept whole. Nothing is returned without a modifier, or while the key pressed is itself a
// modifier.
std::optional<std::string> build_accelerator(bool ctrl, bool alt, bool shift, bool meta,
                                             const std::string& code) {
  if (!ctrl && !alt && !shift && !meta) return std::nullopt;
  static const char* const kModifierCodes[] = {"AltLeft",     "AltRight",    "MetaLeft",
                                               "MetaRight",   "ShiftLeft",   "ShiftRight",
                                               "ControlLeft", "ControlRight"};
  if (code.empty()) return std::nullopt;
  for (const char* m : kModifierCodes)
    if (code == m) return std::nullopt;
  std::string key = code;
  if (starts_with(code, "Key"))
    key = code.substr(3);
  else if (starts_with(code, "Digit"))
    key = code.substr(5);
  // A bare "Key" or "Digit" leaves nothing after the prefix is cut.
  if (key.empty()) return std::nullopt;
  std::string out;
  // Ctrl and meta share one token, so holding either or both gives the same accelerator.
  if (ctrl || meta) out += "CommandOrControl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  return out + key;
}

std::optional<std::string> check_hotkey_clash(app::App& app, const std::string& accelerator,
                                              const std::string& role_id) {
  auto g = app.state<SettingsState>().lock();
  for (const HotkeyRole& role : hotkey_roles()) {
    // The role being changed is skipped, so setting a key to its present combination is no clash.
    // The comparison is on exact text, which works for texts built by build_accelerator because it
    // writes the modifiers in a fixed order.
    if (role_id == role.id) continue;
    if (g->settings.*role.field == accelerator)
      return fmt::format("that's your {} key. Pick a different combo", role.clash_name);
  }
  return std::nullopt;
}

Result<std::string> bind_shortcut(app::App& app, Role r, const std::string& accelerator) {
  platform::HotkeyFacility& hotkeys = platform::need(app.platform().hotkeys, "hotkeys");
  // Parsed before anything is released, so an unreadable text leaves the old binding untouched.
  Result<platform::Shortcut> parsed = hotkeys.parse(accelerator);
  if (!parsed) return err("not a valid shortcut");
  const platform::Shortcut wanted = *parsed;
  // The role's lock is held through the whole exchange, so another thread cannot see the state
  // between the release and the new registration.
  return with_binding(app, r, [&](std::optional<platform::Shortcut>& held) -> Result<std::string> {
    // Released first, so that binding the combination already held does not register it twice.
    if (held) (void)hotkeys.unregister_shortcut(*held);
    Status registered = hotkeys.register_shortcut(wanted);
    if (registered) {
      held = wanted;
      return display_accelerator(accelerator);
    }
    // The old shortcut goes back; when even that is refused, nothing is
    // registered and the state must not claim otherwise.
    if (held && !hotkeys.register_shortcut(*held)) held.reset();
    return err(fmt::format("couldn't bind {}: {}", accelerator, registered.error()));
  });
}

Result<std::string> set_role_hotkey(app::App& app, Role r, bool ctrl, bool alt, bool shift,
                                    bool meta, const std::string& code) {
  std::optional<std::string> accelerator = build_accelerator(ctrl, alt, shift, meta, code);
  if (!accelerator) return err("press a key with at least one modifier");
  return apply_hotkey(app, r, *accelerator);
}

// Takes the same path as a new key, so a default can be refused: if the window snip was set to
// "Alt+C", resetting the text grab reports a clash and changes nothing.
Result<std::string> reset_role_hotkey(app::App& app, Role r) {
  return apply_hotkey(app, r, hotkey_role(r).default_accelerator);
}

namespace {
std::atomic<bool> g_capture{false};
constexpr const char* kHub = "coop";
}  // namespace

bool hotkey_capture_on() {
  return g_capture.load();
}

Status begin_hotkey_capture(app::App& app) {
  platform::HotkeyFacility& hotkeys = platform::need(app.platform().hotkeys, "hotkeys");
  platform::Window* hub = app.host().window(kHub);
  // Checked before the hotkeys are held off, so this failure leaves nothing to undo.
  if (hub == nullptr) return err("coop window missing");
  if (Status s = hotkeys.hold_off(true); !s) return s;
  // Set before the keyboard grab, so that end_hotkey_capture still restores the hotkeys when the
  // grab fails.
  g_capture = true;
  // Without the keyboard the window manager's combinations never reach the
  // chip; ours are let go all the same.
  if (Status s = hub->grab_keyboard(); !s)
    return err(fmt::format("the hub could not take the keyboard: {}", s.error()));
  return Status();
}

void end_hotkey_capture(app::App& app, bool tell_page) {
  // The exchange lets one caller through for each capture. The page and the foreground tracker may
  // both end it, and the second call does nothing.
  if (!g_capture.exchange(false)) return;
  if (platform::Window* hub = app.host().window(kHub)) {
    (void)hub->release_keyboard();
    // The script tests for the function first, so a page that has not defined it is left alone.
    if (tell_page) (void)hub->eval("window.__coopCaptureEnded && window.__coopCaptureEnded()");
  }
  // Runs even when the hub window is gone, as the hotkeys would otherwise stay held off.
  platform::HotkeyFacility& hotkeys = platform::need(app.platform().hotkeys, "hotkeys");
  if (Status s = hotkeys.hold_off(false); !s) err_line("Tarvo: hotkeys after the capture: {}", s.error());
}

// Each pair is a trigger's label and its shown key. Both are escaped because the result is HTML.
// One failure gets its own sentence; two or more are counted and joined with commas.
std::optional<std::string> format_unbound_hotkeys(
    const std::vector<std::pair<std::string, std::string>>& unbound) {
  if (unbound.empty()) return std::nullopt;
  std::string text;
  if (unbound.size() == 1) {
    text = fmt::format(
        "{}: <b>{}</b> wouldn't bind \u2014 another app may own it. Pick a new key in "
        "Settings \u2192 Triggers",
        html_escape(unbound[0].first), html_escape(unbound[0].second));
  } else {
    std::string items;
    for (const auto& [label, shown] : unbound) {
      if (!items.empty()) items += ", ";
      items += fmt::format("{} (<b>{}</b>)", html_escape(label), html_escape(shown));
    }
    text = fmt::format("{} triggers wouldn't bind: {}. Pick new keys in Settings \u2192 Triggers",
                       unbound.size(), items);
  }
  return "<span class=\"bad\">" + text + "</span>";
}

}  // namespace tarvo::settings
