#pragma once
// The frozen frame of the last mouse snip, and the window the snip came from.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/types.h"

namespace tarvo::capture {

struct FrozenFrame {
  std::string jpeg;  // empty until the freeze thread has encoded it
  // Shared with the freeze thread; never changed while it is the frame's.
  // Let go (empty) a few seconds after the snip is over.
  std::shared_ptr<platform::Image> image;
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  // The snip that made the frame: a late encode of an older snip must not
  // fill in, or show over, a newer frame.
  uint64_t generation = 0;
};

// Replaced at every mouse snip start; only its pixels go, a few seconds
// after the snip ends.
struct FreezeState {
  static constexpr const char* kStateName = "FreezeState";
  std::optional<FrozenFrame> frame;
};

struct OriginWindow {
  static constexpr const char* kStateName = "OriginWindow";
  std::optional<platform::WindowId> window;
};

}  // namespace tarvo::capture
