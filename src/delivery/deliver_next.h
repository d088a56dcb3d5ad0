#pragma once
// The deliver-next hotkey: the oldest waiting round goes into the
// application the user is working in, one round a press.
#include "app/app.h"

namespace tarvo::delivery {

// True from an accepted press until its delivery has finished.
bool deliver_next_busy();

// Hotkey press: presses during a running delivery are dropped, not queued.
void trigger_deliver_next(app::App& app);

// The thread's body; its outcome reaches the user through perch notes and
// standard-error lines only.
void deliver_next(app::App& app);

}  // namespace tarvo::delivery
