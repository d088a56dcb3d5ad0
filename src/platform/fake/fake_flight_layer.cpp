/*
 * Records flights and notes instead of drawing them. fly and show_note share one failure flag, and
 * stop takes down both the flight and the note. A flight lasts until it is replaced or stopped,
 * while a note's expiry is worked out from the clock when it is read.
 */
#include "platform/fake/fake_flight_layer.h"

#include <fmt/format.h>

namespace tarvo::platform::fake {

Status FakeFlightLayer::set_strip(const Image& strip) {
  std::lock_guard<std::mutex> g(m_);
  strip_ = {strip.width, strip.height};
  return Status();
}

Status FakeFlightLayer::fly(const FlightPlan& p) {
  std::lock_guard<std::mutex> g(m_);
  // Fails once, for whichever of fly and show_note comes first. The refused flight is neither
  // recorded nor logged, and an earlier one stays flying.
  if (fail_next_) {
    fail_next_ = false;
    return err("the courier's window could not be drawn");
  }
  flights_.push_back(p);
  flying_ = p;
  log_.add(fmt::format("flight-layer fly ({},{})->({},{}) {}ms", p.from.x, p.from.y, p.to.x, p.to.y,
                       p.duration_ms));
  return Status();
}

Status FakeFlightLayer::show_note(const NotePlan& n) {
  std::lock_guard<std::mutex> g(m_);
  if (fail_next_) {
    fail_next_ = false;
    return err("the courier's note could not be drawn");
  }
  note_ = n;
  // A hold of 3000 ms begun at 1000 ends at 4000, and note() answers none from 4000 on.
  note_until_ = clock_.steady_ms() + n.hold_ms;
  log_.add("flight-layer note " + n.text);
  return Status();
}

Status FakeFlightLayer::stop() {
  std::lock_guard<std::mutex> g(m_);
  // An expired note still counts here, since expiry does not reset note_.
  if (flying_ || note_) log_.add("flight-layer stop");
  flying_.reset();
  note_.reset();
  return Status();
}

std::optional<NotePlan> FakeFlightLayer::note() const {
  std::lock_guard<std::mutex> g(m_);
  if (note_ && clock_.steady_ms() >= note_until_) return std::nullopt;
  return note_;
}

std::vector<FlightPlan> FakeFlightLayer::flights() const {
  std::lock_guard<std::mutex> g(m_);
  return flights_;
}

std::optional<FlightPlan> FakeFlightLayer::flying() const {
  std::lock_guard<std::mutex> g(m_);
  return flying_;
}

Size FakeFlightLayer::strip() const {
  std::lock_guard<std::mutex> g(m_);
  return strip_;
}

}  // namespace tarvo::platform::fake
