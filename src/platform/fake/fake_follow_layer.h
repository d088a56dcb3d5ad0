#pragma once
// The follow layer on the fake: records what would be on screen. Unavailable
// until a test says otherwise, so the page paints the bird as it would
// without one.
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/fake/fake_host.h"
#include "platform/follow_layer.h"

namespace tarvo::platform::fake {

class FakeFollowLayer : public FollowLayer {
 public:
  explicit FakeFollowLayer(ActionLog& log) : log_(log) {}

  bool available() override { return available_; }
  Status set_strip(const Image& strip) override;
  Status draw(const FollowFrame& frame) override;
  Status raise() override;
  Status hide() override;
  // 7 pixels a byte and the pill's 22 of padding and border.
  double pill_width(const std::string& text) override { return 22 + 7.0 * text.size(); }

  // What is on screen now: nothing before a draw and after a hide.
  std::optional<FollowFrame> shown() const;
  // Every frame drawn, in order.
  std::vector<FollowFrame> drawn() const;
  // The size of the flight strip it was given; 0x0 before.
  Size strip() const;
  void set_available(bool a) { available_ = a; }

 private:
  ActionLog& log_;
  mutable std::mutex m_;
  std::optional<FollowFrame> shown_;
  std::vector<FollowFrame> drawn_;
  Size strip_{};
  std::atomic<bool> available_{false};
};

}  // namespace tarvo::platform::fake
