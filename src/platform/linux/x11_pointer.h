#pragma once
// Monitors (RandR), the cursor position, the keyboard state and the current
// cursor's name, read on a connection of the service's own.
#include <memory>
#include <mutex>

#include "platform/desktop.h"

namespace tarvo::platform::linux_backend {

class X11Pointer : public Pointer {
 public:
  X11Pointer();
  ~X11Pointer() override;
  Result<std::vector<Monitor>> monitors() override;
  Result<Point> cursor_pos() override;
  bool key_down(Key k) override;
  uint64_t escape_presses() override;
  Result<std::string> current_cursor_name() override;
  Status wake_on_motion(Point from, std::function<void()> moved) override;
  void cancel_motion_wake() override;

 private:
  struct Impl;
  class EscapeCounter;
  class MotionWatch;
  std::mutex m_;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<EscapeCounter> escapes_;
  std::unique_ptr<MotionWatch> motion_;
};

}  // namespace tarvo::platform::linux_backend
