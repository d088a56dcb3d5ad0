/*
 * Builds a picture by asking paint for the colour at each screen position of the rectangle, and
 * records each request.
 */
#include "platform/fake/fake_screen.h"

namespace tarvo::platform::fake {

Rgba FakeScreen::pattern(int32_t x, int32_t y) {
  // At (300, 520) this gives r = 44, g = 8 and b = 1 + 16 * 2 = 33.
  return Rgba{uint8_t(x & 255), uint8_t(y & 255), uint8_t((x >> 8) + 16 * (y >> 8)), 255};
}

Result<Image> FakeScreen::capture(const Rect& r) {
  {
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back(r);
  }
  // Runs unlocked and before fail is read, so it may call calls() or make this capture fail.
  if (during) during();
  if (fail) return err(*fail);
  Image img;
  img.width = r.width;
  img.height = r.height;
  img.rgba.resize(size_t(r.width) * r.height * 4);
  for (uint32_t y = 0; y < r.height; ++y) {
    for (uint32_t x = 0; x < r.width; ++x) {
      Rgba c = paint(r.x + int32_t(x), r.y + int32_t(y));
      uint8_t* p = &img.rgba[(size_t(y) * r.width + x) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      // The picture is opaque whatever alpha paint returned.
      p[3] = 255;
    }
  }
  return img;
}

std::vector<Rect> FakeScreen::calls() const {
  std::lock_guard<std::mutex> g(m_);
  return calls_;
}

}  // namespace tarvo::platform::fake
