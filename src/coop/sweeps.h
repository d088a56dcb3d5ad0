#pragma once
// The automatic sweeps: smart clear, retention and trash expiry.
#include <cstdint>

#include "app/app.h"
#include "coop/coop_state.h"

namespace tarvo::coop {

inline constexpr u128 TRASH_TTL_MS = 604'800'000;

// now − ts, or 0 when ts lies in the future.
constexpr u128 age_ms(u128 now, u128 ts) {
  return ts > now ? 0 : now - ts;
}

// Archives delivered waiting entries older than the limit (by outcome_at_ms,
// else timestamp_ms); answers how many.
uint64_t smart_clear_sweep(app::App& app, u128 limit_ms);
// Removes waiting and archived entries captured longer ago than the limit,
// with their files; answers how many.
uint64_t retention_sweep(app::App& app, u128 limit_ms);
// Incinerates what has lain in the trash for more than seven days.
void auto_incinerate(app::App& app);

}  // namespace tarvo::coop
