#pragma once
// Plain records shared by the platform seam and the subsystems.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// The host's monitor record: sizes and positions in physical pixels.
struct Monitor {
  std::optional<std::string> name;
  Size size;
  Point position;
  Rect work_area;
  double scale_factor = 1.0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// An RGBA image, rows top to bottom, four bytes a pixel (r, g, b, a).
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  bool empty() const { return width == 0 || height == 0; }
};

// An operating-system window: an X11 window id here, a scripted id on the fake.
using WindowId = uint64_t;

}  // namespace tarvo::platform
