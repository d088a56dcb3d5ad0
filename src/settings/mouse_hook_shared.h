#pragma once
// Values the mouse hook's thread shares with the rest of the program. Each is
// its own atomic: the hook reads them at every mouse event without a lock, so
// nothing here is read or written as a unit.
#include <atomic>
#include <cstdint>
#include <string>

#include "app/app.h"
#include "platform/types.h"

namespace tarvo::settings {

// mouse_button's copy: 0 first extra button, 1 second, 2 middle.
inline constexpr uint8_t kTriggerX1 = 0;
inline constexpr uint8_t kTriggerX2 = 1;
inline constexpr uint8_t kTriggerMiddle = 2;

// drag_state: which gesture owns the mouse.
inline constexpr uint8_t kDragIdle = 0;
inline constexpr uint8_t kDragTrigger = 1;
inline constexpr uint8_t kDragSession = 2;
inline constexpr uint8_t kDragFastLane = 3;

struct MouseHookShared {
  // Copies of the trigger settings; they hold these values until start-up
  // writes the stored ones.
  std::atomic<uint8_t> trigger_button{kTriggerX1};
  std::atomic<uint8_t> fast_modifier_mask{2};  // Ctrl 1, Alt 2, Shift 4, Win 8
  std::atomic<bool> hook_mb4_enabled{true};
  std::atomic<bool> hook_fast_modifier_enabled{true};
  // With a session armed, a Ctrl+left press belongs to this program.
  std::atomic<bool> hook_session_armed{false};

  // The gesture. drag_state says which one owns the mouse: a claim from 0 is
  // a compare-and-swap, so exactly one gesture owns it at a time.
  std::atomic<uint8_t> drag_state{kDragIdle};
  std::atomic<int32_t> drag_start_x{0}, drag_start_y{0};
  std::atomic<int32_t> drag_end_x{0}, drag_end_y{0};
  // Live from the gesture's start to its end; the end takes it by exchange,
  // so the finish is posted at most once.
  std::atomic<bool> gesture_active{false};
  // Counts the gestures started: the live gesture's number. The snip started
  // by an earlier press can tell it from its own.
  std::atomic<uint64_t> gesture_serial{0};
  // Every gesture up to this number was dropped by a reset (Esc, a refused
  // start, the overlay's dismissal, the session's end): a start of one of
  // them still waiting for the main thread freezes nothing.
  std::atomic<uint64_t> dropped_serial{0};
  // The wheel turned toward the user during a trigger or fast-lane drag.
  std::atomic<bool> diverting{false};
  // A session Ctrl+press may start a cut now.
  std::atomic<bool> cut_gate_open{false};
  // The live gesture is a session Ctrl+drag.
  std::atomic<bool> left_drag{false};
  // Top-left corner of the monitor captured for the snip in progress.
  std::atomic<int32_t> freeze_origin_x{0}, freeze_origin_y{0};
  // Through this the hook posts to the main thread; set once.
  std::atomic<app::App*> hook_app_handle{nullptr};
};

// One gesture as the hook saw it, carried by value in its posts to the main
// thread. The main thread may be busy with the last snip while the hand goes
// on: a start or a release handled late still reads its own points, never
// those of a gesture begun since.
struct Gesture {
  uint64_t serial = 0;
  platform::Point start{}, end{};  // the press's point; the release's (or the latest)
  bool left_drag = false;          // a session Ctrl+drag
  bool diverting = false;          // the wheel sent it to the Coop (at the release)
};

// The one process-wide instance.
MouseHookShared& mouse_hook_shared();

// The live gesture as it stands now.
Gesture live_gesture();

// Ends the live gesture, whichever it is: its release posts nothing and a
// start of it still waiting freezes nothing.
void drop_live_gesture();
// The same, only while the live gesture is the numbered one; a later one is
// left alone.
void drop_gesture(uint64_t serial);

// 0 for "x1" and for any text that names no button, 1 for "x2", 2 for "middle".
uint8_t trigger_button_for(const std::string& mouse_button);

// Tells the hook thread that what it follows changed, so it redoes its grabs
// at once. Without a hook service there is no thread to tell.
void hook_copies_changed(app::App& app);

// Writes the session's armed flag and tells the hook thread.
void set_hook_session_armed(app::App& app, bool armed);

}  // namespace tarvo::settings
