#pragma once
// Tarvo Mode: the instant of the last session activity; none means disarmed.
#include <cstdint>
#include <optional>

namespace tarvo::perch {

struct SessionState {
  static constexpr const char* kStateName = "SessionState";
  std::optional<uint64_t> last_activity_ms;  // steady clock
};

}  // namespace tarvo::perch
