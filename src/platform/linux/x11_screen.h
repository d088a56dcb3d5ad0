#pragma once
// Screen capture from the root window: MIT-SHM when the server offers it
// (a fraction of a millisecond at 1080p), plain XGetImage otherwise.
#include <memory>
#include <mutex>

#include "platform/desktop.h"

namespace tarvo::platform::linux_backend {

class X11ScreenCapture : public ScreenCapture {
 public:
  X11ScreenCapture();
  ~X11ScreenCapture() override;
  Result<Image> capture(const Rect& r) override;

 private:
  struct Impl;
  std::mutex m_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::platform::linux_backend
