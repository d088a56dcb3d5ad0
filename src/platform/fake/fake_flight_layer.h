#pragma once
// The flight layer on the fake: records the flights it is asked for.
#include <mutex>
#include <optional>
#include <vector>

#include "platform/fake/fake_host.h"
#include "platform/flight_layer.h"

namespace tarvo::platform::fake {

class FakeFlightLayer : public FlightLayer {
 public:
  explicit FakeFlightLayer(ActionLog& log) : log_(log) {}

  Status set_strip(const Image& strip) override;
  bool available() override { return available_; }
  Status fly(const FlightPlan& plan) override;
  Status stop() override;

  // Every flight asked for, oldest first.
  std::vector<FlightPlan> flights() const;
  // The flight that would be on screen now (none after a stop).
  std::optional<FlightPlan> flying() const;
  Size strip() const;
  void set_available(bool a) { available_ = a; }
  void fail_next_flight() { fail_next_ = true; }

 private:
  ActionLog& log_;
  mutable std::mutex m_;
  std::vector<FlightPlan> flights_;
  std::optional<FlightPlan> flying_;
  Size strip_{};
  bool available_ = true;
  bool fail_next_ = false;
};

}  // namespace tarvo::platform::fake
