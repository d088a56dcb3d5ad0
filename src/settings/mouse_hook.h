#pragma once
// The mouse hook's logic: the three gestures (trigger-button drag, fast-lane
// left drag, the session's Ctrl+left drag), what each event does to
// MouseHookShared, which events are swallowed, and the posts to the main
// thread. The platform's hook thread calls mouse_hook_proc for every event it
// sees; it takes no lock and never waits.
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"
#include "capture/follow.h"
#include "capture/overlay_control.h"
#include "capture/snip.h"
#include "platform/desktop.h"
#include "settings/mouse_hook_shared.h"

namespace tarvo::settings {

// What the hook's posts run on the main thread, in the order of the events;
// each start and finish carries its gesture. Tests point them at recorders.
struct HookTargets {
  void (*begin_snip)(app::App&, const std::string&, const Gesture&) = capture::begin_snip;
  void (*finish_cut)(app::App&, const Gesture&) = capture::finish_cut;
  void (*follow_nudge)(app::App&) = capture::follow_nudge;
  // Called on the hook thread itself, not posted: the drawing keeps up with
  // the hand even while the main thread is busy.
  void (*track_drag)(app::App&) = capture::track_drag;
};
HookTargets& hook_targets();

// True when the event belongs to a gesture and is kept from other programs.
bool mouse_hook_proc(const platform::MouseEvent& e);

// The presses the platform's hook must see, from the hook's copies.
platform::MouseGrabs mouse_grabs();

// Keeps the handle for the posts (a second call keeps the first) and starts
// the platform's hook. A hook that cannot be installed is reported and no
// gesture works; the rest of the program goes on.
void spawn_mouse_hook_thread(app::App& app);

// The hook's word on one gesture (any thread): a refusal goes to standard
// error and, as a note naming the gesture, to the user; the hook reports a
// refusal once, however often its retries fail.
void report_mouse_grab(platform::MouseGesture g, const std::optional<std::string>& refusal);
std::string gesture_name(platform::MouseGesture g);

// Asks the hook to take the grabs it was refused (the housekeeping tick).
void retry_mouse_grabs(app::App& app);

// The press and release of the dummy key that keeps a held Alt or Super from
// opening a menu; the platform decides what that is.
void send_dummy_key(app::App& app);

// The live drag as the overlay polls it: corners in frozen-frame pixels.
struct Mb4Poll {
  bool active = false;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool diverting = false;
};
Mb4Poll mb4_poll();

}  // namespace tarvo::settings
