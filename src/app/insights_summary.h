#pragma once
// The Insights view's counts over the whole capture-event log.
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "coop/events.h"

namespace tarvo::app {

struct InsightsSummary {
  uint64_t total = 0;
  uint64_t this_week = 0;
  double avg_per_day = 0;
  uint64_t streak_days = 0;
  uint64_t days_tracked = 0;
  uint64_t fast = 0, session = 0, fullscreen = 0, window = 0, text = 0;
  uint64_t delivered = 0, unconfirmed = 0, undeliverable = 0, gathered = 0;
  bool operator==(const InsightsSummary&) const = default;
};

// The counts of events as seen on day `today`.
InsightsSummary summarize_events(const std::vector<coop::CaptureEvent>& events, int64_t today);
// Reads the log and counts it; never fails (a missing log counts as empty).
InsightsSummary insights_summary(App& app);
// The fourteen keys in their fixed order.
std::string insights_json(const InsightsSummary& s);

}  // namespace tarvo::app
