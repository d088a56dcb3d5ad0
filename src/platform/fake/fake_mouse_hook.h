#pragma once
// The mouse hook for tests: it keeps what start() was given, sends events to
// the procedure by hand and answers what it said, and counts the wake-ups.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "platform/fake/fake_host.h"

namespace tarvo::platform::fake {

class FakeMouseHook : public MouseHook {
 public:
  explicit FakeMouseHook(ActionLog& log) : log_(log) {}

  // Logged as "mouse_hook.start"; fails with the scripted error.
  Status start(std::function<MouseGrabs()> grabs, std::function<bool(const MouseEvent&)> proc,
               GrabReport on_grab) override;
  void grabs_changed() override;

  // Test controls.
  void fail_start(std::optional<std::string> error);
  bool started() const;
  // The grabs as the hook would make them now.
  MouseGrabs grabs() const;
  size_t wakeups() const;
  // Hands a gesture's state to the report given at start, as the hook would.
  void report_grab(MouseGesture g, const std::optional<std::string>& refusal);
  // Runs the procedure on the calling thread; true when it swallowed.
  bool send(const MouseEvent& e);
  bool down(MouseButton b, Point p, uint32_t mods = 0);
  bool up(MouseButton b, Point p, uint32_t mods = 0);
  bool move(Point p, uint32_t mods = 0);
  bool wheel(int32_t delta, Point p, uint32_t mods = 0);

 private:
  ActionLog& log_;
  mutable std::mutex m_;
  std::optional<std::string> fail_;
  std::function<MouseGrabs()> grabs_;
  std::function<bool(const MouseEvent&)> proc_;
  GrabReport on_grab_;
  bool started_ = false;
  size_t wakeups_ = 0;
};

}  // namespace tarvo::platform::fake
