#include "app/housekeeping.h"

#include <atomic>
#include <memory>

#include "capture/follow.h"
#include "coop/sweeps.h"
#include "perch/session.h"
#include "settings/mouse_hook.h"
#include "settings/settings.h"

namespace tarvo::app {
namespace {

constexpr uint64_t kDefaultRetentionDays = 7;

// One timer per tick, armed again right after the post, so steps keep their
// 3-second pace however long the main thread takes to run them.
void arm_tick(App& app, std::shared_ptr<std::atomic<uint64_t>> ticks) {
  app.clock().after(kTickMs, [&app, ticks] {
    uint64_t n = ++*ticks;
    bool hundredth = n % kRetentionEveryTicks == 0;
    app.host().post([&app, hundredth] { housekeeping(app, hundredth); });
    arm_tick(app, ticks);
  });
}

}  // namespace

unsigned __int128 retention_limit_ms(uint64_t days) {
  if (days == 0) days = kDefaultRetentionDays;
  return (unsigned __int128)days * 86'400'000u;
}

unsigned __int128 smart_clear_limit_ms(uint64_t minutes) {
  return (unsigned __int128)minutes * 60'000u;
}

void start_housekeeping_ticker(App& app) {
  arm_tick(app, std::make_shared<std::atomic<uint64_t>>(0));
}

void housekeeping(App& app, bool hundredth) {
  bool smart_clear;
  uint64_t minutes, days;
  {
    auto s = app.state<settings::SettingsState>().lock();
    smart_clear = s->settings.smart_clear;
    minutes = s->settings.smart_clear_minutes;
    days = s->settings.retention_days;
  }
  if (smart_clear) (void)coop::smart_clear_sweep(app, smart_clear_limit_ms(minutes));
  if (hundredth) {
    (void)coop::retention_sweep(app, retention_limit_ms(days));
    coop::auto_incinerate(app);
  }
  perch::check_session_idle(app);
  capture::rescue_cut_gate(app);
  // A grab another program held may be free now.
  settings::retry_mouse_grabs(app);
}

}  // namespace tarvo::app
