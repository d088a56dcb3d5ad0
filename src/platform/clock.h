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
  // Runs f on a short-lived thread of its own after ms milliseconds.
  virtual void after(uint64_t ms, std::function<void()> f) = 0;
};

}  // namespace tarvo::platform
