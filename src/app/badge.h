#pragma once
// The hub window's count badge: a red disc with a paper ring near the lower
// left of the program icon, with the waiting count in a blocky 3x5 cell font.
#include <array>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace tarvo::app {

// Rows top to bottom; bit 4 is the left cell, 2 the middle, 1 the right.
inline constexpr std::array<std::array<uint8_t, 5>, 10> kBadgeDigits = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 7, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 2, 2, 2},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

inline constexpr platform::Rgba kBadgeRed{217, 79, 61, 255};
inline constexpr platform::Rgba kBadgePaper{255, 253, 248, 255};

// The base image (PNG bytes) with the badge for count drawn on; the plain
// image at 0, and 99 for anything above 99. A base that does not decode is a
// programming error.
platform::Image compose_taskbar_icon(const std::string& base_png, uint64_t count);

}  // namespace tarvo::app
