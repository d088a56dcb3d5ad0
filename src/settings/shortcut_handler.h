#pragma once
// The one handler of every registered global shortcut.
#include "app/app.h"
#include "capture/hotkey_snips.h"
#include "delivery/deliver_next.h"
#include "delivery/text_grab.h"
#include "perch/session.h"
#include "platform/desktop.h"

namespace tarvo::settings {

// What the roles start. Tests point them at recorders.
struct ShortcutTargets {
  void (*snip_full_screen)(app::App&) = capture::snip_full_screen;
  void (*snip_window)(app::App&, bool under_cursor) = capture::snip_window;
  void (*trigger_text_grab)(app::App&) = delivery::trigger_text_grab;
  void (*trigger_deliver_next)(app::App&) = delivery::trigger_deliver_next;
  bool (*session_armed)(app::App&) = perch::session_armed;
  void (*arm_session)(app::App&) = perch::arm_session;
  void (*disarm_session)(app::App&) = perch::disarm_session;
};
ShortcutTargets& shortcut_targets();

// Presses only: the role whose state holds the shortcut starts its action.
// Summon is looked up last and keeps HotkeyState locked while it arms or ends
// the session: a hotkey state first, then any other, is the lock order.
void on_global_shortcut(app::App& app, const platform::Shortcut& pressed,
                        platform::KeyEventState state);

}  // namespace tarvo::settings
