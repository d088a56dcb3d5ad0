#pragma once
// The foreground tracker on X11: PropertyNotify of the root's
// _NET_ACTIVE_WINDOW (set by an EWMH window manager), read on a thread with a
// connection of its own. Repeats of the same window are reported once.
#include <functional>
#include <thread>

#include "platform/desktop.h"
#include "platform/linux/x11_includes.h"

namespace tarvo::platform::x11 {

class X11Foreground : public ForegroundHook {
 public:
  X11Foreground() = default;
  ~X11Foreground() override;
  Status start(std::function<void(WindowId)> on_change) override;

 private:
  void loop();

  Display* d_ = nullptr;
  Atom active_ = None;
  std::function<void(WindowId)> on_change_;
  std::thread thread_;
};

}  // namespace tarvo::platform::x11
