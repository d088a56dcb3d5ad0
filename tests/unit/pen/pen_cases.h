#pragma once
// What the pen's tests share: the editor program in front and a mark.
#include "platform/platform.h"

namespace tarvo::testing {

inline constexpr platform::WindowId kEditor = 77;
// One red dot in the middle of a 16 × 16 snip.
inline constexpr const char* kMarks = R"({"marks":[{"w":1,"pts":[[8,8]]}]})";

}  // namespace tarvo::testing
