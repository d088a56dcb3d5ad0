/*
 * Routes a global shortcut press to the action of the role that holds it. The roles in the table
 * are tried in order and the first match ends the search; the shortcut in HotkeyState is compared
 * only when they all miss. Actions are reached through the pointers in shortcut_targets.
 */
#include "settings/shortcut_handler.h"

#include "capture/snip_flags.h"
#include "settings/hotkeys.h"
#include "settings/mouse_hook.h"

namespace tarvo::settings {
namespace {

// An empty slot matches nothing, and id, modifiers and key must all agree.
bool same(const std::optional<platform::Shortcut>& held, const platform::Shortcut& pressed) {
  return held && held->id == pressed.id && held->mods == pressed.mods && held->key == pressed.key;
}

}  // namespace

ShortcutTargets& shortcut_targets() {
  static ShortcutTargets t;
  return t;
}

void on_global_shortcut(app::App& app, const platform::Shortcut& pressed,
                        platform::KeyEventState state) {
  if (state != platform::KeyEventState::Pressed) return;
  // Done before the lookup, so it happens even when no role matches the press.
  if (pressed.mods & (platform::kModAlt | platform::kModSuper)) send_dummy_key(app);

  struct Action {
    Role role;
    void (*run)(app::App&);
  };
  // The table is built once, but each lambda reads its pointer at the press, so a replaced target
  // takes effect at once.
  static const Action kActions[] = {
      {Role::Fullscreen, [](app::App& a) { shortcut_targets().snip_full_screen(a); }},
      // The window under the mouse pointer.
      {Role::Window, [](app::App& a) { shortcut_targets().snip_window(a, true); }},
      {Role::Grab, [](app::App& a) { shortcut_targets().trigger_text_grab(a); }},
      {Role::DeliverNext, [](app::App& a) { shortcut_targets().trigger_deliver_next(a); }},
  };
  for (const Action& action : kActions) {
    // The role's lock is let go before its action runs.
    if (same(bound_shortcut(app, action.role), pressed)) {
      action.run(app);
      return;
    }
  }

  auto summon = app.state<HotkeyState>().lock();
  if (!same(summon->shortcut, pressed)) return;
  ShortcutTargets& t = shortcut_targets();
  // The snip check guards arming only: an armed session is ended even during a snip.
  if (t.session_armed(app))
    t.disarm_session(app);
  else if (!capture::snip_flags().snipping)  // a summon during a snip is ignored
    t.arm_session(app);
}

}  // namespace tarvo::settings
