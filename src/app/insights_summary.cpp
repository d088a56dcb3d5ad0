/*
 * Reduces a stream of capture events to one fixed record of counts and turns that record into
 * JSON. The in-memory path and the log path both feed a Tally one event at a time, then call
 * finish for the derived figures. The log path gives up all its counts when the read fails or a
 * block is not valid UTF-8.
 */
#include "app/insights_summary.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "coop/file_io.h"
#include "coop/snip_files.h"
#include "util/log.h"
#include "util/utf8.h"

namespace tarvo::app {

namespace {

// Counts events one at a time; the log is never held whole in memory.
// Day spans in 128 bits: a corrupt day in the log must not overflow them.
using i128 = __int128;

class Tally {
 public:
  explicit Tally(int64_t today) : today_(today) {}

  void add(const coop::CaptureEvent& e) {
    ++total_;
    // A log is written in time order: most events fall on the day before them.
    if (total_ == 1 || e.day != last_day_) days_.insert(e.day);
    last_day_ = e.day;
    if (total_ == 1 || e.day < first_) first_ = e.day;
    // With today at 100 the bound is 93, so days 94 to 100 count, and so does a day after today.
    if (i128(e.day) > i128(today_) - 7) ++this_week_;
    // The enum values are used as indexes: a method must be below 5 and an outcome below 4, and
    // finish relies on the same order when it names the slots.
    ++methods_[size_t(e.method)];
    ++outcomes_[size_t(e.outcome)];
  }

  InsightsSummary finish() {
    InsightsSummary s;
    if (total_ == 0) return s;
    const int64_t today = today_;
    const i128 now = today;
    s.this_week = this_week_;
    s.total = total_;
    // Both ends count: first day 98 and today 100 give 3. A first day after today is raised to 1,
    // which also keeps the average's divisor above zero.
    i128 span = std::max<i128>(now - i128(first_) + 1, 1);
    // The widest possible span is 2^64 days, one more than the field holds, so it is capped.
    s.days_tracked = span > i128(UINT64_MAX) ? UINT64_MAX : uint64_t(span);
    // A day without captures so far does not break the streak: days 97, 98 and 99 with today at
    // 100 still give 3.
    i128 cur = days_.count(today) ? now : now - 1;
    // The lower bound keeps the cast back to 64 bits in range.
    while (cur >= INT64_MIN && days_.count(int64_t(cur))) {
      ++s.streak_days;
      --cur;
    }
    s.avg_per_day = double(s.total) / double(s.days_tracked);
    s.fast = methods_[0];
    s.session = methods_[1];
    s.fullscreen = methods_[2];
    s.window = methods_[3];
    s.text = methods_[4];
    s.delivered = outcomes_[0];
    s.unconfirmed = outcomes_[1];
    s.undeliverable = outcomes_[2];
    s.gathered = outcomes_[3];
    return s;
  }

 private:
  int64_t today_;
  uint64_t total_ = 0;
  uint64_t this_week_ = 0;
  int64_t first_ = 0;
  int64_t last_day_ = 0;
  std::unordered_set<int64_t> days_;
  uint64_t methods_[5] = {};
  uint64_t outcomes_[4] = {};
};

}  // namespace

InsightsSummary summarize_events(const std::vector<coop::CaptureEvent>& events, int64_t today) {
  Tally t(today);
  for (const coop::CaptureEvent& e : events) t.add(e);
  return t.finish();
}

InsightsSummary insights_summary(App& app) {
  std::optional<std::filesystem::path> dir = coop::insights_dir(app);
  if (!dir) return {};
  // Today is fixed once before the read, so a read that crosses midnight still counts against a
  // single day.
  Tally t(coop::local_day_number(coop::now_ms(app)));
  bool utf8 = true;
  coop::ReadStatus read =
      coop::for_each_line_block(*dir / "events.jsonl", [&](std::string_view block) {
        // The assignment is also the callback's result; the flag lets the check after the read
        // tell bad text apart.
        if (!utf8::valid(block)) return utf8 = false;
        coop::for_each_capture_event(block, [&](const coop::CaptureEvent& e) { t.add(e); });
        return true;
      });
  if (read == coop::ReadStatus::NotRegular)
    err_line("Insights: {} is not a regular file; not read", (*dir / "events.jsonl").string());
  // The tally may already hold earlier blocks; they are dropped rather than shown as a partial
  // count.
  if (read != coop::ReadStatus::Ok || !utf8) return {};
  return t.finish();
}

std::string insights_json(const InsightsSummary& s) {
  // The ordered type keeps insertion order, where plain json would sort the keys.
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
