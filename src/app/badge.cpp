/*
 * Draws an unread-style count onto the taskbar icon: a red disc with a paper-coloured ring in the
 * lower left corner, and one or two digits over it. The measures all derive from the icon's width,
 * and shapes are clipped to the image before any pixel is written, because the pixel writer does
 * no bounds check.
 */
#include "app/badge.h"

#include <cmath>
#include <vector>

#include "app/tray.h"
#include "util/log.h"

namespace tarvo::app {
namespace {

// Float to pixel index, saturated to the unsigned 32-bit range.
uint32_t to_index(float v) {
  // Written as a negation so that NaN gives 0 too; converting NaN or a value out of range to an
  // integer is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// Needs x and y inside the image. It replaces the pixel, alpha included, with no blending.
void put(platform::Image& img, uint32_t x, uint32_t y, platform::Rgba c) {
  uint8_t* p = img.rgba.data() + (size_t(y) * img.width + x) * 4;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

}  // namespace

platform::Image compose_taskbar_icon(const std::string& base_png, uint64_t count) {
  Result<platform::Image> decoded = decode_tray_icon(base_png);
  if (!decoded) fatal("taskbar base icon must decode");
  platform::Image img = std::move(decoded.value());
  if (count == 0) return img;

  const uint32_t W = img.width, H = img.height;
  // Every measure is 32-bit float arithmetic on the image size.
  const float w = float(W), h = float(H);
  // For a 100 by 100 icon: disc radius 21, ring radius 24, centre at (22, 78), and digit cells of
  // 3.99 pixels.
  const float r = 0.21f * w;
  const float R = 0.03f * w + r;
  const float cx = 0.22f * w;
  const float cy = h - cx;
  const float s = r * 0.95f / 5.0f;

  // The ring can pass the image's edge: 22 - 24 is -2, which to_index turns into 0.
  const uint32_t x0 = to_index(std::floor(cx - R)), x1 = std::min(to_index(std::ceil(cx + R)), W);
  const uint32_t y0 = to_index(std::floor(cy - R)), y1 = std::min(to_index(std::ceil(cy + R)), H);
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      // Distances are measured from the pixel's centre, hence the half.
      float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
      float d = std::sqrt(dx * dx + dy * dy);
      if (d <= r)
        put(img, x, y, kBadgeRed);
      else if (d <= R)
        put(img, x, y, kBadgePaper);
    }
  }

  // Larger counts show as 99, so there are never more than two digits.
  const uint64_t n = std::min<uint64_t>(count, 99);
  std::vector<int> digits;
  if (n >= 10) digits.push_back(int(n / 10));
  digits.push_back(int(n % 10));
  const float m = float(digits.size());
  // A digit is three cells wide with one cell between digits, so two digits take seven cells.
  const float text_w = 3.0f * s * m + (m - 1.0f) * s;
  const float ox = cx - text_w / 2.0f;
  const float oy = cy - 5.0f * s / 2.0f;
  for (size_t i = 0; i < digits.size(); ++i) {
    const float xl = ox + float(i) * 4.0f * s;
    const auto& glyph = kBadgeDigits[size_t(digits[i])];
    for (int k = 0; k < 5; ++k) {
      // Neighbouring cells round the same boundary, so they meet without gap or overlap.
      const uint32_t ry0 = std::min(to_index(std::round(oy + float(k) * s)), H);
      const uint32_t ry1 = std::min(to_index(std::round(oy + float(k + 1) * s)), H);
      for (int c = 0; c < 3; ++c) {
        // The highest of a row's three bits is the left column: a row of 5 paints columns 0 and 2.
        if (!(glyph[size_t(k)] & (4 >> c))) continue;
        const uint32_t cx0 = std::min(to_index(std::round(xl + float(c) * s)), W);
        const uint32_t cx1 = std::min(to_index(std::round(xl + float(c + 1) * s)), W);
        for (uint32_t y = ry0; y < ry1; ++y)
          for (uint32_t x = cx0; x < cx1; ++x) put(img, x, y, kBadgePaper);
      }
    }
  }
  return img;
}

}  // namespace tarvo::app
