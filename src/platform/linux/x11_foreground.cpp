/*
 * Turns changes of the active window into calls of one callback. The setup opens the connection,
 * asks for the root's property events and only then launches the thread, so the loop finds its
 * fields already set. The callback runs on that thread, not the caller's.
 */
#include "platform/linux/x11_foreground.h"

#include <fmt/format.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_window_queries.h"
#include "util/log.h"

namespace tarvo::platform::x11 {

X11Foreground::~X11Foreground() {
  if (thread_.joinable()) thread_.detach();
}

Status X11Foreground::start(std::function<void(WindowId)> on_change) {
  if (d_ != nullptr) return err("the foreground tracker is already running");
  Display* d = open_own_display();
  if (d == nullptr) return err("cannot open the X display");
  d_ = d;
  active_ = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  on_change_ = std::move(on_change);
  ErrorCheck ec(d);
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
  if (int code = ec.check(); code != 0)
    return err(fmt::format("cannot watch the root window (X error {})", code));
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error& e) {
    fatal(fmt::format("Tarvo: failed to start the foreground tracker thread: {}", e.what()));
  }
  return Status();
}

void X11Foreground::loop() {
  // The window in front at start is no change: only later switches count.
  std::optional<::Window> last = active_window(d_);
  pollfd fd{ConnectionNumber(d_), POLLIN, 0};
  while (true) {
    // Xlib may already have queued events while waiting for a reply, and poll would not wake for
    // those, so the queue is emptied before each wait.
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type != PropertyNotify || e.xproperty.atom != active_) continue;
      // The event carries no value, so the property is read afresh: after quick switches A, B, C
      // the first read may already give C.
      std::optional<::Window> now = active_window(d_);
      if (now == last) continue;
      last = now;
      // An empty result is remembered but not reported: A, empty, A calls back for A again.
      if (now && on_change_) on_change_(WindowId(*now));
    }
    if (poll(&fd, 1, -1) < 0) {
      if (errno == EINTR) continue;
      err_line("Tarvo: foreground tracker stopped: poll failed: {}", std::strerror(errno));
      return;
    }
    if (fd.revents & (POLLERR | POLLHUP)) {
      err_line("Tarvo: foreground tracker stopped: the X connection closed");
      return;
    }
  }
}

}  // namespace tarvo::platform::x11
