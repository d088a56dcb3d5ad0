#pragma once
// The capture-event log: one JSON line per recorded outcome in
// insights/events.jsonl, only ever appended to.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "coop/coop_state.h"

namespace tarvo::coop {

struct CaptureEvent {
  u128 ts = 0;
  int64_t day = 0;  // local calendar date, days since 1970-01-01
  CaptureMethod method = CaptureMethod::Fast;
  SnipOutcome outcome = SnipOutcome::Undeliverable;
  bool operator==(const CaptureEvent&) const = default;
};

// Days since 1970-01-01 of a Gregorian date (month and day from 1).
int64_t day_number(int64_t year, unsigned month, unsigned day);
// The local calendar date at a time in milliseconds since the epoch.
int64_t local_day_number(u128 ms);

// <local data>/com.tarvo.desktop/insights; creates nothing.
std::optional<std::filesystem::path> insights_dir(app::App& app);

// Appends one event stamped now. Failures are reported on standard error only.
void append_capture_event(app::App& app, CaptureMethod method, SnipOutcome outcome);

std::string capture_event_json(const CaptureEvent& e);
// One line: an object of the four keys, or an array of the four values.
Result<CaptureEvent> parse_capture_event(std::string_view line);
// Every line that parses, in file order; the others are left out.
std::vector<CaptureEvent> read_capture_events(std::string_view text);
// The same lines handed to f one at a time.
void for_each_capture_event(std::string_view text,
                            const std::function<void(const CaptureEvent&)>& f);

}  // namespace tarvo::coop
