/*
 * Holds the one set of atomics shared by the hook thread and the rest of the program, with helpers
 * that copy or drop the gesture in them and tell the hook of changes.
 */
#include "settings/mouse_hook_shared.h"

#include <string>

namespace tarvo::settings {

MouseHookShared& mouse_hook_shared() {
  static MouseHookShared shared;
  return shared;
}

Gesture live_gesture() {
  MouseHookShared& h = mouse_hook_shared();
  Gesture g;
  g.serial = h.gesture_serial.load();
  g.start = {h.drag_start_x.load(), h.drag_start_y.load()};
  g.end = {h.drag_end_x.load(), h.drag_end_y.load()};
  g.left_drag = h.left_drag.load();
  g.diverting = h.diverting.load();
  return g;
}

void drop_live_gesture() {
  MouseHookShared& h = mouse_hook_shared();
  uint64_t serial = h.gesture_serial.load();
  h.gesture_active = false;
  h.left_drag = false;
  h.drag_state = kDragIdle;
  h.diverting = false;
  // The mark only rises: a failed exchange reloads seen, and the loop stops once the stored number
  // is serial or later. With 5 stored and serial 7 it ends at 7.
  uint64_t seen = h.dropped_serial.load();
  while (seen < serial && !h.dropped_serial.compare_exchange_weak(seen, serial)) {
  }
}

void drop_gesture(uint64_t serial) {
  if (mouse_hook_shared().gesture_serial.load() == serial) drop_live_gesture();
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
  // mouse_grabs reads this flag, so it is stored before the hook is told.
  mouse_hook_shared().hook_session_armed.store(armed);
  hook_copies_changed(app);
}

}  // namespace tarvo::settings
