#pragma once
// The backdrop the overlay page shows under a snip: the frozen frame at half
// size, triangle-filtered, as a quality-80 JPEG.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::capture {

// Triangle-filter resize of an RGBA image to packed RGB (alpha dropped).
std::vector<uint8_t> resize_triangle_rgb(const platform::Image& src, uint32_t width,
                                         uint32_t height);

Result<std::string> encode_freeze_frame(const platform::Image& img);

}  // namespace tarvo::capture
