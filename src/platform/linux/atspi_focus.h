#pragma once
// The focused element, asked of the AT-SPI registry over D-Bus. The library
// libatspi is not used: it aborts the process when it cannot reach an
// accessibility bus, and its re-entrant dispatch can deadlock on incoming
// events. So the bus is found and connected here, and without one every query
// answers an error; each query is bounded by its timeout.
#include <memory>

#include "platform/desktop.h"

namespace tarvo::platform::linux_backend {

class AtspiFocus : public FocusService {
 public:
  AtspiFocus();
  ~AtspiFocus() override;
  Result<FocusedElement> focused_element(uint64_t timeout_ms) override;
  // Kept from focus events on the accessibility bus and from live searches.
  std::optional<FocusSighting> last_focus() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::platform::linux_backend
