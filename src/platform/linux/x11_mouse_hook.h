#pragma once
// The mouse hook on X11: a thread with a connection of its own holds passive
// button grabs on the root (the trigger button with any modifiers, Button1
// with exactly the fast-lane modifiers, Button1 with Ctrl while a session is
// armed; each for the four lock-key variants). A grabbed press activates a
// pointer grab, so the press, the moves and the release of the gesture come
// to us and no other program sees them. The thread waits with poll() on the
// connection and an eventfd that grabs_changed() signals.
//
// Each gesture is grabbed on its own: a grab another program holds turns off
// only that gesture, is reported once, and is tried again at every wake-up
// until it is taken.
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

  Status start(std::function<MouseGrabs()> grabs, std::function<bool(const MouseEvent&)> proc,
               GrabReport on_grab) override;
  void grabs_changed() override;

 private:
  static constexpr int kGestures = 3;
  void loop();
  // Makes the grabs asked for: all of them anew when the wish changed, else
  // only the refused ones again. Reports each gesture whose state changed.
  void regrab();
  // One gesture's grabs; empty when they were all taken, else why not.
  std::string grab_gesture(int gesture, const MouseGrabs& want);
  bool wanted(int gesture, const MouseGrabs& want) const;
  // The part of the wish one gesture is about, as a number to compare.
  static uint32_t wish_of(int gesture, const MouseGrabs& want);
  void handle(const XEvent& e);

  Display* d_ = nullptr;
  int wake_fd_ = -1;
  XModifiers mods_;
  std::function<MouseGrabs()> grabs_;
  std::function<bool(const MouseEvent&)> proc_;
  GrabReport on_grab_;
  MouseGrabs set_up_;  // the wish the grabs were last made for
  // Per gesture: the refusal of the wish as set up, or empty while taken.
  std::string refused_[kGestures];
  // Per gesture: the wish last reported as refused, so retries that fail
  // again say nothing more.
  std::optional<uint32_t> reported_[kGestures];
  std::thread thread_;
};

}  // namespace tarvo::platform::x11
