#include "settings/mouse_hook.h"

#include "capture/snip_flags.h"
#include "perch/notes.h"
#include "settings/fast_lane.h"
#include "settings/mouse_hook_shared.h"
#include "util/html_escape.h"
#include "util/log.h"

namespace tarvo::settings {
namespace {

using platform::MouseButton;
using platform::MouseEvent;

constexpr bool kSwallow = true;
constexpr bool kPass = false;

// Runs f on the main thread with the handle, when there is one.
template <class F>
void post(F f) {
  app::App* app = mouse_hook_shared().hook_app_handle.load();
  if (app == nullptr) return;
  app->host().post([app, f] { f(*app); });
}

bool claim(uint8_t state) {
  uint8_t idle = kDragIdle;
  return mouse_hook_shared().drag_state.compare_exchange_strong(idle, state);
}

void start_gesture(platform::Point p) {
  MouseHookShared& h = mouse_hook_shared();
  h.drag_start_x = p.x;
  h.drag_start_y = p.y;
  h.drag_end_x = p.x;
  h.drag_end_y = p.y;
  Gesture g;
  g.serial = h.gesture_serial.fetch_add(1) + 1;
  g.start = g.end = p;
  g.left_drag = h.drag_state.load() == kDragSession;
  h.gesture_active = true;
  h.diverting = false;
  post([g](app::App& a) { hook_targets().begin_snip(a, "mouse", g); });
}

// The release that ends a gesture: the end point, then the finish once,
// carrying the gesture's own points as they were at the release.
void end_gesture(platform::Point p) {
  MouseHookShared& h = mouse_hook_shared();
  Gesture g;
  g.left_drag = h.drag_state.load() == kDragSession;
  h.drag_state = kDragIdle;
  h.drag_end_x = p.x;
  h.drag_end_y = p.y;
  if (!h.gesture_active.exchange(false)) return;
  g.serial = h.gesture_serial.load();
  g.start = {h.drag_start_x.load(), h.drag_start_y.load()};
  g.end = p;
  g.diverting = h.diverting.load();
  post([g](app::App& a) { hook_targets().finish_cut(a, g); });
}

MouseButton trigger_of(uint8_t copy) {
  if (copy == kTriggerX2) return MouseButton::X2;
  if (copy == kTriggerMiddle) return MouseButton::Middle;
  return MouseButton::X1;  // any other value acts as the first extra button
}

constexpr uint32_t kHeldBits =
    platform::kModCtrl | platform::kModAlt | platform::kModShift | platform::kModSuper;

bool left_down(const MouseEvent& e) {
  MouseHookShared& h = mouse_hook_shared();
  if (h.hook_session_armed && (e.mods & platform::kModCtrl)) {
    if (h.drag_state != kDragIdle) return kSwallow;
    if (!h.cut_gate_open) {
      post([](app::App& a) { hook_targets().follow_nudge(a); });
      return kSwallow;
    }
    if (!claim(kDragSession)) return kSwallow;
    h.left_drag = true;
    start_gesture(e.pos);
    return kSwallow;
  }
  uint8_t mask = h.fast_modifier_mask;
  if (!h.hook_fast_modifier_enabled || mask == 0) return kPass;
  // Exactly the fast-lane set: one modifier more or fewer passes on.
  if ((e.mods & kHeldBits) != mask) return kPass;
  if (!claim(kDragFastLane)) return kSwallow;
  if (mask & (kFastAlt | kFastWin)) {
    if (app::App* app = h.hook_app_handle.load()) send_dummy_key(*app);
  }
  start_gesture(e.pos);
  return kSwallow;
}

}  // namespace

HookTargets& hook_targets() {
  static HookTargets t;
  return t;
}

bool mouse_hook_proc(const MouseEvent& e) {
  MouseHookShared& h = mouse_hook_shared();
  switch (e.kind) {
    case MouseEvent::Kind::Move:
      if (h.gesture_active) {
        h.drag_end_x = e.pos.x;
        h.drag_end_y = e.pos.y;
        if (app::App* app = h.hook_app_handle.load()) hook_targets().track_drag(*app);
      }
      return kPass;
    case MouseEvent::Kind::Wheel: {
      uint8_t state = h.drag_state;
      if (!h.gesture_active || (state != kDragTrigger && state != kDragFastLane)) return kPass;
      // Toward the user diverts the snip to the Coop; away takes that back.
      if (e.wheel_delta < 0) h.diverting = true;
      if (e.wheel_delta > 0) h.diverting = false;
      // A native pill shows the new destination at once.
      if (app::App* app = h.hook_app_handle.load()) hook_targets().track_drag(*app);
      return kSwallow;
    }
    case MouseEvent::Kind::Down:
    case MouseEvent::Kind::Up:
      break;
  }
  bool down = e.kind == MouseEvent::Kind::Down;
  if (e.button == MouseButton::Left) {
    if (down) return left_down(e);
    uint8_t state = h.drag_state;
    if (state != kDragSession && state != kDragFastLane) return kPass;
    end_gesture(e.pos);
    return kSwallow;
  }
  if (!h.hook_mb4_enabled || e.button != trigger_of(h.trigger_button)) return kPass;
  if (down) {
    if (!claim(kDragTrigger)) return kSwallow;
    start_gesture(e.pos);
    return kSwallow;
  }
  // The trigger's release is ours whatever the state, so a refused or reset
  // gesture never lets a lone release through.
  if (h.drag_state == kDragTrigger) end_gesture(e.pos);
  return kSwallow;
}

platform::MouseGrabs mouse_grabs() {
  MouseHookShared& h = mouse_hook_shared();
  platform::MouseGrabs g;
  if (h.hook_mb4_enabled) g.trigger = trigger_of(h.trigger_button);
  uint8_t mask = h.fast_modifier_mask;
  if (h.hook_fast_modifier_enabled && mask != 0) g.fast_lane_mods = mask;
  g.session_ctrl = h.hook_session_armed;
  return g;
}

void spawn_mouse_hook_thread(app::App& app) {
  app::App* none = nullptr;
  mouse_hook_shared().hook_app_handle.compare_exchange_strong(none, &app);
  platform::MouseHook* hook = app.platform().mouse_hook;
  if (hook == nullptr) {
    err_line(
        "Tarvo: mouse hook install failed, MB4 trigger disabled: no mouse hook on this "
        "platform");
    return;
  }
  Status s = hook->start(mouse_grabs, mouse_hook_proc, report_mouse_grab);
  if (!s) err_line("Tarvo: mouse hook install failed, MB4 trigger disabled: {}", s.error());
}

std::string gesture_name(platform::MouseGesture g) {
  switch (g) {
    case platform::MouseGesture::Trigger:
      return "trigger-button drag";
    case platform::MouseGesture::FastLane:
      return "fast-lane drag";
    case platform::MouseGesture::SessionCtrl:
      return "session Ctrl+drag";
  }
  return "mouse gesture";
}

void report_mouse_grab(platform::MouseGesture g, const std::optional<std::string>& refusal) {
  std::string name = gesture_name(g);
  if (!refusal) {
    err_line("Tarvo: mouse hook: the {} works again", name);
    return;
  }
  err_line("Tarvo: mouse hook: the {} is off: {}", name, *refusal);
  std::string note = fmt::format(
      "<span class=\"bad\">The {} is off: {}. It comes back by itself once that "
      "program lets go.</span>",
      name, html_escape(*refusal));
  // A failure: it speaks at every tip level.
  post([note](app::App& a) { perch::perch_note(a, note); });
}

void retry_mouse_grabs(app::App& app) {
  if (platform::MouseHook* hook = app.platform().mouse_hook) hook->grabs_changed();
}

void send_dummy_key(app::App& app) {
  // Awaits the input service; without it there is nothing to send.
  if (platform::Input* input = app.platform().input) input->dummy_key();
}

Mb4Poll mb4_poll() {
  MouseHookShared& h = mouse_hook_shared();
  Mb4Poll p;
  // A press made since the snip on screen began is not its drag.
  p.active = h.gesture_active && h.gesture_serial.load() == capture::snip_flags().gesture.load();
  int32_t ox = h.freeze_origin_x, oy = h.freeze_origin_y;
  p.x1 = h.drag_start_x - ox;
  p.y1 = h.drag_start_y - oy;
  p.x2 = h.drag_end_x - ox;
  p.y2 = h.drag_end_y - oy;
  p.diverting = h.diverting;
  return p;
}

}  // namespace tarvo::settings
