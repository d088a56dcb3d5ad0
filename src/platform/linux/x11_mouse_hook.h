#pragma once
// The mouse hook on X11: a thread with a connection of its own holds passive
// button grabs on the root (the trigger button with any modifiers, Button1
// with exactly the fast-lane modifiers, Button1 with Ctrl while a session is
// armed; each for the four lock-key variants). A grabbed press activates a
// pointer grab, so the press, the moves and the release of the gesture come
// to us and no other program sees them. The thread waits with poll() on the
// connection and an eventfd that grabs_changed() signals.
#include <atomic>
#include <functional>
#include <thread>

#include "platform/desktop.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/x11_includes.h"

namespace tarvo::platform::x11 {

class X11MouseHook : public MouseHook {
 public:
  X11MouseHook() = default;
  ~X11MouseHook() override;

  Status start(std::function<MouseGrabs()> grabs,
               std::function<bool(const MouseEvent&)> proc) override;
  void grabs_changed() override;

 private:
  void loop();
  // Drops every grab of ours and makes the ones asked for; answers the first
  // failure, after trying them all.
  Status regrab();
  void handle(const XEvent& e);

  Display* d_ = nullptr;
  int wake_fd_ = -1;
  XModifiers mods_;
  std::function<MouseGrabs()> grabs_;
  std::function<bool(const MouseEvent&)> proc_;
  MouseGrabs current_;
  std::thread thread_;
};

}  // namespace tarvo::platform::x11
