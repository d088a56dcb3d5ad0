/*
 * Counts clean deliveries under the settings lock and starts the coach timer after releasing it.
 */
#include "settings/coaching.h"

#include "perch/coach.h"
#include "settings/settings.h"

namespace tarvo::settings {

void count_clean_delivery(app::App& app) {
  uint32_t count = 0;
  {
    auto g = app.state<SettingsState>().lock();
    Settings& s = g->settings;
    if (s.tip_level != "coach" || s.coach_asked) return;
    if (s.coach_clean_deliveries < UINT32_MAX) ++s.coach_clean_deliveries;
    count = s.coach_clean_deliveries;
    // Saved with the count, so later deliveries return early, even after a restart.
    if (count > 4) s.coach_asked = true;
    save_settings(app, s);
  }
  if (count >= 5) perch::perch_coach_timer(app);
}

}  // namespace tarvo::settings
