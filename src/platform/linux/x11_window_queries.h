#pragma once
// Window and process queries on X11: the EWMH properties of the window
// manager, XRes for clients without _NET_WM_PID, and /proc for executables.
#include <X11/Xatom.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/x11_includes.h"

namespace tarvo::platform::x11 {

// A 32-bit property as a list of values; empty when it is missing or has
// another type. Errors (a window that is gone) are recorded by the shared
// handler, not fatal, as long as the display is owned.
std::vector<unsigned long> cardinals(Display* d, ::Window w, const char* property,
                                     Atom type = XA_CARDINAL);

// The window named by the root's _NET_ACTIVE_WINDOW; none when unset or 0.
std::optional<::Window> active_window(Display* d);

// Opens a connection of the program's own and registers it with the shared
// error handler; null when the display cannot be opened.
Display* open_own_display();

class X11WindowQueries : public WindowQueries {
 public:
  X11WindowQueries() = default;
  ~X11WindowQueries() override;

  std::optional<WindowId> foreground_window() override;
  Result<uint32_t> window_pid(WindowId w) override;
  Result<std::string> process_exe_path(uint32_t pid) override;
  uint32_t own_pid() override;
  Result<std::string> window_title(WindowId w) override;
  Result<Rect> window_frame_rect(WindowId w) override;
  bool window_exists(WindowId w) override;
  bool window_visible(WindowId w) override;
  std::optional<WindowId> toplevel_at(Point p) override;
  Status set_foreground(WindowId w) override;
  std::string executable_suffix() override { return ""; }
  std::vector<WindowId> toplevel_windows() override;

 private:
  // The connection, opened on first use; null when there is no display.
  Display* display();
  bool exists_locked(Display* d, ::Window w);
  Time server_time_locked(Display* d);
  std::optional<Rect> frame_rect_locked(Display* d, ::Window w);
  // The client inside a toplevel, kept a moment for the same toplevel.
  std::optional<::Window> client_cached(Display* d, ::Window top);

  std::mutex m_;
  Display* d_ = nullptr;
  bool tried_ = false;
  ::Window stamp_window_ = 0;  // takes the property changes that tell the time
  Atom stamp_atom_ = 0;
  ::Window last_top_ = 0;
  std::optional<::Window> last_client_;
  std::chrono::steady_clock::time_point last_top_at_;
};

}  // namespace tarvo::platform::x11
