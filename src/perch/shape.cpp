/*
 * Turns the page's flat list of numbers into the perch window's input region, checking the whole
 * list before the window is touched.
 */
#include "perch/shape.h"

#include <fmt/format.h>

#include "platform/host.h"

namespace tarvo::perch {
namespace {

// More than the page ever draws; a longer list is a fault of the page.
constexpr size_t kMostRects = 64;

}  // namespace

Status perch_shape(app::App& app, const std::vector<int32_t>& rects) {
  if (rects.size() % 4 != 0)
    return err(fmt::format("perch_shape: {} numbers are not whole rectangles", rects.size()));
  if (rects.size() / 4 > kMostRects)
    return err(fmt::format("perch_shape: {} rectangles, at most {}", rects.size() / 4, kMostRects));
  std::vector<platform::Rect> region;
  for (size_t i = 0; i < rects.size(); i += 4) {
    // Checked before the casts below, which would turn -1 into 4294967295.
    if (rects[i + 2] < 0 || rects[i + 3] < 0)
      return err(fmt::format("perch_shape: rectangle {} has a negative size", i / 4 + 1));
    // An empty rectangle covers nothing, so it is dropped rather than refused.
    if (rects[i + 2] == 0 || rects[i + 3] == 0) continue;
    region.push_back({rects[i], rects[i + 1], uint32_t(rects[i + 2]), uint32_t(rects[i + 3])});
  }
  platform::Window* w = app.host().window("perch");
  // With no perch window there is nothing to shape, which counts as success.
  if (w == nullptr) return Status();
  return w->set_input_region(std::move(region));
}

}  // namespace tarvo::perch
