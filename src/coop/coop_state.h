#pragma once
// The Coop's three lists, behind the CoopState lock.
#include <string>
#include <vector>

namespace tarvo::coop {

struct CoopSnip {
  std::string id;
};

struct CoopData {
  std::vector<CoopSnip> waiting;
  std::vector<CoopSnip> archived;
  std::vector<CoopSnip> trashed;
};

struct CoopState {
  static constexpr const char* kStateName = "CoopState";
  CoopData data;
};

}  // namespace tarvo::coop
