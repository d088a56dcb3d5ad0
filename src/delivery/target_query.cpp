/*
 * Works out whether a delivery would land at this moment and writes the answer as JSON. The known
 * foreign window gives an executable name and that a tier, which settles everything except smart.
 * For smart the focused field decides: while the target is in front its cached focus is classified
 * and stored in SmartAimCache, and otherwise the stored answer serves if it belongs to the same
 * window.
 */
#include "delivery/target_query.h"

#include <nlohmann/json.hpp>

#include "delivery/classify.h"
#include "delivery/smart_aim.h"
#include "delivery/tiers.h"
#include "platform/platform.h"
#include "settings/foreground.h"

namespace tarvo::delivery {

DeliverTarget coop_deliver_target(app::App& app) {
  DeliverTarget t;
  const platform::WindowId target = settings::known_foreign_window(app);
  if (target == 0) return t;
  std::optional<std::string> exe = window_exe_name(app, target);
  // An unreadable name counts as ask, so it still gives a target, with field and blocked both
  // none.
  const DestinationTier tier = exe ? destination_tier(app, *exe) : DestinationTier::Ask;
  t.name = exe ? app_display_name(app, *exe) : "that window";
  if (tier != DestinationTier::Smart) {
    t.no_fly = tier == DestinationTier::Never;
    t.has_target = !t.no_fly;
    return t;
  }

  platform::WindowQueries& windows = platform::need(app.platform().windows, "window queries");
  auto& cache = app.state<SmartAimCache>();
  if (windows.foreground_window() == target) {
    // The pages poll several times a second: the focus comes from the
    // backend's cache, never from a search of the target's tree.
    auto pid = windows.window_pid(target);
    std::optional<FocusReading> r = pid ? cached_focus_reading(app, *pid) : std::nullopt;
    // No process id or no cached reading ends as NoTextField, hence blocked "unknown" and no
    // target.
    FocusKind kind = r ? r->kind : FocusKind::NoTextField;
    switch (kind) {
      case FocusKind::TextField:
        t.field = ascii_lower(r->name).find("chat") != std::string::npos ? "chat box"
                                                                         : "text field";
        break;
      case FocusKind::CodeField:
        t.blocked = "code";
        break;
      case FocusKind::Terminal:
        t.blocked = "terminal";
        break;
      case FocusKind::NoTextField:
        t.blocked = "unknown";
        break;
    }
    // Refusals are stored as well, so an older usable field does not outlive them.
    cache.lock()->last = SmartAim{t.field, target, t.blocked};
  } else {
    auto g = cache.lock();
    if (g->last && g->last->window == target) {
      t.field = g->last->field;
      t.blocked = g->last->blocked;
    } else {
      t.blocked = "unknown";
    }
  }
  t.has_target = t.field.has_value();
  return t;
}

std::string deliver_target_json(const DeliverTarget& t) {
  auto opt = [](const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["has_target"] = t.has_target;
  j["name"] = t.name;
  j["no_fly"] = t.no_fly;
  j["field"] = opt(t.field);
  j["blocked"] = opt(t.blocked);
  // By default dump throws on invalid UTF-8; with replace an odd application name cannot fail the
  // query.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarvo::delivery
