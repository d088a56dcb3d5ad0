#pragma once
// A scripted desktop for capture: every pixel is a function of its screen
// position, so a test can tell which area a picture came from.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace tarvo::platform::fake {

class FakeScreen : public ScreenCapture {
 public:
  Result<Image> capture(const Rect& r) override;

  // The default desktop: r = x & 255, g = y & 255, b = (x >> 8) + 16 * (y >> 8), a = 255.
  static Rgba pattern(int32_t x, int32_t y);

  std::function<Rgba(int32_t x, int32_t y)> paint = pattern;
  std::optional<std::string> fail;  // every capture answers this error
  std::function<void()> during;     // runs inside each capture (a slow capture, a key press)
  std::vector<Rect> calls() const;

 private:
  mutable std::mutex m_;
  std::vector<Rect> calls_;
};

}  // namespace tarvo::platform::fake
