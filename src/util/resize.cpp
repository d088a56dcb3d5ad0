#include "util/resize.h"

#include <limits>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
// The library's coefficient checks fire for some ratios (3200 px to 2200 px)
// although it normalises the coefficients right after them; with them on, a
// debug build would abort where a release build resizes fine.
#define STBIR_ASSERT(x) ((void)0)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace tarvo::resize {

Result<platform::Image> triangle(const platform::Image& src, uint32_t width, uint32_t height) {
  constexpr uint32_t kMax = uint32_t(std::numeric_limits<int>::max() / 4);
  if (src.empty() || width == 0 || height == 0) return err("cannot resize an empty image");
  if (src.width > kMax || src.height > kMax || width > kMax || height > kMax)
    return err("image too large to resize");
  if (src.rgba.size() != size_t(src.width) * src.height * 4)
    return err("the image's pixels do not match its size");
  platform::Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(size_t(width) * height * 4);
  int ok = stbir_resize_uint8_generic(src.rgba.data(), int(src.width), int(src.height), 0,
                                      out.rgba.data(), int(width), int(height), 0, 4,
                                      STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                      STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) return err("out of memory while resizing");
  return out;
}

}  // namespace tarvo::resize
