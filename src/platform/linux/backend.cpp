#include "platform/linux/backend.h"

#include "platform/linux/atspi_focus.h"
#include "platform/linux/gtk_host.h"
#include "platform/linux/real_clock.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_input.h"

namespace tarvo::platform::linux_backend {
namespace {

// The desktop services join here as their X11 parts are built.
class LinuxBackend : public Backend {
 public:
  LinuxBackend() {
    platform_.host = &host_;
    platform_.clock = &clock_;
    platform_.clipboard = &clipboard_;
    platform_.input = &input_;
    platform_.focus = &focus_;
  }
  Platform& platform() override { return platform_; }

 private:
  GtkHost host_;
  RealClock clock_;
  X11Clipboard clipboard_;
  X11Input input_;
  AtspiFocus focus_;
  Platform platform_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<LinuxBackend>(); }

}  // namespace tarvo::platform::linux_backend
