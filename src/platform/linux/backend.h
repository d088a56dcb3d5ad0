#pragma once
// The real backend: GTK 3 + WebKitGTK host and the X11 desktop services.
#include <memory>

#include "platform/platform.h"

namespace tarvo::platform::linux_backend {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Platform& platform() = 0;
};

std::unique_ptr<Backend> make_backend();

}  // namespace tarvo::platform::linux_backend
