#include "settings/mouse_hook_shared.h"

#include <string>

namespace tarvo::settings {

MouseHookShared& mouse_hook_shared() {
  static MouseHookShared shared;
  return shared;
}

uint8_t trigger_button_for(const std::string& mouse_button) {
  if (mouse_button == "x2") return kTriggerX2;
  if (mouse_button == "middle") return kTriggerMiddle;
  return kTriggerX1;
}

void hook_copies_changed(app::App& app) {
  if (platform::MouseHook* hook = app.platform().mouse_hook) hook->grabs_changed();
}

void set_hook_session_armed(app::App& app, bool armed) {
  mouse_hook_shared().hook_session_armed.store(armed);
  hook_copies_changed(app);
}

}  // namespace tarvo::settings
