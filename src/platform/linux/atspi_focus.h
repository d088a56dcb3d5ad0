#pragma once
// The focused element through AT-SPI. libatspi aborts the process when it
// cannot reach an accessibility bus, so the bus is found and tried first, and
// without one every query answers an error. libatspi is not thread-safe: it
// runs on a thread of its own with its own main context, and each query waits
// for it no longer than its timeout.
#include <memory>

#include "platform/desktop.h"

namespace tarvo::platform::linux_backend {

class AtspiFocus : public FocusService {
 public:
  AtspiFocus();
  ~AtspiFocus() override;
  Result<FocusedElement> focused_element(uint64_t timeout_ms) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::platform::linux_backend
