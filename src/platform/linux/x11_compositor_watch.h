#pragma once
// Whether a compositing manager draws the screen: it holds the selection
// _NET_WM_CM_S<screen> while it does, and it may start or stop at any time
// (Xfce switches its compositor on and off live). Without one, what a
// 32-bit window leaves clear shows black, and nothing blends.
#include <functional>
#include <optional>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _XDisplay Display;

namespace tarvo::platform::linux_backend {

// The last owner change the watch saw, from any thread; nothing while no
// watch runs.
std::optional<bool> watched_compositor();

// Asks the server on this connection, for code that runs before the watch
// or without it.
bool compositor_owned(Display* d);

// watched_compositor(), else the server's answer on d.
bool compositor_present(Display* d);

// Watches the selection on GDK's connection (main thread): the change
// arrives as an XFixes selection event in GDK's own event loop.
class X11CompositorWatch {
 public:
  // Starts once; later calls only add a listener. Each listener runs on the
  // main thread after every change, with the new state.
  void start(GdkDisplay* display, std::function<void(bool)> on_change);
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

// The process's one watch: GDK has one connection.
X11CompositorWatch& compositor_watch();

}  // namespace tarvo::platform::linux_backend
