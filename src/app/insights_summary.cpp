#include "app/insights_summary.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "coop/file_io.h"
#include "coop/snip_files.h"
#include "coop/strict_json.h"

namespace tarvo::app {

InsightsSummary summarize_events(const std::vector<coop::CaptureEvent>& events, int64_t today) {
  InsightsSummary s;
  if (events.empty()) return s;
  // Day spans in 128 bits: a corrupt day in the log must not overflow them.
  using i128 = __int128;
  const i128 now = today;
  std::unordered_set<int64_t> days;
  days.reserve(1024);
  int64_t first = events.front().day;
  for (const coop::CaptureEvent& e : events) {
    days.insert(e.day);
    first = std::min(first, e.day);
    if (i128(e.day) > now - 7) ++s.this_week;
    switch (e.method) {
      case coop::CaptureMethod::Fast:
        ++s.fast;
        break;
      case coop::CaptureMethod::Session:
        ++s.session;
        break;
      case coop::CaptureMethod::Fullscreen:
        ++s.fullscreen;
        break;
      case coop::CaptureMethod::Window:
        ++s.window;
        break;
      case coop::CaptureMethod::Text:
        ++s.text;
        break;
    }
    switch (e.outcome) {
      case coop::SnipOutcome::Delivered:
        ++s.delivered;
        break;
      case coop::SnipOutcome::Unconfirmed:
        ++s.unconfirmed;
        break;
      case coop::SnipOutcome::Undeliverable:
        ++s.undeliverable;
        break;
      case coop::SnipOutcome::Gathered:
        ++s.gathered;
        break;
    }
  }
  s.total = events.size();
  i128 span = std::max<i128>(now - i128(first) + 1, 1);
  s.days_tracked = span > i128(UINT64_MAX) ? UINT64_MAX : uint64_t(span);
  i128 cur = days.count(today) ? now : now - 1;
  while (cur >= INT64_MIN && days.count(int64_t(cur))) {
    ++s.streak_days;
    --cur;
  }
  s.avg_per_day = double(s.total) / double(s.days_tracked);
  return s;
}

InsightsSummary insights_summary(App& app) {
  std::optional<std::filesystem::path> dir = coop::insights_dir(app);
  if (!dir) return {};
  std::string text;
  if (coop::read_file(*dir / "events.jsonl", text) != coop::ReadStatus::Ok) return {};
  if (!coop::json::valid_utf8(text)) return {};
  std::vector<coop::CaptureEvent> events = coop::read_capture_events(text);
  return summarize_events(events, coop::local_day_number(coop::now_ms(app)));
}

std::string insights_json(const InsightsSummary& s) {
  nlohmann::ordered_json j;
  j["total"] = s.total;
  j["this_week"] = s.this_week;
  j["avg_per_day"] = s.avg_per_day;
  j["streak_days"] = s.streak_days;
  j["days_tracked"] = s.days_tracked;
  j["fast"] = s.fast;
  j["session"] = s.session;
  j["fullscreen"] = s.fullscreen;
  j["window"] = s.window;
  j["text"] = s.text;
  j["delivered"] = s.delivered;
  j["unconfirmed"] = s.unconfirmed;
  j["undeliverable"] = s.undeliverable;
  j["gathered"] = s.gathered;
  return j.dump();
}

}  // namespace tarvo::app
