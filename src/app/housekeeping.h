#pragma once
// The periodic maintenance: every 3 s a step is posted to the main thread.
#include <cstdint>

#include "app/app.h"

namespace tarvo::app {

inline constexpr uint64_t kTickMs = 3000;
inline constexpr uint64_t kRetentionEveryTicks = 100;

// Sweep ages in milliseconds, wide enough that no stored value overflows. A
// retention of 0 days, which only a hand-edited file can hold, counts as the
// default 7 days rather than "remove everything".
unsigned __int128 retention_limit_ms(uint64_t days);
unsigned __int128 smart_clear_limit_ms(uint64_t minutes);

// Starts the ticker; it runs for the life of the process. A step posted while
// the main thread is busy waits in the event loop, so steps can pile up.
void start_housekeeping_ticker(App& app);

// One step, on the main thread: smart clear when on; on every 100th tick
// retention and then trash expiry; then the session idle check and the
// cut-gate rescue.
void housekeeping(App& app, bool hundredth);

}  // namespace tarvo::app
