#pragma once
// Image resizing with a triangle (bilinear) filter.
#include <cstdint>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::resize {

// Each channel, alpha included, is filtered on its own; edges are clamped.
Result<platform::Image> triangle(const platform::Image& src, uint32_t width, uint32_t height);

}  // namespace tarvo::resize
