#pragma once
// The flight layer on the fake: records the flights it is asked for.
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/fake/fake_host.h"
#include "platform/flight_layer.h"

namespace tarvo::platform::fake {

class FakeFlightLayer : public FlightLayer {
 public:
  FakeFlightLayer(ActionLog& log, Clock& clock) : log_(log), clock_(clock) {}

  Status set_strip(const Image& strip) override;
  bool available() override { return available_; }
  Status fly(const FlightPlan& plan) override;
  Status show_note(const NotePlan& note) override;
  Status stop() override;

  // Every flight asked for, oldest first.
  std::vector<FlightPlan> flights() const;
  // The flight that would be on screen now (none after a stop).
  std::optional<FlightPlan> flying() const;
  // The note that would be on screen now; it goes when its hold ends on the
  // test's clock, or at a stop.
  std::optional<NotePlan> note() const;
  Size strip() const;
  void set_available(bool a) { available_ = a; }
  // The next fly or show_note fails.
  void fail_next() { fail_next_ = true; }

 private:
  ActionLog& log_;
  Clock& clock_;
  mutable std::mutex m_;
  std::vector<FlightPlan> flights_;
  std::optional<FlightPlan> flying_;
  std::optional<NotePlan> note_;
  uint64_t note_until_ = 0;
  Size strip_{};
  bool available_ = true;
  bool fail_next_ = false;
};

}  // namespace tarvo::platform::fake
