#pragma once
// Marks drawn by the markup editor, and the rasteriser that bakes them into a
// copy of the snip. The page previews the same geometry, so the arithmetic
// here is fixed: brush radii, halo, the 35% fill wash and the rounding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "util/result.h"

namespace tarvo::pen {

struct MarkPoint {
  float x = 0;
  float y = 0;
};

struct Mark {
  float w = 0;
  std::vector<MarkPoint> pts;
  std::string color = "#d94f3d";
  bool fill = false;
};

struct Ink {
  uint8_t r = 0xd9, g = 0x4f, b = 0x3d, a = 255;
  bool operator==(const Ink&) const = default;
};

// Past these the command refuses the marks ("too many marks"), so a page can
// not make one call rasterise without end.
inline constexpr size_t kMaxMarks = 10'000;
inline constexpr size_t kMaxMarkPoints = 100'000;

// "#rrggbb" (the "#" optional, hex digits of either case); anything else is
// the default ink.
Ink parse_ink(std::string_view text);

// Decodes a JSON array of marks. Errors carry the reader's message with its
// position, and name the record "struct Mark".
Result<std::vector<Mark>> decode_marks(std::string_view json_array);

// Decodes the marks under `key` of a command's argument object, as the
// dispatch words argument errors. Also enforces the limits above.
Result<std::vector<Mark>> decode_marks_arg(std::string_view args_json, std::string_view key,
                                           std::string_view command);

// Draws the marks in list order into the image in place.
void render_marks(platform::Image& image, const std::vector<Mark>& marks);

// One brush pass of radius r along the polyline; the mask (width × height,
// all zero on entry) is all zero again on return.
void stroke_polyline(platform::Image& image, std::vector<float>& mask,
                     const std::vector<MarkPoint>& pts, float r, Ink color);

// The brush scale for an image of this size.
float mark_scale(uint32_t width, uint32_t height);

}  // namespace tarvo::pen
