#pragma once
// The last classification of a smart-tier delivery target. While one of this
// program's own windows is in front the target's field cannot be read, so the
// target query answers from here.
#include <optional>
#include <string>

#include "platform/types.h"

namespace tarvo::delivery {

struct SmartAim {
  std::optional<std::string> field;  // "chat box" or "text field"
  platform::WindowId window = 0;
  std::optional<std::string> blocked;  // "code", "terminal" or "unknown"
};

struct SmartAimCache {
  static constexpr const char* kStateName = "SmartAimCache";
  std::optional<SmartAim> last;
};

}  // namespace tarvo::delivery
