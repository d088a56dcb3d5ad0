#pragma once
// What the pen holds for markup.
#include <cstdint>
#include <optional>

#include "platform/types.h"

namespace tarvo::pen {

struct PenHeld {
  platform::Image image;
  uint64_t token = 0;
};

struct PenState {
  static constexpr const char* kStateName = "PenState";
  std::optional<PenHeld> held;
};

}  // namespace tarvo::pen
