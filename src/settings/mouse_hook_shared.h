#pragma once
// Values the mouse hook's thread shares with the rest of the program. Each is
// its own atomic: the hook reads them at every mouse event without a lock, so
// nothing here is read or written as a unit.
#include <atomic>
#include <cstdint>
#include <string>

#include "app/app.h"

namespace tarvo::settings {

// mouse_button's copy: 0 first extra button, 1 second, 2 middle.
inline constexpr uint8_t kTriggerX1 = 0;
inline constexpr uint8_t kTriggerX2 = 1;
inline constexpr uint8_t kTriggerMiddle = 2;

struct MouseHookShared {
  // Copies of the trigger settings; they hold these values until start-up
  // writes the stored ones.
  std::atomic<uint8_t> trigger_button{kTriggerX1};
  std::atomic<uint8_t> fast_modifier_mask{2};  // Ctrl 1, Alt 2, Shift 4, Win 8
  std::atomic<bool> hook_mb4_enabled{true};
  std::atomic<bool> hook_fast_modifier_enabled{true};
  // With a session armed, a Ctrl+left press belongs to this program.
  std::atomic<bool> hook_session_armed{false};
};

// The one process-wide instance.
MouseHookShared& mouse_hook_shared();

// 0 for "x1" and for any text that names no button, 1 for "x2", 2 for "middle".
uint8_t trigger_button_for(const std::string& mouse_button);

// Tells the hook thread that what it follows changed, so it redoes its grabs
// at once. Without a hook service there is no thread to tell.
void hook_copies_changed(app::App& app);

// Writes the session's armed flag and tells the hook thread.
void set_hook_session_armed(app::App& app, bool armed);

}  // namespace tarvo::settings
