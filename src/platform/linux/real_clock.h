/*
 * A stateless Clock over the system's clocks and threads; callbacks run off the caller's thread
 * and must own what they use.
 */
#pragma once
#include "platform/clock.h"

namespace tarvo::platform::linux_backend {

class RealClock : public Clock {
 public:
  uint64_t now_ms() override;
  uint64_t steady_ms() override;
  void sleep_ms(uint64_t ms) override;
  void after(uint64_t ms, std::function<void()> f) override;
  void every(uint64_t period_ms, std::function<bool()> tick) override;
};

}  // namespace tarvo::platform::linux_backend
