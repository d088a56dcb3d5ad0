#pragma once
// The frozen frame of the snip in progress, and the window the snip came from.
#include <optional>
#include <string>

#include "platform/types.h"

namespace tarvo::capture {

struct FrozenFrame {
  platform::Image image;
  std::string jpeg;  // empty until the freeze thread has encoded it
};

struct FreezeState {
  static constexpr const char* kStateName = "FreezeState";
  std::optional<FrozenFrame> frame;
};

struct OriginWindow {
  static constexpr const char* kStateName = "OriginWindow";
  std::optional<platform::WindowId> window;
};

}  // namespace tarvo::capture
