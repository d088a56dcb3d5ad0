#pragma once
// The last classification of a smart-tier delivery target.
#include <optional>
#include <string>

namespace tarvo::delivery {

struct SmartAim {
  std::string verdict;
};

struct SmartAimCache {
  static constexpr const char* kStateName = "SmartAimCache";
  std::optional<SmartAim> last;
};

}  // namespace tarvo::delivery
