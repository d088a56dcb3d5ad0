#pragma once
// Time as the program sees it. The fake backend's clock is controlled by tests,
// so timed loops and delays run instantly there.
#include <cstdint>
#include <functional>

namespace tarvo::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch (wall clock).
  virtual uint64_t now_ms() = 0;
  // A monotonic millisecond count for measuring intervals.
  virtual uint64_t steady_ms() = 0;
  virtual void sleep_ms(uint64_t ms) = 0;
  // Runs f on a short-lived thread of its own after ms milliseconds. When no
  // thread can be started, the work is skipped with a line on standard error:
  // a missed park or tick is better than an ended program.
  virtual void after(uint64_t ms, std::function<void()> f) = 0;
  // Calls tick every period_ms on one thread of its own until it answers
  // false. The same fall-back when the thread cannot start.
  virtual void every(uint64_t period_ms, std::function<bool()> tick) = 0;
};

}  // namespace tarvo::platform
