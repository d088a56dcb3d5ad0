/*
 * Gathers the desktop services into one object and publishes them as a table of pointers.
 * make_backend builds that object on the heap, its constructor points platform_ at the members,
 * and callers then reach the services through platform(). The table owns nothing, so neither it
 * nor a pointer taken from it may be used after the Backend is gone.
 */
#include "platform/linux/backend.h"

#include "platform/linux/atspi_focus.h"
#include "platform/linux/gtk_host.h"
#include "platform/linux/real_clock.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_cursors.h"
#include "platform/linux/x11_flight_layer.h"
#include "platform/linux/x11_follow_layer.h"
#include "platform/linux/x11_foreground.h"
#include "platform/linux/x11_frozen_layer.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/x11_input.h"
#include "platform/linux/x11_mouse_hook.h"
#include "platform/linux/x11_pointer.h"
#include "platform/linux/x11_screen.h"
#include "platform/linux/x11_window_queries.h"
#include "platform/linux/xdg_app_catalog.h"

namespace tarvo::platform::linux_backend {
namespace {

// The desktop services join here as their X11 parts are built.
class LinuxBackend : public Backend {
 public:
  // Runs after all members are built, so each address is of a live object. A service added below
  // needs its line here too.
  LinuxBackend() {
    platform_.host = &host_;
    platform_.clock = &clock_;
    platform_.clipboard = &clipboard_;
    platform_.input = &input_;
    platform_.focus = &focus_;
    platform_.windows = &windows_;
    platform_.hotkeys = &hotkeys_;
    platform_.mouse_hook = &mouse_hook_;
    platform_.foreground = &foreground_;
    platform_.cursors = &cursors_;
    platform_.pointer = &pointer_;
    platform_.screen = &screen_;
    platform_.frozen_layer = &frozen_layer_;
    platform_.flight_layer = &flight_layer_;
    platform_.follow_layer = &follow_layer_;
    platform_.apps = &apps_;
  }
  Platform& platform() override { return platform_; }

 private:
  GtkHost host_;
  RealClock clock_;
  X11Clipboard clipboard_;
  X11Input input_;
  AtspiFocus focus_;
  x11::X11WindowQueries windows_;
  x11::X11Hotkeys hotkeys_;
  x11::X11MouseHook mouse_hook_;
  x11::X11Foreground foreground_;
  x11::X11Cursors cursors_;
  X11Pointer pointer_;
  X11ScreenCapture screen_;
  // Built from screen_, so it must stay declared after it: members are constructed in declaration
  // order and destroyed in reverse.
  X11FrozenLayer frozen_layer_{screen_};
  X11FlightLayer flight_layer_;
  X11FollowLayer follow_layer_;
  XdgAppCatalog apps_;
  Platform platform_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<LinuxBackend>();
}

}  // namespace tarvo::platform::linux_backend
